#include "desktop/sources/instagram_dm_activity/activity_read.h"

#include <filesystem>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/instagram/sending.h"
#include "desktop/sources/instagram/worker_run.h"
#include "desktop/sources/instagram_dm_activity/activity_reply.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/recent_interactions/cache_snapshot.h"

namespace ostrel::instagram_dm_activity {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using std::chrono::milliseconds;

constexpr milliseconds kSlice{500};
constexpr double kScansPausedWait = 3'600;
constexpr double kDisconnectedWait = 900;
constexpr double kInboxDisabledWait = 900;
constexpr double kLongestSkipWait = 90'000;
constexpr double kFreshWait = 21'600;
constexpr double kCooldownWait = 600;
constexpr double kHeldWait = 1'800;
constexpr auto kOneDay = std::chrono::seconds(86'400);
constexpr char kPauseFileName[] = "automatic-scans-paused";

asio::awaitable<void> pause(milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// The interpreter of the virtual environment is a link to the system's.
bool interpreter(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool sync_on(const app::AppHandle& app, const std::string& owner) {
  return app.state<source_access::SourceAccess>().instagram_sync(owner);
}

void wake_sync(const app::AppHandle& app) { app.state<interaction_sync::InteractionSyncState>().wake.store(true); }

asio::awaitable<std::optional<Seconds>> remaining_pause(const app::AppHandle& app, const std::string& owner) {
  auto& refreshes = app.state<instagram::InstagramState>().refreshes;
  auto guard = co_await refreshes.lock.lock();
  auto found = refreshes.deadlines.find(instagram::relationships_key(owner));
  const auto now = instagram::RefreshClock::now();
  if (found == refreshes.deadlines.end() || found->second < now) co_return std::nullopt;
  co_return std::chrono::duration_cast<Seconds>(found->second - now);
}

// The hold check: none means the read may go on.
std::optional<ReadOutcome> hold(const app::AppHandle& app, const std::string& owner, const fs::path& root,
                                const fs::path& python, std::optional<Seconds> remaining) {
  if (!sync_on(app, owner)) return outcome::Unavailable{kAccessOffText};
  if (regular_file(root / kPauseFileName)) return outcome::Held{kPausedCode, Seconds(kScansPausedWait)};
  if (remaining && remaining->count() > 0) return outcome::Held{kPausedCode, *remaining};
  if (interpreter(python) && instagram::session_present(app, owner, root)) return std::nullopt;
  return outcome::Held{kDisconnectedCode, Seconds(kDisconnectedWait)};
}

double wall_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<milliseconds>(since).count()) / 1000.0;
}

Seconds skip_wait(const std::optional<double>& retry_at, double now, double without) {
  if (!retry_at) return Seconds(without);
  return Seconds(std::min(std::max(*retry_at - now, 1.0), kLongestSkipWait));
}

ReadOutcome after_skip(const app::AppHandle& app, const std::string& owner, const reply::Skipped& skipped,
                       double now) {
  if (skipped.reason == "inbox_disabled") {
    observe_inbox(app, owner, false);
    return outcome::Held{kInboxDisabledCode, Seconds(kInboxDisabledWait)};
  }
  if (skipped.reason == "fresh") return outcome::NotDue{skip_wait(skipped.retry_at, now, kFreshWait)};
  if (skipped.reason == "cooldown") return outcome::NotDue{skip_wait(skipped.retry_at, now, kCooldownWait)};
  return outcome::Held{kPausedCode, skip_wait(skipped.retry_at, now, kHeldWait)};
}

const date::time_zone* local_zone() {
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

asio::awaitable<ReadOutcome> read(app::AppHandle app, std::string owner, std::uint64_t generation, bool forced) {
  auto& sync_state = app.state<interaction_sync::InteractionSyncState>();
  auto stopped = [&] {
    return sync_state.stop.load() || ostrel_account::account_generation(app) != generation;
  };

  // 1 and 2: the folders and the first hold check.
  auto root = instagram::account_root(app, owner);
  if (!root) co_return outcome::Unavailable{root.error()};
  auto base = instagram::base(app);
  if (!base) co_return outcome::Unavailable{base.error()};
  const fs::path python = *base / instagram::kVenvPython;
  if (auto held = hold(app, owner, *root, python, co_await remaining_pause(app, owner))) co_return *held;

  // 3 and 4: the operation lock, only ever tried, then the check again.
  auto& lock = app.state<instagram::InstagramState>().operation;
  for (;;) {
    if (stopped()) co_return outcome::Unavailable{kCancelledText};
    if (lock.try_lock()) break;
    co_await pause(kSlice);
  }
  app::AsyncLock::Guard held_lock(&lock);
  if (auto held = hold(app, owner, *root, python, co_await remaining_pause(app, owner))) co_return *held;

  // 5 and 6: the script and the command line.
  auto script = instagram::write_script(*base);
  if (!script) co_return outcome::Unavailable{script.error()};
  instagram::WorkerCommand command = instagram::command(python);
  command.args.insert(command.args.end(),
                      {script->string(), "--root", root->string(), "--action", "inbox_activity", "--automatic"});
  if (forced) command.args.push_back("--force");

  // 7 and 8: the run, abandoned once the read is stopped or sync is off.
  using namespace asio::experimental::awaitable_operators;
  auto watch = [](std::function<bool()> done) -> asio::awaitable<void> {
    while (!done()) co_await pause(kSlice);
  };
  std::function<bool()> ends = [&] { return stopped() || !sync_on(app, owner); };
  auto first = co_await (instagram::run(app, std::move(command), kWorkerTimeoutSeconds) || watch(ends));
  held_lock.release();
  if (first.index() == 1) co_return outcome::Unavailable{stopped() ? kCancelledText : kAccessOffText};
  auto ran = std::get<0>(std::move(first));

  // 9 to 11: the reply.
  ActivityReply answer = reply::Failed{"InvalidResponse"};
  if (!ran) {
    answer = reply::Failed{ran.error()};
  } else if (auto parsed = json::parse_strict(ran->output)) {
    answer = parse_reply(*parsed, ran->status == 0);
  }
  if (stopped()) co_return outcome::Unavailable{kCancelledText};
  const double now = wall_now();

  // 12: a failure.
  if (auto* failed = std::get_if<reply::Failed>(&answer)) {
    const auto delay = instagram::refresh_failure_delay(failed->error);
    if (delay < kOneDay) co_return outcome::Unavailable{kSourceUnavailableText};
    auto& refreshes = app.state<instagram::InstagramState>().refreshes;
    {
      auto guard = co_await refreshes.lock.lock();
      refreshes.deadlines[instagram::relationships_key(owner)] = instagram::RefreshClock::now() + delay;
    }
    co_return outcome::Held{kPausedCode, std::chrono::duration_cast<Seconds>(delay)};
  }

  // 13 and 14: the inbox switch, and a skip.
  if (auto* skipped = std::get_if<reply::Skipped>(&answer)) {
    if (skipped->inbox) observe_inbox(app, owner, *skipped->inbox);
    co_return after_skip(app, owner, *skipped, now);
  }
  auto& activity = std::get<reply::Activity>(answer);
  if (activity.inbox) observe_inbox(app, owner, *activity.inbox);

  // 15: the snapshot, the routes and the recent interactions.
  if (!sync_on(app, owner)) co_return outcome::Unavailable{kAccessOffText};
  auto snapshot = snapshot_in_zone(activity.activity, static_cast<std::int64_t>(now), local_zone());
  if (!snapshot) co_return outcome::Unavailable{snapshot.error()};
  auto bound = instagram::bound_account(*root);
  auto found = routes(activity.activity);
  if (bound && found) (void)instagram::save_routes(*root, *bound, found->routes, found->ambiguous);
  auto cached = co_await recent_interactions::cache_snapshot(app, owner, "instagram", generation, std::move(*snapshot));
  if (!cached) co_return outcome::Unavailable{cached.error()};
  co_return outcome::Rows{std::move(*cached)};
}

asio::awaitable<std::expected<Force, std::string>> force_status(app::AppHandle app, std::string owner) {
  if (auto restored = ensure_restored(app, owner); !restored) co_return std::unexpected(restored.error());
  auto root = instagram::account_root(app, owner);
  if (!root) co_return std::unexpected(root.error());
  bool connected = false;
  if (auto base = instagram::base(app)) {
    connected = interpreter(*base / instagram::kVenvPython) && instagram::session_present(app, owner, *root);
  }
  auto remaining = co_await remaining_pause(app, owner);
  const double now = wall_now();
  auto& access = app.state<source_access::SourceAccess>();
  co_return force_gate(access.instagram_inbox(owner), access.instagram_sync(owner),
                       regular_file(*root / kPauseFileName), connected, remaining, now, persisted(*root, now));
}

std::expected<void, std::string> ensure_restored(const app::AppHandle& app, const std::string& owner) {
  auto& access = app.state<source_access::SourceAccess>();
  if (auto entry = access.instagram_entry(); entry && entry->owner == owner) return {};
  auto root = instagram::account_root(app, owner);
  if (!root) return std::unexpected(root.error());
  if (access.restore_instagram(owner, inbox_flag(*root), regular_file(*root / kContactSyncFileName))) {
    wake_sync(app);
  }
  return {};
}

void observe_inbox(const app::AppHandle& app, const std::string& owner, bool inbox) {
  if (!ensure_restored(app, owner)) return;
  const bool changed = app.state<source_access::SourceAccess>().set_instagram_inbox(owner, inbox);
  if (!inbox) {
    if (auto root = instagram::account_root(app, owner)) {
      std::error_code ignored;
      fs::remove(*root / kContactSyncFileName, ignored);
    }
  }
  if (changed) wake_sync(app);
}

}  // namespace ostrel::instagram_dm_activity
