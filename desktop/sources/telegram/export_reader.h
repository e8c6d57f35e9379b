// The reading of a Telegram Desktop export (`result.json`) into the owner's
// recent one-to-one Telegram activity: per person the messages each way, the
// last times and the first message of each day in each direction over the
// last 30 days. The export is read as a stream of JSON events, keeping only
// the few fields counted (never the text), so a 100 MiB export never becomes
// a document in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::telegram {

inline constexpr std::uint64_t kMaxExportBytes = 104'857'600;  // 100 MiB
inline constexpr std::size_t kMaxExportChats = 10'000;
inline constexpr std::size_t kMaxExportMessages = 100'000;
inline constexpr std::size_t kMaxActivityRows = 200;
inline constexpr std::int64_t kWindowSeconds = 2'592'000;  // 30 days

inline constexpr char kTooLargeText[] =
    "Telegram export exceeds the 100 MB limit. Export fewer chats or a shorter date range.";
inline constexpr char kNotExportText[] =
    "Choose a full Telegram Desktop JSON export with Personal information and Personal chats included. HTML and "
    "single-chat exports are not supported.";
// An export that ends before its JSON does: cut short while saving or copying.
inline constexpr char kDamagedText[] =
    "This Telegram export is damaged or incomplete. Choose a full Telegram Desktop JSON export with Personal "
    "information and Personal chats included. HTML and single-chat exports are not supported.";
inline constexpr char kUnsupportedText[] = "Unsupported Telegram export";
inline constexpr char kTooManyText[] = "Telegram export exceeds 100,000 messages. Export a shorter date range.";

// The activity of the export's bytes at `now` (seconds), with days in the
// local time zone, or the sentence that says why it cannot be read.
std::expected<json::Json, std::string> project(std::string_view bytes, std::int64_t now);

}  // namespace ostrel::telegram
