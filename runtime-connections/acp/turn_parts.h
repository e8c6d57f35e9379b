// What the parts of one prompt turn share while it runs. Internal to the
// client.
#pragma once

#include "runtime-connections/acp/client.h"

namespace ostrel::runtimes::acp {

struct TurnContext {
  const OnUpdate& on_update;
  const std::atomic<bool>& cancel;
  channel::Receiver<Decision>& decisions;
  channel::Receiver<Steer>& steers;
  bool steers_open = true;
  std::vector<PendingSteer>& pending;
  TurnProgress& progress;
  TurnClock& clock;
};

// Answers one "session/request_permission" message, asking the owner when
// the rules say so. Fails when the turn must end.
std::expected<void, std::string> handle_permission(Client& client, const json::Json& message, TurnContext& turn);

// Takes a steer from the turn's channel, if one waits: sends it, or notes
// that the channel closed.
std::expected<void, std::string> take_steer(Client& client, TurnContext& turn);

// The member `name` of an object; null when absent or not an object.
inline const json::Json& member(const json::Json& value, const char* name) {
  static const json::Json none;
  if (!value.is_object()) return none;
  auto found = value.find(name);
  return found == value.end() ? none : *found;
}

// Whether `message` has this member.
inline bool has_member(const json::Json& message, const char* name) {
  return message.is_object() && message.contains(name);
}

// A non-negative integer id equal to `id`.
bool id_is(const json::Json& message, std::uint64_t id);

// Whether two ids may name the same thing to a runtime that reads them
// loosely: equal once what shows nothing is left out of a text, letters
// are case-folded and full-width or composed forms read as their plain
// ones, and numbers are read as numbers (`1`, `1.0`, `"01"`, `"1e0"`,
// `true` and `"1"` are one id, so are `"C1"`, `"c1​"` and `["c1"]`
// with `"c1"`); an object may be taken for any id.
bool ids_alike(const json::Json& a, const json::Json& b);

// Why the turn must end, from what waits in the backlog while the request
// `asking` (a JSON-RPC message) is unanswered: another request under the
// same JSON-RPC id, whose answer the runtime could take for either, or a
// report under a session id other than the conversation's.
std::optional<std::string> backlog_fault(Client& client, const json::Json& asking);

// Whether a report or a request belongs to another session than `session_id`
// (or names none).
bool foreign_session(const json::Json& params, std::string_view session_id);

}  // namespace ostrel::runtimes::acp
