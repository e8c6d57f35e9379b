// What the owner reads about automatic replies (the reason of a reply handed
// back, the two notifications, the signature line) and which owed
// conversations may get a new automatic reply. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/replies/auto_reply/records.h"

namespace ostrel::auto_reply {

inline constexpr char kSignatureLine[] = "\xE2\x80\x94 sent by Ostrel";
inline constexpr char kCountdownBody[] = "Review or cancel before it sends.";
inline constexpr char kReasonJoin[] = " \xC2\xB7 ";

struct NotificationText {
  std::string title;
  std::string body;
};

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// The trimmed name cut to 60 characters, or "them" when nothing is left.
std::string first_name(std::string_view name);
// The reasons joined with " · ", then " · Second check: " and the note,
// cut to 200 characters.
std::string hold_reason(const std::vector<std::string>& reasons, const std::optional<std::string>& note);
NotificationText countdown_text(std::string_view name, std::int64_t due_at, std::int64_t now);
NotificationText needs_you_text(std::string_view name, const std::vector<std::string>& reasons);
// The trimmed text, followed by a line feed and the signature when it is on.
std::string with_signature(std::string_view text, bool signature);

// Not snoozed, the person allowed, eligible, no active mission and not a
// thread a persona face answers.
bool candidate(const Owed& owed, const Snapshot& snapshot);

}  // namespace ostrel::auto_reply
