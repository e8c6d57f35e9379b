// The birthday view's commands: the contacts whose birthday is known, read
// live from the account's `get_people` pages; the channel each wanted person
// was last in touch through on this computer; and the birthday drafts kept
// by the local worker, passed through unread.
//
// Every command checks the owner first and answers `owner`. Contacts and
// channels only read; a failure discards everything read so far.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::birthdays {

inline constexpr char kUnreadableText[] = "Ostrel could not read your contacts' birthdays right now.";
inline constexpr std::size_t kPageLimit = 500;
inline constexpr std::size_t kMaxPages = 20;
inline constexpr std::size_t kMaxRows = 10'000;
inline constexpr std::size_t kMaxCursorBytes = 500;
inline constexpr std::size_t kMaxPersonIds = 100;
inline constexpr std::size_t kMaxPersonIdBytes = 80;

using Result = std::expected<json::Json, std::string>;

// {"owner","people","complete","fetchedAt"}.
boost::asio::awaitable<Result> birthday_contacts(app::AppHandle app, std::string expected_owner);

// {"owner","channels":{personId:{"source","peer","lastAt"}}}.
boost::asio::awaitable<Result> birthday_channels(app::AppHandle app, std::string expected_owner,
                                                 std::vector<std::string> person_ids);

// {"owner","drafts"}: the worker's drafts by key, null when it gave none.
boost::asio::awaitable<Result> birthday_drafts(app::AppHandle app, std::string expected_owner);

// Saves `draft` under `key`, or deletes the key's draft when `draft` is
// absent or null: {"owner","saved":true}.
boost::asio::awaitable<Result> birthday_draft_save(app::AppHandle app, std::string expected_owner, std::string key,
                                                   std::optional<json::Json> draft);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::birthdays
