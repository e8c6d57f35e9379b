// The mission step of the tick: one active mission that is owed a message
// gets a draft for the owner to review, and the worker learns how far the
// mission got.
#include <algorithm>

#include "desktop/replies/auto_reply/engine.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

constexpr char kAcceptedBody[] = "Mission done. Send the confirmation and add it to your calendar.";
constexpr char kStuckBody[] = "They want something else. Over to you.";
constexpr char kOpenBody[] = "Review it and send it from the reply card.";

struct Taken {
  const missions::Mission* mission = nullptr;
  std::int64_t anchor = 0;
  Times times;
  std::string key;
};

}  // namespace

awaitable<Result<bool>> mission_step(AutoDriver& driver, const Snapshot& snapshot, TickReport& report,
                                     std::int64_t now) {
  Taken taken;
  for (const auto& m : snapshot.missions) {
    if (m.state != "active") continue;
    auto times = co_await driver.times(m.peer);
    if (!times) continue;
    std::int64_t anchor = m.created_at;
    if (m.opened) {
      anchor = times->last_in;
      if (!(times->last_in > times->last_out && times->last_in > m.created_at &&
            now - times->last_in >= driver.limits().mission_wait)) {
        continue;
      }
    }
    const bool queued = std::any_of(snapshot.items.begin(), snapshot.items.end(), [&](const Item& i) {
      return i.thread_id == m.thread_id && i.received_at == anchor;
    });
    if (queued) continue;
    const bool blocked = std::any_of(snapshot.shadow.people.begin(), snapshot.shadow.people.end(),
                                     [&](const shadow::Scope& s) {
                                       return s.thread_id == m.thread_id && s.blocked_through >= anchor;
                                     });
    if (blocked) continue;
    const std::string key = "mission:" + m.id + ":" + std::to_string(anchor);
    if (driver.failed_before(key)) continue;
    taken = Taken{&m, anchor, *times, key};
    break;
  }
  if (taken.mission == nullptr) co_return false;
  const missions::Mission& m = *taken.mission;
  report.drafted = true;

  auto frame = co_await draft_frame(driver, m.peer);
  if (!frame) {
    driver.remember_failure(taken.key);
    co_return true;
  }
  auto draft = co_await driver.mission_draft(m, frame->messages);
  if (!draft) {
    if (draft.error().find(kAlreadyWriting) == std::string::npos) driver.remember_failure(taken.key);
    co_return true;
  }
  if (driver.paused() || !driver.can_read()) co_return true;

  auto state = co_await driver.store("state", Json::object());
  if (!state) co_return std::unexpected(std::move(state.error()));
  const auto fresh = Snapshot::from(*state);
  if (!fresh) co_return std::unexpected(std::string(kMissionStateUnavailable));
  const bool still = std::any_of(fresh->missions.begin(), fresh->missions.end(), [&](const missions::Mission& x) {
    return x.id == m.id && x.state == "active";
  });
  if (!still) co_return true;
  auto again = co_await draft_frame(driver, m.peer);
  if (!again || again->hash != frame->hash) co_return true;

  const missions::Outcome outcome =
      missions::outcome(draft->mission ? std::optional<std::string_view>(*draft->mission) : std::nullopt);
  std::optional<missions::Offer> accepted;
  if (const auto* done = std::get_if<missions::Done>(&outcome)) accepted = m.offer(done->offer);
  const bool stuck = std::holds_alternative<missions::Stuck>(outcome);
  std::string reason;
  if (accepted) {
    reason = "Mission: they accepted " + accepted->label;
  } else if (stuck) {
    reason = "Mission: they want something else \xC2\xB7 " + m.goal;
  } else {
    reason = "Mission: " + m.goal;
  }
  reason = first_chars(reason, 200);

  auto id = driver.new_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::int64_t owner_out = std::max<std::int64_t>(0, std::min(taken.anchor - 1, taken.times.last_out));
  Json args{{"missionId", m.id},   {"id", *id},       {"threadId", m.thread_id},
            {"personId", m.person_id}, {"name", m.name.value_or("")}, {"peer", m.peer},
            {"receivedAt", taken.anchor}, {"ownerOutAt", owner_out}, {"text", draft->text},
            {"state", "needs_you"}, {"reason", reason}, {"dueAt", now + 60}};
  auto stored = co_await driver.store("enqueue", std::move(args));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const auto inserted = stored->is_object() ? stored->find("inserted") : stored->end();
  if (!stored->is_object() || inserted == stored->end() || !inserted->is_boolean() || !inserted->get<bool>()) {
    co_return true;
  }
  (void)co_await driver.save_draft(m.peer, *draft);
  if (!m.opened) {
    Json opened_args{{"id", m.id}};
    auto opened = co_await driver.store("mission_opened", std::move(opened_args));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
  }
  if (accepted) {
    Json end_args{{"id", m.id}, {"state", "done"}, {"outcome", accepted->id}};
    auto ended = co_await driver.store("mission_end", std::move(end_args));
    if (!ended) co_return std::unexpected(std::move(ended.error()));
  }
  ++report.needs_you;
  const auto item_it = stored->find("item");
  if (item_it != stored->end()) {
    if (auto item = Item::from(*item_it)) {
      const std::string name = first_name(m.name.value_or(""));
      NotificationText text;
      if (accepted) {
        text = {name + " accepted " + accepted->label, kAcceptedBody};
      } else if (stuck) {
        text = {"Mission with " + name + " \xC2\xB7 needs you", kStuckBody};
      } else {
        text = {"Mission with " + name + " \xC2\xB7 next message ready", kOpenBody};
      }
      driver.notify(item->id, text, true);
    }
  }
  co_return true;
}

}  // namespace ostrel::auto_reply
