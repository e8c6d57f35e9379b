// The read-back of calendar writes: the service's report that it created or
// changed an event is checked by reading the calendar through `get_events`
// and finding the event there. The outcome is kept in the tool result as its
// `readback` member, which every later step reads through `verified`.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/calendar/calendar_tools/tool_client.h"

namespace ostrel::calendar_tools {

inline constexpr char kNothingToCheckText[] = "This event has no title and date to check";
inline constexpr char kReadBackFailedText[] = "Ostrel could not read the calendar back";
inline constexpr int kMaxQueryDays = 93;
inline constexpr std::size_t kQueryTitleCharacters = 200;
inline constexpr int kQueryLimit = 100;

// The first ten characters of a date text when they are a real "%Y-%m-%d" day.
std::optional<std::string> day(const json::Json& value);

// Whether a value is a UUID text in one of its standard forms.
bool is_id(const json::Json& value);

// {from, to, query, limit} for an event (or request arguments), or nothing
// without a day for `event_date` or a non-blank text title.
std::optional<json::Json> readback_query(const json::Json& event);

// The payload of `get_events` for the event's day span and title.
boost::asio::awaitable<CallResult> read_events(app::AppHandle app, std::string owner, std::string purpose,
                                               json::Json event);

// A copy of the first event of `events` with a UUID id that matches the id
// (when given) and the expected `title` and `event_date` (when present).
std::optional<json::Json> find_event(const json::Json& events, const std::optional<std::string>& id,
                                     const json::Json& expected);

// A copy of the result with its `readback` member set; a result that is not
// an object is returned unchanged.
json::Json with_readback(const json::Json& result, const std::optional<json::Json>& event, bool adopted);

// Whether the result carries a positive read-back of an event with a UUID id.
bool verified(const json::Json& result);

// The current UTC time as RFC 3339 with "+00:00" and only the fraction digits needed.
std::string checked_at_now();

}  // namespace ostrel::calendar_tools
