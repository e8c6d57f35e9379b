#include "desktop/assistant/overnight/run_state.h"

#include "desktop/account/owner_guard.h"
#include "desktop/app/events.h"
#include "desktop/app/overnight_state.h"

namespace ostrel::overnight {

void emit(const app::AppHandle& app, const std::string& owner) {
  app.emit(app::events::kOvernightChanged, json::Json{{"owner", owner}});
}

void set_progress(const app::AppHandle& app, const std::string& owner, std::optional<json::Json> progress) {
  auto& slot = app.state<OvernightState>().progress;
  {
    std::lock_guard guard(slot.lock);
    if (progress && progress->is_object()) {
      (*progress)["owner"] = owner;
      slot.value = std::move(*progress);
    } else {
      slot.value.reset();
    }
  }
  emit(app, owner);
}

json::Json progress_for(const app::AppHandle& app, const std::string& owner) {
  auto& slot = app.state<OvernightState>().progress;
  std::lock_guard guard(slot.lock);
  if (!slot.value) return nullptr;
  auto it = slot.value->find("owner");
  if (it == slot.value->end() || !it->is_string() || it->get_ref<const std::string&>() != owner) return nullptr;
  return *slot.value;
}

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> signed_in(app::AppHandle app,
                                                                            std::string expected_owner) {
  co_return co_await ostrel_account::owner_generation(std::move(app), std::move(expected_owner));
}

}  // namespace ostrel::overnight
