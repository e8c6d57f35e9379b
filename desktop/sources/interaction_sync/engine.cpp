#include "desktop/sources/interaction_sync/engine.h"

#include <vector>

#include "desktop/sources/interaction_sync/source_sync.h"

namespace ostrel::interaction_sync {

namespace {

std::vector<std::string> enabled_sources(Host& host) {
  std::vector<std::string> out;
  for (auto source : kSources) {
    if (host.enabled(source)) out.emplace_back(source);
  }
  return out;
}

std::chrono::steady_clock::duration to_clock(Duration wait) {
  return std::chrono::duration_cast<Clock::duration>(wait);
}

// One visit of a source: lane, running status, run, due entry, idle status.
Task<void> visit(Host& host, DueTable& table, const std::string& owner, std::uint64_t generation,
                 const std::string& source) {
  DueEntry entry{host.clock(), 0};
  if (auto it = table.find(source); it != table.end()) entry = it->second;
  bool forced = source == "instagram" && host.force_pending(owner, generation, false);
  if (!forced && entry.due > host.clock()) co_return;
  auto guard = host.lane(owner, source);
  if (!guard) co_return;
  if (forced) forced = host.force_pending(owner, generation, true);
  host.publish(owner, source, running_status());
  SyncOutcome outcome;
  {
    auto driver = host.driver(owner, generation, forced);
    outcome = co_await run_source(*driver, source);
  }
  auto* failed = std::get_if<outcome::Failed>(&outcome);
  std::uint32_t failures = failed && failed->code != kNeedsConsent ? entry.failures + 1 : 0;
  Duration wait = wait_for(source, outcome, failures, host.random());
  table[source] = DueEntry{host.clock() + to_clock(wait), failures};
  host.publish(owner, source, idle_status(outcome));
}

}  // namespace

Task<bool> idle(Host& host, Duration wait, std::uint64_t generation) {
  auto deadline = host.clock() + to_clock(wait);
  for (;;) {
    if (host.clock() >= deadline) co_return false;
    if (host.take_wake()) co_return true;
    if (host.stopping() || host.generation() != generation) co_return false;
    co_await host.sleep(kStep);
  }
}

Task<SyncOutcome> run_source(Driver& driver, std::string_view source) {
  auto name = source_name(source);
  if (!name) co_return outcome::NotAllowed{};
  if (!driver.live() || !driver.allowed(source)) co_return outcome::NotAllowed{};
  SyncOutcome outcome = co_await sync_source(driver, source, *name);
  if (driver.live()) {
    std::optional<std::pair<std::uint64_t, std::optional<std::string>>> entry;
    if (auto* done = std::get_if<outcome::Done>(&outcome)) entry.emplace(done->rows, std::nullopt);
    if (auto* deferred = std::get_if<outcome::Deferred>(&outcome); deferred && deferred->rows > 0) {
      entry.emplace(deferred->rows, std::nullopt);
    }
    if (auto code = outcome_code(outcome)) entry.emplace(0, code);
    if (entry) (void)co_await record(driver, *name, entry->first, entry->second);
  }
  co_return outcome;
}

Task<void> run_task(Host& host) {
  auto start_deadline = host.clock() + to_clock(host.start_delay());
  while (host.clock() < start_deadline) {
    if (host.stopping()) co_return;
    co_await host.sleep(kStep);
  }

  std::optional<std::pair<std::string, std::uint64_t>> remembered;
  DueTable table;
  while (!host.stopping()) {
    std::uint64_t generation = host.generation();
    auto enabled = enabled_sources(host);
    if (enabled.empty()) {
      (void)co_await idle(host, kSignedOutWait, generation);
      continue;
    }
    auto status = co_await host.owner();
    if (!status || !*status || host.generation() != generation) {
      (void)co_await idle(host, kSignedOutWait, generation);
      continue;
    }
    std::string owner = **status;
    if (!remembered || remembered->first != owner || remembered->second != generation) {
      table.clear();
      remembered.emplace(owner, generation);
      host.owner_changed(owner);
    }
    for (const auto& source : enabled) co_await visit(host, table, owner, generation, source);

    Duration wait = pass_end_wait(table, enabled_sources(host), host.clock());
    if (co_await idle(host, wait, generation) && !table.empty()) table.clear();
  }
}

}  // namespace ostrel::interaction_sync
