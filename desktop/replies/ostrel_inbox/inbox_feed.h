// The account's inbox feed rebuilt for the interface: notifications,
// approvals waiting for the owner and questions of the assistant. The feed
// is outside data on its way to a web view, so every field goes through one
// rule that rebuilds it or gives nothing: known keys only, texts without
// control characters and capped in characters, links that stay inside the
// program or go to an https site, highlight ranges that fit the text shown.
// Every list is scanned only until its cap is filled. Nothing here fails:
// a feed of any shape gives a cleaned feed with status "ok".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_inbox {

inline constexpr std::size_t kMaxNotifications = 30;
inline constexpr std::size_t kMaxApprovals = 10;
inline constexpr std::size_t kMaxQuestions = 10;
inline constexpr std::uint64_t kMaxCount = 100'000;
inline constexpr std::size_t kMaxActionUrlBytes = 500;
inline constexpr std::size_t kMaxHrefBytes = 300;

// {"status":"ok","notifications","unreadCount","approvals","questions","sources"}.
json::Json sanitize_feed(const json::Json& feed);

// A string with its control characters removed (line feeds kept), trimmed
// of Unicode white space, cut to `limit` characters; nothing when empty.
std::optional<std::string> text(const json::Json& value, std::size_t limit);

// Whether `offset` (UTF-16 code units) falls on a character boundary of
// `text`; the end of the text is a boundary, and 0 is one of an empty text.
bool utf16_boundary(std::string_view text, std::uint64_t offset);

// The cleaned item, or nothing when its required fields do not survive.
std::optional<json::Json> notification_item(const json::Json& item);
std::optional<json::Json> approval_item(const json::Json& item);
std::optional<json::Json> question_item(const json::Json& item);
// The cleaned source of a question; nothing without a usable "label".
std::optional<json::Json> question_source(const json::Json& source);

// The kept "actionUrl": an application path or an https address with a host.
std::optional<std::string> action_url(const json::Json& value);
// Whether a string is an RFC 3339 date-time.
bool is_date_time(std::string_view text);

}  // namespace ostrel::ostrel_inbox
