// What the Instagram bridge hands to neighbouring areas: the saved
// direct-message pages, their safe media, the message activity's inbox
// flag, the relationship scan's status, the cloud mirror and the
// relationship sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram::neighbours {

void observe_inbox(const app::AppHandle& app, const std::string& owner, bool enabled);
void sanitize_thread(json::Json& thread);
void strip_marks(json::Json& thread);
boost::asio::awaitable<void> forget_saved(app::AppHandle app, std::string owner, std::string root,
                                          std::uint64_t generation);
boost::asio::awaitable<void> keep_list(app::AppHandle app, std::string owner, std::string root, json::Json threads,
                                       std::uint64_t generation);
boost::asio::awaitable<void> keep_thread(app::AppHandle app, std::string owner, std::string root, json::Json thread,
                                         std::string cursor, std::optional<std::string> next_cursor,
                                         std::uint64_t generation);
json::Json scan_status(const app::AppHandle& app, const std::string& owner);
void after_updates(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                   const std::string& handle, bool automatic, const json::Json& reply);
void after_scan(const app::AppHandle& app);
void after_profile_list(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                        const std::string& handle, const std::string& list);

}  // namespace ostrel::instagram::neighbours
