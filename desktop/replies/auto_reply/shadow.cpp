// The shadow pass of the tick: for a shadowed conversation that owes a
// reply, draft, screen and check as a live reply would be, and record what
// would have happened. It never creates a countdown and never sends.
#include <algorithm>

#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/replies/auto_reply/engine.h"
#include "desktop/replies/auto_reply/screen.h"

namespace ostrel::auto_reply::shadow {
namespace {

using json::Json;

struct Claimed {
  std::string id;
  Owed owed;
  Times times;
};

Json stale(const std::string& id, const char* reason) {
  return Json{{"id", id}, {"state", "stale"}, {"reason", reason}};
}

bool same_window(const std::vector<Message>& a, const std::vector<Message>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Message& x, const Message& y) {
    return x.text == y.text && x.at == y.at && x.mine == y.mine;
  });
}

awaitable<Result<bool>> current(AutoDriver& driver, const std::string& id) {
  Json args{{"id", id}};
  auto r = co_await driver.store("shadow_current", std::move(args));
  if (!r) co_return std::unexpected(std::move(r.error()));
  const auto it = r->is_object() ? r->find("current") : r->end();
  co_return r->is_object() && it != r->end() && it->is_boolean() && it->get<bool>();
}

// The run itself: the finish payload, or an error that becomes "failed".
awaitable<Result<Json>> run(AutoDriver& driver, const Claimed& c, const Settings& settings) {
  if (driver.paused() || !driver.can_read()) co_return std::unexpected(std::string(kStopped));
  auto first = co_await driver.messages(c.owed.peer);
  if (!first) co_return std::unexpected(std::move(first.error()));
  const std::vector<Message> window = driver.bound(std::move(*first));
  auto ok = co_await current(driver, c.id);
  if (!ok) co_return std::unexpected(std::move(ok.error()));
  if (!*ok) co_return stale(c.id, kStaleConsent);
  auto draft = co_await driver.draft_with_origin(c.owed.peer, c.owed.person_id, window, false);
  if (!draft) co_return std::unexpected(std::move(draft.error()));
  if (driver.paused() || !driver.can_read()) co_return stale(c.id, kStaleAfterDraft);
  ok = co_await current(driver, c.id);
  if (!ok) co_return std::unexpected(std::move(ok.error()));
  if (!*ok) co_return stale(c.id, kStaleAfterDraft);
  std::vector<std::string> reasons = screen(*draft, window);
  std::optional<std::string> note;
  if (reasons.empty()) {
    auto v = co_await second_check(driver, driver.limits().second_check, draft->text, window);
    reasons = std::move(v.reasons);
    note = std::move(v.note);
  }
  const Clock clock = driver.countdown_clock();
  if (driver.paused() || !driver.can_read()) co_return stale(c.id, kStaleAfterScreens);
  ok = co_await current(driver, c.id);
  if (!ok) co_return std::unexpected(std::move(ok.error()));
  if (!*ok) co_return stale(c.id, kStaleAfterScreens);
  auto times = co_await driver.times(c.owed.peer);
  if (!times) co_return std::unexpected(std::move(times.error()));
  const bool same_times = times->last_in == c.times.last_in && times->last_out == c.times.last_out;
  auto again = co_await driver.messages(c.owed.peer);
  if (!again) co_return std::unexpected(std::move(again.error()));
  const bool unchanged = same_window(window, driver.bound(std::move(*again)));
  if (driver.paused() || !driver.can_read() || !unchanged || !same_times ||
      quiet(clock.minute, settings.quiet_start, settings.quiet_end)) {
    co_return stale(c.id, kStaleAtEnd);
  }
  const bool passes = reasons.empty();
  co_return Json{{"id", c.id},
                 {"state", "complete"},
                 {"decision", passes ? "would_send" : "hold"},
                 {"text", with_signature(draft->text, settings.signature)},
                 {"reason", passes ? std::string(kPassedReason) : hold_reason(reasons, note)}};
}

}  // namespace

awaitable<Result<bool>> step(AutoDriver& driver, const auto_reply::Snapshot& snapshot, TickReport& report, std::int64_t now,
                             std::int64_t minute) {
  const Settings& settings = snapshot.settings;
  if (driver.paused() || !driver.can_read() || quiet(minute, settings.quiet_start, settings.quiet_end)) {
    co_return false;
  }
  const auto& scopes = snapshot.shadow.people;
  if (std::none_of(scopes.begin(), scopes.end(), [](const Scope& s) { return s.enabled; })) co_return false;
  auto owed = co_await driver.owed();
  if (!owed) co_return std::unexpected(std::move(owed.error()));
  const Limits& limits = driver.limits();
  for (const Scope& scope : scopes) {
    if (!scope.enabled) continue;
    const auto match = std::find_if(owed->begin(), owed->end(), [&](const Owed& o) {
      return o.thread_id == scope.thread_id && o.peer == scope.peer && o.person_id == scope.person_id && !o.snoozed;
    });
    if (match == owed->end()) continue;
    const Owed& o = *match;
    if (ineligible(o.source, o.person_id, o.peer)) continue;
    if (std::find(snapshot.managed_threads.begin(), snapshot.managed_threads.end(), o.thread_id) !=
            snapshot.managed_threads.end() ||
        snapshot.mission_for(o.thread_id) != nullptr) {
      continue;
    }
    auto times = co_await driver.times(o.peer);
    if (!times || times->last_in <= times->last_out) continue;
    const std::int64_t age = now - times->last_in;
    if (age < limits.min_age || age > limits.max_age) continue;
    auto id = driver.new_id();
    if (!id) co_return std::unexpected(std::move(id.error()));
    Json claim_args{{"id", *id},
                    {"threadId", scope.thread_id},
                    {"personId", scope.person_id},
                    {"peer", scope.peer},
                    {"revision", scope.revision},
                    {"receivedAt", times->last_in},
                    {"ownerOutAt", times->last_out}};
    auto claim = co_await driver.store("shadow_claim", std::move(claim_args));
    if (!claim) co_return std::unexpected(std::move(claim.error()));
    const auto claimed = claim->is_object() ? claim->find("claimed") : claim->end();
    if (!claim->is_object() || claimed == claim->end() || !claimed->is_boolean() || !claimed->get<bool>()) continue;
    ++report.shadowed;
    report.drafted = true;
    const Claimed claimed_run{*id, o, *times};
    auto payload = co_await run(driver, claimed_run, settings);
    Json finish = payload ? std::move(*payload) : Json{{"id", *id}, {"state", "failed"}, {"reason", kFailedReason}};
    auto done = co_await driver.store("shadow_finish", std::move(finish));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return true;
  }
  co_return false;
}

}  // namespace ostrel::auto_reply::shadow
