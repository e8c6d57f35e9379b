// The page of the interface a question was asked from, rebuilt into a small,
// bounded object for the prompt. Only the keys below ever pass; the
// section-gated ones (the selected date, item, time window and visible
// records) only on the calendar, contacts and Instagram pages and only when
// the turn selected that page's life-context section.
//
//   schemaVersion 1, page, title, source "ostrel_desktop_ui", capturedAt
//   (milliseconds or null), timestampUnit "unix_milliseconds", viewId,
//   selectedDate, selectedItem {type, id}, window {from, to},
//   visibleRecords [{id, title, date, time, kind, mediaCount}] (at most 10)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_agent {

inline constexpr std::size_t kMaxPageBytes = 16'000;
inline constexpr std::int64_t kMaxCapturedAt = 32'503'680'000'000;  // 3000-01-01T00:00:00Z in milliseconds
inline constexpr std::size_t kMaxViewIdBytes = 80;
inline constexpr std::size_t kMaxItemIdBytes = 100;
inline constexpr int kMaxWindowDays = 93;
inline constexpr std::size_t kMaxVisibleRecords = 10;
inline constexpr std::size_t kMaxRecordTitleCharacters = 300;
inline constexpr std::size_t kMaxRecordDateBytes = 10;
inline constexpr std::size_t kMaxRecordTimeBytes = 30;
inline constexpr std::int64_t kMaxMediaCount = 10;

inline constexpr char kInvalidPageText[] = "Invalid page context";
inline constexpr char kPageTooLargeText[] = "Page context is too large";
inline constexpr char kUnsupportedPageText[] = "Unsupported page context";

// The page's title, or nothing for an identifier that is not one of the
// fourteen pages.
std::optional<std::string_view> page_title(std::string_view page_id);

// `page` is the interface's page description (`pageId` and the members
// above); null gives none. `sections` are the turn's sections as sent.
std::expected<std::optional<json::Json>, std::string> selected_page(const json::Json& page,
                                                                   std::span<const std::string> sections);

}  // namespace ostrel::ostrel_agent
