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

}  // namespace ostrel::runtimes::acp
