#include "desktop/replies/message_actions/access_modes.h"

#include <mutex>
#include <system_error>

#include "desktop/account/message_access.h"
#include "desktop/account/message_state.h"
#include "desktop/account/source_access.h"

namespace ostrel::message_actions {

void messaging_set_access(const app::AppHandle& app, std::string_view source, std::string_view mode) {
  if (source != "messages" && source != "whatsapp") return;
  std::string_view normalised = (mode == "interact" || mode == "read_only") ? mode : std::string_view("off");
  source_access::record(app, source, normalised);
  auto& state = app.state<MessageState>();
  try {
    std::lock_guard modes(state.access_lock);
    auto it = state.access.find(std::string(source));
    if (it != state.access.end() && it->second == normalised) return;
    state.access[std::string(source)] = std::string(normalised);
    state.generation.fetch_add(1);
    try {
      std::lock_guard prepared(state.prepared_lock);
      state.prepared.clear();
    } catch (const std::system_error&) {
      // The moved generation alone makes every older registration fail.
    }
  } catch (const std::system_error&) {
  }
}

std::expected<std::uint64_t, std::string> send_generation(const app::AppHandle& app, std::string_view source) {
  if (source == "telegram" || source == "instagram" || source == "signal") {
    return app.state<MessageState>().generation.load();
  }
  return access(app, source, true);
}

}  // namespace ostrel::message_actions
