// The data actions' state: one asynchronous lock, held by a saved action
// while it runs and by an archive sync throughout; a second caller is told
// that the data is busy instead of waiting.
//
// Two steps of a saved action belong to the areas above: carrying out a
// saved calendar write (the calendar tools read the event back before they
// record anything) and asking whether the owner's cloud catalogue offers a
// personal tool. The start-up wiring fills both; an empty one answers that
// the action is not available.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::ostrel_data {

using ActionResult = std::expected<json::Json, std::string>;

struct DataState {
  app::AsyncLock lock;
  std::function<boost::asio::awaitable<ActionResult>(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                     std::string operation, std::function<bool()> live)>
      execute_saved_calendar;
  std::function<boost::asio::awaitable<ActionResult>(app::AppHandle app, std::string owner, std::string name)>
      known_tool;
};

}  // namespace ostrel::ostrel_data
