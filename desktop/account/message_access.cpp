#include "desktop/account/message_access.h"

#include <system_error>

#include "desktop/account/owner_guard.h"
#include "desktop/account/message_state.h"

namespace ostrel::message_actions {

std::expected<std::uint64_t, std::string> access(const app::AppHandle& app, std::string_view source, bool send) {
  auto& state = app.state<MessageState>();
  std::string mode = "off";
  try {
    std::lock_guard lock(state.access_lock);
    if (auto it = state.access.find(std::string(source)); it != state.access.end()) mode = it->second;
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kAccessUnavailableText));
  }
  bool messaging = source == "messages" || source == "whatsapp";
  bool allowed = messaging && (send ? mode == "interact" : (mode == "interact" || mode == "read_only"));
  if (!allowed) return std::unexpected(std::string(kEnableAccessText));
  return state.generation.load();
}

bool live(const app::AppHandle& app, std::uint64_t account_generation, std::uint64_t access_generation) {
  auto& state = app.state<MessageState>();
  if (state.stop.load()) return false;
  if (ostrel_account::account_generation(app) != account_generation) return false;
  return state.generation.load() == access_generation;
}

}  // namespace ostrel::message_actions
