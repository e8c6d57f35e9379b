// The owner's Instagram direct messages as they were read, kept only in the
// encrypted local store: the inbox list and conversation pages saved after
// a successful worker read (one-to-one conversations only; vanish mode and
// expiring messages never reach the store), forgetting them all on
// disconnect or inbox off (a flag file keeps an unconfirmed forget to be
// retried), and the two commands that show the saved pages again without
// reading Instagram.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::instagram_dm_store {

inline constexpr char kForgetFlagName[] = "dm-forget-pending";
inline constexpr char kInvalidConversationText[] = "Invalid Instagram conversation";

struct ThreadPage {
  std::string peer;
  json::Json thread;  // the saved thread row
  json::Json page;    // the conversation page
};

boost::asio::awaitable<void> keep_list(app::AppHandle app, std::string owner, std::filesystem::path root,
                                       json::Json threads, std::uint64_t generation);
boost::asio::awaitable<void> keep_thread(app::AppHandle app, std::string owner, std::filesystem::path root,
                                         json::Json thread, std::string cursor, std::optional<std::string> next_cursor,
                                         std::uint64_t generation);
// True once the store confirmed that every saved direct message is gone.
boost::asio::awaitable<bool> forget(app::AppHandle app, std::string owner, std::filesystem::path root,
                                    std::uint64_t generation);
void strip_marks(json::Json& thread);

bool forget_pending(const std::filesystem::path& root);
std::optional<json::Json> other_person(const json::Json& thread, const std::string& account);
std::optional<ThreadPage> thread_page(const json::Json& thread, const std::string& cursor,
                                      const std::optional<std::string>& next_cursor, const std::string& account);
// An RFC 3339 time as Unix milliseconds; 0 when it is not one.
std::int64_t time_ms(const json::Json& value);
std::int64_t now_ms();

boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_inbox_saved(app::AppHandle app,
                                                                                     std::string expected_owner);
boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_thread_saved(app::AppHandle app,
                                                                                      std::string expected_owner,
                                                                                      std::string peer);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_dm_store
