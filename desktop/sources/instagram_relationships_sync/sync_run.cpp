#include "desktop/sources/instagram_relationships_sync/sync_run.h"

#include <algorithm>
#include <limits>

#include "desktop/sources/instagram_relationships_sync/plan.h"

namespace ostrel::instagram_relationships_sync {

namespace {

using json::Json;
using namespace outcome;

Outcome fail(bool permanent, const char* label) { return Fail{permanent, label}; }

int rank(const std::string& kind) { return kind == "scan" ? 0 : kind == "changes" ? 1 : 2; }

std::vector<Entry> due_entries(std::vector<Entry> stored, std::int64_t now, bool profiles_paused) {
  std::vector<Entry> due;
  for (Entry& e : stored) {
    if (e.done || e.permanent || e.attempts > kMaxAttempts - 1 || e.next_attempt_at > now) continue;
    if (profiles_paused && e.kind == "profile") continue;
    due.push_back(std::move(e));
  }
  std::stable_sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    return a.generation < b.generation;
  });
  const auto profiles = std::count_if(due.begin(), due.end(), [](const Entry& e) { return e.kind == "profile"; });
  if (profiles > static_cast<long>(kProfilesPerRun)) due.resize(due.size() - (profiles - kProfilesPerRun));
  return due;
}

Settings fresh_start(const Settings& loaded) {
  Settings reset;
  reset.enabled = loaded.enabled;
  return reset;
}

// What the run does after an entry's outcome: go on, leave the loop for the
// final merge, or end at once.
enum class Next { Continue, Merge, End };

Task<Next> apply(Road& road, Entry& entry, Settings& settings, std::optional<std::string>& stop_label,
                 const Outcome& result) {
  const std::int64_t now = road.now();
  if (std::holds_alternative<Stop>(result)) co_return Next::End;
  if (const auto* wait = std::get_if<Wait>(&result)) {
    if (entry.attempts > 0) --entry.attempts;
    if (wait->label == "not_deployed" && entry.kind == "profile") {
      settings.profile_retry_at = now + kProfilePause;
    } else {
      if (settings.failures < std::numeric_limits<std::uint32_t>::max()) ++settings.failures;
      settings.retry_at = now + std::max<std::int64_t>(static_cast<std::int64_t>(wait->seconds), backoff(settings.failures));
      stop_label = wait->label;
    }
    if (!road.check()) co_return Next::End;
    (void)co_await save_entry(road, entry);
    co_return Next::Merge;
  }
  if (const auto* failed = std::get_if<Fail>(&result)) {
    if (failed->permanent || entry.attempts >= kMaxAttempts) entry.permanent = failed->label;
    entry.next_attempt_at = now + backoff(entry.attempts);
    if (failed->label != "superseded") settings.last_error = failed->label;
    if (!road.check()) co_return Next::End;
    (void)co_await save_entry(road, entry);
    co_return Next::Continue;
  }
  settings.last_upload_at = now;
  if (entry.kind == "profile") {
    entry.done = true;
    entry.attempts = 0;
    settings.profile_retry_at.reset();
    if (!road.check()) co_return Next::End;
    (void)co_await save_entry(road, entry);
    co_return Next::Continue;
  }
  Counts& done = entry.kind == "scan" ? settings.uploaded : settings.changes_uploaded;
  done[entry.list] = std::max(done[entry.list], entry.generation);
  settings.last_error.reset();
  settings.failures = 0;
  if (!road.check()) co_return Next::End;
  (void)co_await road.store("delete", entry.key(), std::nullopt);
  co_return Next::Continue;
}

Task<void> merge(Road& road, Settings& working, const std::optional<std::string>& stop_label) {
  if (stop_label) {
    working.last_error = stop_label;
  } else if (working.retry_at && *working.retry_at <= road.now()) {
    working.retry_at.reset();
  }
  if (!road.check()) co_return;
  auto fresh = co_await load_settings(road);
  if (!fresh) co_return;
  if (fresh->enabled == false || fresh->collector != working.collector) co_return;
  working.enabled = fresh->enabled;
  working.purge_pending = fresh->purge_pending;
  (void)co_await save_settings(road, working);
}

