#include "desktop/sources/instagram_scan/app_driver.h"

#include <random>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/neighbour_seams.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/instagram/worker_run.h"
#include "desktop/sources/instagram_scan/scan_state.h"

namespace ostrel::instagram_scan {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using std::chrono::milliseconds;

constexpr double kAccountRetry = 60;
constexpr double kNoAccountWait = 30;
constexpr double kCancelledWait = 1;
constexpr std::uint64_t kErrorNameLimit = 81;

Task<void> pause(milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

std::uint64_t random_number() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

bool pause_file(const fs::path& root) {
  std::error_code error;
  return fs::exists(fs::symlink_status(root / kPauseFileName, error));
}

bool forced_pending(ScanState& state) {
  std::lock_guard lock(state.forced.lock);
  return state.forced.value.has_value();
}

void drop_forced(ScanState& state) {
  std::lock_guard lock(state.forced.lock);
  state.forced.value.reset();
}

// The run, abandoned (its child ends with it) once `cancelled` holds.
Task<std::optional<instagram::RunResult>> watched_run(app::AppHandle app, instagram::WorkerCommand command,
                                                      std::function<bool()> cancelled) {
  using namespace asio::experimental::awaitable_operators;
  auto watch = [](std::function<bool()> test) -> Task<void> {
    while (!test()) co_await pause(kSlice);
  };
  auto first = co_await (instagram::run(app, std::move(command), kWorkerTimeoutSeconds) || watch(std::move(cancelled)));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

Task<void> hold_relationships(app::AppHandle app, const std::string& owner, std::chrono::seconds delay) {
  auto& refreshes = app.state<instagram::InstagramState>().refreshes;
  auto guard = co_await refreshes.lock.lock();
  refreshes.deadlines[instagram::relationships_key(owner)] = instagram::RefreshClock::now() + delay;
}

// The shared hold of the relationship reads, as Unix time.
Task<std::optional<double>> relationships_hold(app::AppHandle app, const std::string& owner) {
  auto& refreshes = app.state<instagram::InstagramState>().refreshes;
  auto guard = co_await refreshes.lock.lock();
  auto found = refreshes.deadlines.find(instagram::relationships_key(owner));
  const auto now = instagram::RefreshClock::now();
  if (found == refreshes.deadlines.end() || found->second <= now) co_return std::nullopt;
  co_return unix_now() + std::chrono::duration<double>(found->second - now).count();
}

Task<CycleEnd> one_cycle(app::AppHandle app, std::uint64_t generation, bool& no_account) {
  no_account = false;
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return CycleEnd{false, Seconds(kAccountRetry)};
  if (!*status || ostrel_account::account_generation(app) != generation) {
    no_account = true;
    co_return CycleEnd{false, Seconds(kNoAccountWait)};
  }
  const std::string owner = (*status)->sub;
  auto root = instagram::account_root(app, owner);
  if (!root) co_return CycleEnd{false, Seconds(kAccountRetry)};
  auto base = instagram::base(app);
  if (!base) co_return CycleEnd{false, Seconds(kAccountRetry)};
  std::error_code error;
  if (!fs::is_regular_file(*base / instagram::kVenvPython, error) ||
      !instagram::session_present(app, owner, *root)) {
    no_account = true;
    co_return CycleEnd{false, Seconds(kNoAccountWait)};
  }
  AppDriver driver(app, owner, *root, *base, generation);
  auto end = co_await run_session(driver);
  if (end.cancelled) end.wait = Seconds(kCancelledWait);
  co_return end;
}

}  // namespace

double unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(since).count();
  return seconds > 0 ? seconds : 0;
}

Task<void> idle(Seconds wait, app::AppHandle app, std::uint64_t generation) {
  auto& state = app.state<ScanState>();
  const auto capped = std::min(wait, Seconds(kLongestIdle));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(capped);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return;
    co_await pause(std::min(kSlice, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1)));
    if (std::chrono::steady_clock::now() >= deadline || state.stop.load() ||
        ostrel_account::account_generation(app) != generation || state.wake.exchange(false) ||
        forced_pending(state)) {
      co_return;
    }
  }
}

void spawn(const app::AppHandle& app) {
  app.runtime().spawn([](app::AppHandle app) -> Task<void> {
    auto& state = app.state<ScanState>();
    const auto first = state.first_wait ? *state.first_wait
                                        : milliseconds(kFirstWaitFloorMs + random_number() % kFirstWaitSpanMs);
    co_await idle(std::chrono::duration_cast<Seconds>(first), app, ostrel_account::account_generation(app));
    while (!state.stop.load()) {
      const std::uint64_t generation = ostrel_account::account_generation(app);
      bool no_account = false;
      CycleEnd end = co_await one_cycle(app, generation, no_account);
      if (no_account) drop_forced(state);
      co_await idle(end.wait, app, generation);
    }
  }(app));
}

AppDriver::AppDriver(app::AppHandle app, std::string owner, fs::path root, fs::path base, std::uint64_t generation)
    : app_(std::move(app)),
      owner_(std::move(owner)),
      root_(std::move(root)),
      python_(base / instagram::kVenvPython),
      base_(std::move(base)),
      generation_(generation) {}

