// The command that opens a conversation in its own messaging app (Messages,
// WhatsApp or Instagram) instead of answering it here: it checks the
// request, makes the app's link for the conversation and hands it to the
// shell's link opener. It reads nothing of the conversation and sends
// nothing. A link no handler takes answers "Could not open the app".
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/practice/drafting_seam.h"

namespace ostrel::practice {

inline constexpr char kChooseAppText[] = "Choose iMessage, WhatsApp or Instagram";
inline constexpr char kReplyAppNoAccessText[] = "Turn on access for this app in Ostrel first. Nothing was read.";
inline constexpr char kChooseInstagramText[] = "Choose an Instagram conversation";
inline constexpr char kSyncInstagramText[] = "Sync Instagram DM activity first";
inline constexpr char kCouldNotOpenText[] = "Could not open the app";
inline constexpr std::size_t kMaxThreadIdDigits = 80;
inline constexpr std::size_t kMaxUsernameChars = 30;

boost::asio::awaitable<std::expected<json::Json, std::string>> open_reply_app(app::AppHandle app,
                                                                             const DraftingRoad& road,
                                                                             std::string expected_owner,
                                                                             std::string source, std::string peer);

// The Instagram user name of the first snapshot row of the thread, when it
// is 1 to 30 ASCII letters, digits, "." or "_".
std::optional<std::string> instagram_username(const json::Json& snapshot_answer, std::string_view thread_id);

void register_open_app_command(app::CommandTable& table);

}  // namespace ostrel::practice