Outcome refused(const std::string& text) { return classify(text); }

std::string purge_marker(const Result& reply) {
  if (reply) return kPurgeFailed;
  const Outcome judged = classify(reply.error());
  const auto* wait = std::get_if<Wait>(&judged);
  return wait && wait->label == "reconnect" ? kPurgeReconnect : kPurgeFailed;
}

}  // namespace

Task<void> run(Road& road) {
  if (!road.check()) co_return;
  auto loaded = co_await load_settings(road);
  if (!loaded) co_return;
  Settings working = std::move(*loaded);
  if (working.purge_pending && working.enabled == false) {
    (void)co_await purge(road);
    co_return;
  }
  if (working.enabled == false) co_return;
  if (!co_await road.social_granted()) co_return;

  auto summary = co_await road.export_page("", "");
  if (!summary) co_return;
  const Json& owner_id = at(*summary, "ownerId");
  if (!account_id(owner_id)) co_return;
  const std::string collector = owner_id.get<std::string>();
  std::optional<std::string> collector_name;
  if (const Json& name = at(*summary, "owner"); name.is_string() && username(name.get_ref<const std::string&>())) {
    collector_name = name.get<std::string>();
  }

  if (working.collector != collector) {
    if (working.collector) (void)co_await road.store("clear", std::nullopt, std::nullopt);
    Settings bound = fresh_start(working);
    bound.collector = collector;
    working = std::move(bound);
    if (!co_await save_settings(road, working)) co_return;
  }

  auto stored = co_await entries(road);
  if (!stored) co_return;
  Plan planned = plan(*summary, working, *stored);
  for (const std::string& key : planned.obsolete_keys) (void)co_await road.store("delete", key, std::nullopt);
  for (Entry& entry : planned.entries) (void)co_await save_entry(road, entry);

  const std::int64_t started = road.now();
  if (working.retry_at && *working.retry_at > started) co_return;
  auto again = co_await entries(road);
  if (!again) co_return;
  const bool profiles_paused = working.profile_retry_at && *working.profile_retry_at > started;
  std::vector<Entry> due = due_entries(std::move(*again), started, profiles_paused);

  std::optional<std::string> stop_label;
  bool first = true;
  for (Entry& entry : due) {
    if (!first) co_await road.pause();
    first = false;
    if (!road.check()) co_return;
    ++entry.attempts;
    Outcome result;
    if (entry.kind == "profile") {
      result = co_await upload_profile(road, entry);
    } else {
      result = co_await upload(road, collector, collector_name, entry, working);
    }
    Next next = co_await apply(road, entry, working, stop_label, result);
    if (next == Next::End) co_return;
    if (next == Next::Merge) break;
  }
  co_await merge(road, working, stop_label);
}

