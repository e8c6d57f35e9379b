// The digests of the assistant's sends for today or the past seven days
// (conversations and persona faces), and the owner's wrong-send marks. The
// worker counts; these commands pick the window and pass its answer on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <date/tz.h>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::conversation_counts {

inline constexpr char kChooseWindow[] = "Choose Today or the past seven days.";
inline constexpr char kNoLocalDay[] = "Could not determine the local day.";
inline constexpr char kChooseSend[] = "Choose a recorded send attempt.";

using JsonResult = std::expected<json::Json, std::string>;

struct Window {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t now = 0;
};

// Local midnight `days` - 1 days before the date of `now` in `zone` (the
// earlier one when it occurs twice) up to now + 1; an error text when days
// is not 1 or 7 or that midnight does not exist.
std::expected<Window, std::string> day_window(const date::time_zone* zone, date::sys_seconds now, std::uint32_t days);

boost::asio::awaitable<JsonResult> conversation_counts(app::AppHandle app, std::string owner,
                                                       std::optional<std::uint32_t> days);
boost::asio::awaitable<JsonResult> clone_face_digest(app::AppHandle app, std::string owner,
                                                     std::optional<std::uint32_t> days);
boost::asio::awaitable<JsonResult> conversation_wrong_send(app::AppHandle app, std::string owner,
                                                           std::string message_id, bool reported);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::conversation_counts
