// The latest time the owner wrote to a set of conversation handles, and the
// latest time one of them wrote back, per channel, over every date a local
// Messages or WhatsApp database holds. One-to-one conversations only;
// metadata only (handle, service, direction, date), never message text.
//
// At most 20 handles of 1 to 320 bytes without control characters are
// asked, in the caller's order; with none the database is not even opened.
// Nothing dated after `now` counts. It blocks: callers run it on a thread
// meant for blocking work. Every failure is a plain text; the last-contact
// tool then answers from the saved snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::last_contact {

inline constexpr std::size_t kMaxExactHandles = 20;
inline constexpr std::size_t kMaxExactHandleBytes = 320;
inline constexpr std::size_t kMaxTimesPeers = 5;

inline constexpr char kUnsupportedSourceText[] = "Unsupported message source";
inline constexpr char kExactUnsupportedText[] = "This source database version does not support last-contact times";
inline constexpr char kExactUnreadableText[] = "Source metadata could not be read";

struct Times {
  std::optional<std::int64_t> inbound;
  std::optional<std::int64_t> outbound;
  std::set<std::string> peers;
};

using TimesByLabel = std::map<std::string, Times>;

std::expected<TimesByLabel, std::string> exact_times(const std::filesystem::path& database, std::string_view source,
                                                     const std::vector<std::string>& handles, std::int64_t now);

// Folds one result row into `map`.
void record(TimesByLabel& map, const std::string& label, std::string peer, bool outbound, std::int64_t at,
            std::int64_t now);

// Whether the UTF-8 text holds a control character (below U+0020, or
// U+007F to U+009F).
bool has_control_char(std::string_view text);

// Seconds since 2001 as Unix seconds, fraction dropped toward zero (NaN as
// 0); nothing when it does not fit.
std::optional<std::int64_t> unix_from_apple(double apple);

}  // namespace ostrel::last_contact