Task<Outcome> upload(Road& road, const std::string& collector, const std::optional<std::string>& collector_name,
                     Entry& entry, Settings& settings) {
  for (bool first = true;; first = false) {
    if (auto checked = road.check(); !checked) co_return refused(checked.error());
    if (!first) co_await road.pause();
    const std::string position = std::to_string(entry.generation) + ":" + std::to_string(entry.offset);
    if (entry.kind == "scan") {
      auto page = co_await road.export_page(entry.list, position);
      if (!page) co_return fail(false, "local");
      if (at(*page, "available") == Json(false)) co_return fail(true, "superseded");
      auto body = people_batch(collector, collector_name, entry, *page);
      if (!body) co_return fail(true, "local");
      const std::uint64_t count = (*body)["snapshot"]["people"].size();
      if (auto checked = road.check(); !checked) co_return refused(checked.error());
      auto reply = co_await road.social("relationships", std::move(*body));
      if (!reply) co_return refused(reply.error());
      const Json& snapshot = at(*reply, "snapshot");
      if (snapshot == "stored") {
        // A page that moves nothing would be sent again for ever.
        if (count == 0) co_return fail(false, "local");
        entry.offset += count;
        (void)co_await save_entry(road, entry);
        continue;
      }
      if (snapshot == "complete" || snapshot == "stale") {
        settings.counts[entry.list] = unsigned_integer(at(*reply, "total")).value_or(0);
        co_return Done{};
      }
      if (snapshot == "incomplete") {
        entry.offset = 0;
        co_return fail(false, "incomplete");
      }
      co_return fail(false, "network");
    }

    auto page = co_await road.export_page("changes", entry.list + ":" + position);
    if (!page) co_return fail(false, "local");
    auto batch = changes_batch(collector, *page);
    if (!batch) co_return fail(true, "local");
    if (!batch->body["changes"].empty()) {
      if (auto checked = road.check(); !checked) co_return refused(checked.error());
      auto reply = co_await road.social("relationships", std::move(batch->body));
      if (!reply) co_return refused(reply.error());
      if (at(*reply, "ok") != Json(true)) co_return fail(false, "network");
      settings.synced_changes += unsigned_integer(at(*reply, "changes")).value_or(0);
    }
    entry.offset += batch->count;
    if (batch->final) co_return Done{};
    if (batch->count == 0) co_return fail(false, "local");
    (void)co_await save_entry(road, entry);
  }
}

Task<Outcome> upload_profile(Road& road, Entry& entry) {
  if (!entry.handle) co_return fail(true, "local");
  for (bool first = true;; first = false) {
    if (auto checked = road.check(); !checked) co_return refused(checked.error());
    if (!first) co_await road.pause();
    auto page = co_await road.export_profile(*entry.handle, entry.list, entry.offset);
    if (!page) co_return fail(false, "local");
    if (at(*page, "available") != Json(true)) co_return fail(true, "superseded");

    const Json& started = at(*page, "startedAt");
    std::optional<double> page_started;
    if (started.is_number()) page_started = started.get<double>();
    auto total = unsigned_integer(at(*page, "total"));
    if (page_started != entry.started_at || (total && *total < entry.offset)) {
      entry.started_at = page_started;
      const std::uint64_t was = std::exchange(entry.offset, 0);
      if (was != 0) continue;
    }

    auto batch = profile_batch(*page);
    if (!batch) co_return fail(true, "local");
    if (auto checked = road.check(); !checked) co_return refused(checked.error());
    auto reply = co_await road.social("profile_people", std::move(batch->body));
    if (!reply) co_return refused(reply.error());
    const Json& list = at(*reply, "list");
    if (list == "stored") {
      if (batch->count == 0) co_return fail(false, "local");
      entry.offset += batch->count;
      (void)co_await save_entry(road, entry);
      continue;
    }
    if (list == "complete" || list == "stale") {
      entry.offset += batch->count;
      co_return Done{};
    }
    if (list == "incomplete") {
      entry.offset = 0;
      co_return fail(false, "incomplete");
    }
    co_return fail(false, "network");
  }
}

Task<Step> purge(Road& road) {
  auto reply = co_await road.social("relationships_purge", Json::object());
  if (!reply && reply.error() == "Ostrel account changed") co_return std::unexpected(reply.error());
  auto loaded = co_await load_settings(road);
  if (!loaded) co_return std::unexpected(loaded.error());
  const bool deleted = reply && at(*reply, "ok") == Json(true);
  const bool gone = !reply && http_status(reply.error()) == 404;
  if (deleted || gone) {
    if (auto saved = co_await save_settings(road, fresh_start(*loaded)); !saved) co_return saved;
    if (deleted) {
      auto uses_grant = co_await road.mirror_uses_social_grant();
      if (!uses_grant) co_await road.clear_social_permission();
    }
    co_return Step{};
  }
  const std::string marker = purge_marker(reply);
  Settings pending = std::move(*loaded);
  pending.purge_pending = true;
  pending.last_error = marker;
  if (auto saved = co_await save_settings(road, pending); !saved) co_return saved;
  co_return std::unexpected(marker);
}

}  // namespace ostrel::instagram_relationships_sync
