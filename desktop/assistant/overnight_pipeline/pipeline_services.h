// What the program's overnight host needs of the areas above the assistant
// wing: the calendar window of a range of days (refreshed from the account,
// else the saved one) and a briefing turn on the owner's frontier runtime.
// The start-up wiring fills both slots; an empty slot makes its source
// unavailable and leaves the digest without a briefing.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"

namespace ostrel::overnight::pipeline {

struct PipelineServices {
  // The calendar window ({"items": [...]}) from `first` to `last` for the owner.
  std::function<boost::asio::awaitable<std::expected<json::Json, std::string>>(
      app::AppHandle app, std::string owner, std::string first, std::string last)>
      calendar_window;
  // One turn of `prompt` on the frontier runtime in a private folder that is
  // removed afterwards; none when it failed or the runtime used a tool.
  std::function<boost::asio::awaitable<std::optional<std::string>>(
      app::AppHandle app, Frontier frontier, std::string prompt, std::shared_ptr<std::atomic<bool>> cancel)>
      frontier_turn;
};

}  // namespace ostrel::overnight::pipeline
