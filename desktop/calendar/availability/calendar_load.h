// The owner's events for finding free times, loaded from the local store:
// the last completed event history pull, whole (the caller filters by the
// range). It never calls the account service.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <date/date.h>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::availability {

// `days` held to 1 to 21 (0 counts as 1); the range runs from `start` to
// `start` plus that many days. A range whose end falls past year 9999
// fails with "Invalid calendar date".
boost::asio::awaitable<std::expected<json::Json, std::string>> calendar(app::AppHandle app, std::uint64_t generation,
                                                                        std::string owner, date::sys_days start,
                                                                        std::uint32_t days);

}  // namespace ostrel::availability
