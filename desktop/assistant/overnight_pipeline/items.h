// The items of an overnight run and the small rules around them: stable
// keys, the item record (summary and person redacted), the item of a triage
// verdict and of a calendar row, the local clock time of a message, the
// order of the run's items, and the lists the run derives from them (kept
// and set-aside items, reply threads for cards, briefing lines, sync items).
//
// All of it is pure; objects are written with their keys in ascending byte
// order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/overnight_pipeline/model.h"

namespace ostrel::overnight::pipeline {

// 2000-01-01T00:00:00Z, the earliest time the store keeps.
inline constexpr std::int64_t kEarliestItemTime = 946'684'800;
inline constexpr std::size_t kMaxKeptItems = 200;
inline constexpr std::size_t kMaxBriefingLines = 60;
inline constexpr std::size_t kMaxItemKeyBytes = 100;

// The first 20 hexadecimal digits of the SHA-256 of the parts joined with nothing.
std::string short_hash(const std::vector<std::string>& parts);

json::Json item(std::string_view source, std::string_view kind, std::string_view key, std::string_view verdict,
                std::string_view summary, std::int64_t at, const std::optional<std::string>& person,
                json::Json flags);

json::Json triage_item(std::string_view source, std::string_view kind, std::string_view key, std::int64_t at,
                       const std::optional<std::string>& person, const model::Triage& triage);

// The item of one calendar row, or none for a row without a text id and
// title and a "YYYY-MM-DD" event date, or with an id the store cannot key.
std::optional<json::Json> event_item(const json::Json& row, std::int64_t now);

// The local time of day "HH:MM", or "" outside the calendar's range.
std::string clock(std::int64_t seconds);

// A time taken from outside data, kept within the earliest stored time and `now`.
std::int64_t clamp_at(std::int64_t at, std::int64_t now);

// A JSON integer that fits a signed 64-bit number (no fractions).
std::optional<std::int64_t> json_int(const json::Json& value);

// Sorts newest first by integer "at"; items without one last; stable.
void sort_items(std::vector<json::Json>& items);

// The first `kMaxKeptItems` items whose verdict is "keep".
std::vector<json::Json> kept_items(const std::vector<json::Json>& items);
// The other items, each with an empty summary and a null person.
std::vector<json::Json> set_aside_items(const std::vector<json::Json>& items);
// The reply-list entries that are not snoozed and whose source `allowed` passes.
std::vector<json::Json> reply_threads(const json::Json& reply_list,
                                      const std::function<bool(std::string_view)>& allowed);
// "{person}: {summary}" (or the summary) of the first 60 kept items.
std::vector<std::string> briefing_lines(const std::vector<json::Json>& kept);
// One digest item as it leaves this computer.
json::Json sync_item(const json::Json& item);

// The parsed JSON text of one part of a tool result's "content" when it
// holds a "messages" array.
std::optional<json::Json> content_messages(const json::Json& part);

// The "name" of a row whose integer "lastInboundAt" is at most a day before `now`.
std::optional<std::string> recent_inbound_name(const json::Json& row, std::int64_t now);

// The digest's markdown text.
std::string compose(std::string_view day, const std::vector<json::Json>& items, const std::vector<json::Json>& cards,
                    const std::optional<std::string>& briefing);

}  // namespace ostrel::overnight::pipeline
