// The auto-reply state as the desktop holds it after each read from the
// worker (settings, the outbox, turn marks, people, shadow scopes, missions),
// the conversations that owe the owner's reply, and the timing rules of a
// held reply: when it falls due and what a tick does with it.
//
// Readers are strict: a missing required key, a wrong JSON type or an
// integer outside the signed 64-bit range fails the record, and one failed
// element fails its list and the snapshot that holds it. Unknown keys are
// ignored. Everything here is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "desktop/replies/auto_reply/drafting.h"
#include "desktop/replies/auto_reply/mission.h"

namespace ostrel::auto_reply {

inline constexpr std::int64_t kLateLimit = 900;
inline constexpr std::int64_t kDay = 86'400;
inline constexpr char kFrameVersion[] = "auto-reply-selected-writer-v2";

struct Settings {
  bool enabled = false;
  std::int64_t delay_minutes = 5;
  std::int64_t daily_cap = 10;
  std::int64_t quiet_start = 1380;
  std::int64_t quiet_end = 480;
  bool signature = true;

  static std::optional<Settings> from(const json::Json& value);
};

struct Item {
  std::string id;
  std::string thread_id;
  std::string person_id;
  std::optional<std::string> name;
  std::string peer;
  std::int64_t received_at = 0;
  std::int64_t owner_out_at = 0;
  std::string text;
  std::string state;
  std::int64_t due_at = 0;
  bool forced = false;
  std::optional<std::int64_t> claimed_at;
  std::optional<std::string> context_hash;

  static std::optional<Item> from(const json::Json& value);
};

struct Turn {
  std::string thread_id;
  std::int64_t handled_through = 0;
  std::optional<std::int64_t> needs_owner_received_at;
  std::optional<std::int64_t> needs_owner_out_at;

  static std::optional<Turn> from(const json::Json& value);
};

struct Person {
  std::string person_id;

  static std::optional<Person> from(const json::Json& value);
};

namespace shadow {

struct Scope {
  std::string thread_id;
  std::string person_id;
  std::string peer;
  bool enabled = false;
  std::int64_t revision = 0;
  std::int64_t blocked_through = 0;

  static std::optional<Scope> from(const json::Json& value);
};

struct Snapshot {
  std::vector<Scope> people;

  static std::optional<Snapshot> from(const json::Json& value);
};

}  // namespace shadow

struct Snapshot {
  Settings settings;
  std::vector<Person> people;
  std::vector<Item> items;
  std::int64_t sent24h = 0;
  std::vector<Turn> turns;
  std::vector<missions::Mission> missions;
  std::vector<std::string> managed_threads;
  shadow::Snapshot shadow;

  static std::optional<Snapshot> from(const json::Json& value);

  // The person has automatic replies on and no enabled shadow scope.
  bool allowed(std::string_view person_id) const;
  // That person's replies claimed for sending (sending, sent, unknown) in
  // the 86,400 seconds up to and including `now`.
  std::size_t person_sent(std::string_view person_id, std::int64_t now) const;
  // The first active mission of the thread, in snapshot order.
  const missions::Mission* mission_for(std::string_view thread_id) const;
  // The turn marks of a thread, if any.
  const Turn* turn_for(std::string_view thread_id) const;
};

// One conversation that owes the owner's reply.
struct Owed {
  std::string thread_id;
  std::string source = "messages";
  std::string peer;
  std::string person_id;
  std::string name;
  bool snoozed = false;
};

// One element of the worker's reply list; nothing when `threadId` or `peer`
// is not a string.
std::optional<Owed> owed_from(const json::Json& element, std::int64_t now);

struct NotDue {};
struct Reschedule {
  std::int64_t due_at = 0;
};
struct Resolve {
  std::string state;
  std::string reason;
};
struct Send {};
using Due = std::variant<NotDue, Reschedule, Resolve, Send>;

inline constexpr char kPausedReason[] = "Auto-replies are paused, so this was not sent";
inline constexpr char kTurnedOffReason[] = "Auto-reply was turned off";
inline constexpr char kPersonOffReason[] = "Auto-reply was turned off for this person";
inline constexpr char kLateReason[] = "Ostrel was closed or asleep when this was due, so it was not sent";
// Linux has no Messages app to send through, whatever the access mode.
inline constexpr char kNoSendReason[] = "Sending iMessages is not available on Linux, so this was not sent";

// Whether the local minute (reduced into the day) lies in the quiet window
// [start, end), which wraps midnight when start > end and is empty when
// they are equal.
bool quiet(std::int64_t minute, std::int64_t start, std::int64_t end);
// Seconds from the minute to the end of the quiet window; 0 outside it.
std::int64_t quiet_wait(std::int64_t minute, std::int64_t start, std::int64_t end);
// start + delay, moved on to the end of the quiet window when the delayed
// minute is quiet.
std::int64_t due_at(std::int64_t start, std::int64_t minute, const Settings& settings);
Due check_due(const Item& item, const Settings& settings, bool person_allowed, bool paused, bool can_send,
              std::int64_t now, std::int64_t minute);

// SHA-256 (lower-case hex) of the compact JSON
// ["auto-reply-selected-writer-v2", token, [[mine, at, text], ...]].
std::string frame_hash(std::string_view token, const std::vector<Message>& messages);

}  // namespace ostrel::auto_reply
