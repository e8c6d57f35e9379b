// The reply view's tracking commands: dismiss, snooze, hide and unhide a
// peer, the reply settings, the daily nudge, and the list of conversations
// that wait for the owner's reply. Each checks the owner, sends one worker
// command through the store bridge and wakes the interaction sync after a
// change the account service must learn of. The list drops what the
// owner's source access no longer allows and closes the threads of the
// automated sender number, which are never listed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/arguments.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::reply_drafts {

inline constexpr std::size_t kMaxClosedThreads = 50;
inline constexpr std::size_t kMaxMatchKeys = 200;
inline constexpr char kNoHideKeyText[] = "This conversation has no number or address to hide";
inline constexpr char kNudgeTitle[] = "Ostrel";

// What the owed-list filter reads of the owner's access.
struct OwedAccess {
  std::function<bool(std::string_view source)> readable;  // "messages", "whatsapp"
  bool instagram_inbox = false;
  std::string automated_number;  // "phone:+…"; empty: none
};

// The interface name of a worker source: "imessage" → "messages".
std::optional<std::string> interface_source(std::string_view worker_source);

// One item of the worker's reply list, kept (as a copy with the interface
// source and its peer key) or dropped; an automated sender's thread id goes
// to `close`.
std::optional<json::Json> owed_item(const json::Json& item, const OwedAccess& access, std::vector<std::string>& close);

// The link keys of kept items without a person, Instagram left out, without
// repeats and in ascending byte order.
std::vector<std::string> unmatched_keys(const std::vector<json::Json>& items);

// "1 person is waiting for your reply" / "N people are waiting for your reply".
std::string nudge_body(std::int64_t count);

boost::asio::awaitable<Outcome<json::Json>> reply_owed_list(app::AppHandle app, std::string owner);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::reply_drafts