bool AppDriver::cancelled_run(bool page_run) {
  if (app_.state<ScanState>().stop.load()) return true;
  if (ostrel_account::account_generation(app_) != generation_) return true;
  if (!instagram::session_present(app_, owner_, root_)) return true;
  return page_run && pause_file(root_);
}

bool AppDriver::cancelled() { return cancelled_run(true); }
bool AppDriver::cancelled_for_progress() { return cancelled_run(false); }
bool AppDriver::scans_paused() { return pause_file(root_); }

Task<std::expected<Json, std::string>> AppDriver::invoke(std::string action, std::vector<std::string> extra) {
  const bool page_run = action != "scan_status";
  auto cancelled = [this, page_run] { return cancelled_run(page_run); };

  // 1: the operation lock, only ever tried.
  auto& lock = app_.state<instagram::InstagramState>().operation;
  for (;;) {
    if (cancelled()) co_return std::unexpected(std::string(kCancelledText));
    if (lock.try_lock()) break;
    co_await sleep(kSlice);
  }
  app::AsyncLock::Guard held(&lock);
  if (cancelled()) co_return std::unexpected(std::string(kCancelledText));

  // 2 and 3: the script and the command line.
  auto script = instagram::write_script(base_);
  if (!script) co_return std::unexpected(std::move(script.error()));
  instagram::WorkerCommand command = instagram::command(python_);
  command.args.insert(command.args.end(), {script->string(), "--root", root_.string(), "--action", action});
  command.args.insert(command.args.end(), extra.begin(), extra.end());

  // 4: the run, watched.
  auto ran = co_await watched_run(app_, std::move(command), cancelled);
  held.release();
  if (!ran) co_return std::unexpected(std::string(kCancelledText));

  // 5: the reply.
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  auto parsed = json::parse_strict((*ran)->output);
  if (!parsed) co_return std::unexpected(std::string("InvalidResponse"));
  if ((*ran)->status != 0) {
    const Json* name = parsed->is_object() && parsed->contains("error") ? &(*parsed)["error"] : nullptr;
    if (name && name->is_string() && name->get_ref<const std::string&>().size() < kErrorNameLimit) {
      co_return std::unexpected(name->get<std::string>());
    }
    co_return std::unexpected(std::string("ReadFailed"));
  }
  if (cancelled()) co_return std::unexpected(std::string(kCancelledText));
  co_return std::move(*parsed);
}

Task<ProgressResult> AppDriver::progress() {
  std::vector<std::string> no_extra;
  auto reply = co_await invoke("scan_status", std::move(no_extra));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = Progress::parse(reply->is_object() && reply->contains("scan") ? (*reply)["scan"] : Json(nullptr));
  if (!parsed) co_return parsed;
  completed_ = {parsed->followers.last_completed_at, parsed->following.last_completed_at};
  if (auto hold = co_await relationships_hold(app_, owner_)) {
    if (!parsed->retry_at || *parsed->retry_at < *hold) parsed->retry_at = *hold;
    for (KindProgress* kind : {&parsed->followers, &parsed->following}) {
      kind->retry_at = std::max(kind->retry_at.value_or(*hold), *hold);
    }
  }
  co_return parsed;
}

Task<ProgressResult> AppDriver::page(std::string list, bool automatic, bool override_pause) {
  std::vector<std::string> option{override_pause ? std::string("--override-pause")
                                  : automatic    ? std::string("--automatic")
                                                 : std::string("--force")};
  auto reply = co_await invoke(list, std::move(option));
  if (!reply) {
    if (reply.error() != kCancelledText) {
      co_await hold_relationships(app_, owner_, instagram::refresh_failure_delay(reply.error()));
    }
    co_return std::unexpected(std::move(reply.error()));
  }
  auto parsed = Progress::parse(reply->is_object() && reply->contains("scan") ? (*reply)["scan"] : Json(nullptr));
  if (!parsed) co_return parsed;
  auto& baseline = completed_[list == "following" ? 1 : 0];
  const auto now_completed = parsed->of(list).last_completed_at;
  if (now_completed != baseline) {
    baseline = now_completed;
    app_.emit(kContactsEvent, Json{{"owner", owner_}});
    instagram::neighbours::after_scan(app_);
  }
  co_return parsed;
}

void AppDriver::publish(std::string_view state, std::optional<std::string> list, const Progress& progress,
                        std::optional<double> next_at) {
  Json payload{{"owner", owner_},
               {"state", state},
               {"kind", list ? Json(*list) : Json(nullptr)},
               {"progress", progress.json()},
               {"nextAt", next_at ? Json(*next_at) : Json(nullptr)}};
  auto& slot = app_.state<ScanState>().status;
  {
    std::lock_guard lock(slot.lock);
    slot.value = PublishedStatus{owner_, payload};
  }
  app_.emit(kStatusEvent, payload);
}

std::optional<bool> AppDriver::take_forced() {
  auto& slot = app_.state<ScanState>().forced;
  std::optional<ForcedRequest> taken;
  {
    std::lock_guard lock(slot.lock);
    taken = std::exchange(slot.value, std::nullopt);
  }
  if (!taken || taken->owner != owner_) return std::nullopt;
  return taken->override_pause;
}

double AppDriver::now() { return unix_now(); }
Task<void> AppDriver::sleep(milliseconds wait) { co_await pause(wait); }
std::uint64_t AppDriver::random() { return random_number(); }

}  // namespace ostrel::instagram_scan
