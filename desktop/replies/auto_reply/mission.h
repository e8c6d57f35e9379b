// What the desktop holds in common for missions: the small goals that
// automatic replies pursue in one conversation (a meeting at one of a few
// free times, or an invitation to one of the owner's upcoming events). The
// worker keeps the missions; this reads them, makes the goal sentence and
// the event options a mission starts from, the prompt block that lists the
// allowed options, and reads the reply model's verdict.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <date/date.h>

#include "core/json.h"
#include "desktop/replies/auto_reply/offer.h"

namespace ostrel::missions {

inline constexpr std::size_t kMaxUpcomingEvents = 30;

// One mission as the worker's auto-reply snapshot gives it.
struct Mission {
  std::string id;
  std::string thread_id;
  std::string person_id;
  std::optional<std::string> name;
  std::string peer;
  std::string kind;
  std::string goal;
  std::vector<Offer> offers;
  std::string state;
  bool opened = false;
  std::int64_t created_at = 0;

  // Nothing when a required key is missing, a key is given twice or a value
  // has the wrong type; other keys are ignored.
  static std::optional<Mission> read(std::string_view text);
  static std::optional<Mission> from(const json::Json& value);

  // "Goal: …", the options line, then "[id] label" per offer, joined with
  // line feeds and without a final one.
  std::string block() const;
  // The first offer whose id is `id` byte for byte.
  std::optional<Offer> offer(std::string_view id) const;
};

struct Stuck {};
struct Done {
  std::string offer;
};
struct NoOutcome {};
using Outcome = std::variant<NoOutcome, Stuck, Done>;

// "stuck" in any case, or "done: <id>"; anything else is none.
Outcome outcome(std::optional<std::string_view> verdict);

// "Invite {who} to {title}" for kind "invite" with a title, else
// "Get a {minutes}-minute meeting with {who} in the next {days} days";
// {who} is the trimmed name, or "them".
std::string goal(std::string_view kind, std::string_view name, std::uint32_t minutes, std::uint32_t days,
                 std::optional<std::string_view> title);

// The option row {id, title, label} of one upcoming event dated `day` or
// later, or nothing when the event lacks its key fields.
std::optional<json::Json> upcoming_option(const json::Json& event, date::sys_days day);

// The option rows of the context's `upcoming_events`, in order, at most 30.
std::vector<json::Json> upcoming_events(const json::Json& context, date::sys_days day);

// The first row whose `id` is the text `id`.
std::optional<json::Json> find_option(std::vector<json::Json> rows, std::string_view id);

}  // namespace ostrel::missions
