// The owner's messages while a turn runs, passed on to the runtime, and
// their one outcome each.
#include <algorithm>

#include "runtime-connections/acp/text.h"
#include "runtime-connections/acp/turn_parts.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

using json::Json;

namespace {

constexpr std::string_view kSteeringNote =
    "Note: A new message arrived while you were working. Continue your in-progress work and incorporate the new "
    "message if it's relevant; if it's unrelated, you may briefly acknowledge it and carry on.";

void report(const OnUpdate& on_update, const PendingSteer& steer, SteerOutcome outcome) {
  on_update(SteerUpdate{steer.id, steer.text, steer.offset, outcome});
}

}  // namespace

std::string_view to_string(SteerOutcome outcome) {
  switch (outcome) {
    case SteerOutcome::Injected:
      return "injected";
    case SteerOutcome::Rejected:
      return "rejected";
    case SteerOutcome::Timeout:
      break;
  }
  return "timeout";
}

std::expected<void, std::string> Client::send_steer(const Steer& steer, std::vector<PendingSteer>& pending,
                                                    const OnUpdate& on_update, std::uint64_t offset) {
  std::string text(trim(steer.text));
  if (!steering || text.empty() || text.size() > kMaxSteerBytes || pending.size() >= kMaxPendingSteers ||
      steers_sent >= kMaxPendingSteers) {
    on_update(SteerUpdate{steer.id, std::move(text), offset, SteerOutcome::Rejected});
    return {};
  }
  std::uint64_t id = channel.take_id();
  Json prompt = Json::array({Json{{"text", std::string(kSteeringNote) + "\n\n" + text}, {"type", "text"}}});
  Json request = {{"id", id},
                  {"jsonrpc", "2.0"},
                  {"method", "_session/steering"},
                  {"params", Json{{"_meta", Json{{"steering", Json{{"idleBehavior", "promptRequired"}}}}},
                                  {"prompt", std::move(prompt)},
                                  {"sessionId", session_id}}}};
  if (auto written = channel.write(request); !written) {
    on_update(SteerUpdate{steer.id, std::move(text), offset, SteerOutcome::Rejected});
    return std::unexpected(written.error());
  }
  ++steers_sent;
  pending.push_back(PendingSteer{steer.id, std::move(text), process::Clock::now() + steer_wait, id, offset, false});
  return {};
}

std::expected<bool, std::string> Client::steer_ack(const Json& message, std::vector<PendingSteer>& pending,
                                                   const OnUpdate& on_update) {
  if (pending.empty() || !message.is_object() || message.contains("method")) return false;
  auto found = std::find_if(pending.begin(), pending.end(),
                            [&](const PendingSteer& steer) { return id_is(message, steer.request_id); });
  if (found == pending.end()) return false;
  PendingSteer steer = std::move(*found);
  pending.erase(found);

  std::optional<std::string> outcome;
  if (auto result = message.find("result"); result != message.end()) outcome = text_at(*result, "outcome");
  SteerOutcome reported = SteerOutcome::Rejected;
  if (outcome == "startedNewTurn") {
    restarted = true;
    if (auto written = cancel_session(); !written) return std::unexpected(written.error());
  } else if (outcome == "injected" && !message.contains("error")) {
    reported = SteerOutcome::Injected;
  }
  if (!steer.reported) report(on_update, steer, reported);
  return true;
}

void expire_steers(std::vector<PendingSteer>& pending, const OnUpdate& on_update) {
  auto now = process::Clock::now();
  for (auto& steer : pending) {
    if (steer.reported || steer.deadline > now) continue;
    steer.reported = true;
    report(on_update, steer, SteerOutcome::Timeout);
  }
}

void Client::settle_steers(std::vector<PendingSteer>& pending, const std::atomic<bool>& cancel,
                           const OnUpdate& on_update) {
  // Past the turn's end: the channel is read under the client's lock.
  auto held = idle.hold();
  auto unreported = [&] { return std::any_of(pending.begin(), pending.end(), [](auto& s) { return !s.reported; }); };
  if (unreported()) {
    process::Clock::time_point latest{};
    for (const auto& steer : pending) {
      if (!steer.reported) latest = std::max(latest, steer.deadline);
    }
    auto limit = std::min(latest, process::Clock::now() + limits.settle_wait);
    while (unreported()) {
      auto message = channel.frame(limit, cancel);
      if (!message) break;
      auto acknowledged = steer_ack(*message, pending, on_update);
      if (!acknowledged) break;
      // Anything else is dropped; the channel kept the commands it reports
      // for the shell's memory.
    }
  }
  catch_up();
  std::vector<PendingSteer> left = std::move(pending);
  pending.clear();
  if (!left.empty()) restarted = true;
  for (const auto& steer : left) {
    if (!steer.reported) report(on_update, steer, SteerOutcome::Timeout);
  }
}

}  // namespace ostrel::runtimes::acp
