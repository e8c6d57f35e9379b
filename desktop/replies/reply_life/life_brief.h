// The owner's day for reply prompts: from the worker's cached local context
// (where the owner is and today's events of the owner's own calendar), a
// short fixed-format brief and the lower-case words it mentions. No state;
// every load reads the cache afresh and never fails: a missing, foreign,
// stale or unusable snapshot gives no brief.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/agent/day_plan.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::reply_life {

inline constexpr std::int64_t kMaxAgeSeconds = 259'200;
inline constexpr std::int64_t kMaxAheadSeconds = 300;
inline constexpr std::size_t kMaxEvents = 8;

struct LifeBrief {
  std::string text;
  std::vector<std::string> terms;
};

boost::asio::awaitable<std::optional<LifeBrief>> load(app::AppHandle app, std::string owner, std::uint64_t generation);
// The same over a store session of that owner.
boost::asio::awaitable<std::optional<LifeBrief>> load(local_store::Session& session, std::string owner);

// `local` is the machine's local wall-clock date and time now.
std::optional<LifeBrief> brief(const json::Json& snapshot, std::string_view owner, std::int64_t now,
                               const std::tm& local);

// The cleaning of values (`field`) and the terms (`add_terms`) are those of
// the day plan's lines (day_plan.h). True when a word of `text` is a term.
bool mentions(std::string_view text, const std::vector<std::string>& terms);

}  // namespace ostrel::reply_life
