// The owner's small documents kept by the account service, as the interface
// reads and changes them: chat preferences, the assistant's name, the
// profile picture and the life context. Documents are cleaned by their
// sanitisers both before they are sent and after they come back. The
// profile picture and the life context keep a copy in the encrypted local
// store, from which they are answered when the service cannot serve them in
// the known ways.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/account/transports.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_account {

inline constexpr char kInvalidChatPreferencesText[] = "Invalid chat preferences";
inline constexpr char kInvalidAgentNameText[] = "Invalid agent name";
inline constexpr char kMissingLifeContextText[] = "Missing life context";
inline constexpr std::size_t kMinAvatarUrlBytes = 8;
inline constexpr std::size_t kMaxAvatarUrlBytes = 8192;

Async<json::Json> ostrel_chat_preferences(app::AppHandle app, std::string owner, std::optional<json::Json> update);
Async<json::Json> ostrel_agent_name(app::AppHandle app, std::string owner, std::optional<json::Json> update);
Async<json::Json> fetch_ostrel_profile_avatar(app::AppHandle app, std::string owner);
Async<json::Json> load_cached_ostrel_life_context(app::AppHandle app, std::string owner);
Async<json::Json> fetch_ostrel_life_context(app::AppHandle app);

// The profile picture's address: a text of 8 to 8192 bytes starting with
// "https://", else null.
json::Json avatar_address(const json::Json& data);

void register_profile_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_account
