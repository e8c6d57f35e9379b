// The small shared steps of the people tools: opening another app's message
// database strictly read-only, reading its schema, building parameter lists,
// local time text, channel labels and whether a source may be read now.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/app/app_handle.h"

namespace ostrel::last_contact {

inline constexpr char kDatabaseMissingText[] = "Source database unavailable on this computer";
inline constexpr char kDatabaseOpenText[] = "Source database cannot open. Check that Ostrel can read its files.";
inline constexpr char kDatabaseBusyText[] = "Source database busy";
inline constexpr char kReadOnlyText[] = "Read-only source unavailable";

// A read-only, query-only connection with a one-second busy time-out; used
// from one blocking thread. Nothing is ever created at `path`.
std::expected<sqlite::Database, std::string> open(const std::string& path);

// The column names of a fixed table, in order; empty when unreadable.
std::vector<std::string> columns(sqlite::Database& db, std::string_view table);

// "?1,?2,…,?n"; empty for 0.
std::string placeholders(std::size_t n);

// Local RFC 3339 text without fraction ("+00:00", never "Z"); null when
// absent or outside the representable range.
json::Json iso(std::optional<std::int64_t> unix_seconds);

// "iMessage/SMS", "WhatsApp", "Instagram DM", "Signal", "Telegram", else "Unknown".
std::string_view label(std::string_view source);

// Whether the owner's access settings let `source` be read now.
bool readable(const app::AppHandle& app, std::string_view owner, std::string_view source);

}  // namespace ostrel::last_contact
