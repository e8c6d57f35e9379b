#include "desktop/sources/instagram_relationships_sync/triggers.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/app/area_services.h"
#include "desktop/sources/instagram_relationships_sync/sync_run.h"
#include "desktop/sources/instagram_relationships_sync/sync_state.h"

namespace ostrel::instagram_relationships_sync {

namespace {

namespace asio = boost::asio;
using json::Json;
using std::chrono::milliseconds;

constexpr Delay kAfterScanDelay{5};

// The stored entry of a profile list (or a new one when it cannot be read),
// due again: everything else of it, its offset and start time, stays.
Entry due_again(const Json& got, Entry fresh) {
  auto stored = entry_from(got.is_object() && got.contains("value") ? got["value"] : Json(nullptr));
  Entry entry = stored ? std::move(*stored) : std::move(fresh);
  entry.done = false;
  entry.attempts = 0;
  entry.next_attempt_at = 0;
  entry.permanent.reset();
  return entry;
}

asio::awaitable<void> sweep(app::AppHandle app, milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status || !*status) co_return;
  if (ostrel_account::account_generation(app) != generation) co_return;
  co_await sync(app, (*status)->sub, generation);
}

}  // namespace

void sweep_soon(const app::AppHandle& app, Delay delay) {
  auto& state = app.state<RelationshipSyncState>();
  if (!app::accept_sweep(state.last_sweep, std::chrono::steady_clock::now())) return;
  const auto wait = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(delay) + state.sweep_shift);
  app.runtime().spawn(sweep(app, wait));
}

void after_scan(const app::AppHandle& app) {
  auto& clock = app.state<RelationshipSyncState>().last_sweep;
  {
    std::lock_guard guard(clock.lock);
    clock.last_accepted.reset();
  }
  sweep_soon(app, kAfterScanDelay);
}

void after_profile_list(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                        const std::string& handle, const std::string& list) {
  app.runtime().spawn([](app::AppHandle app, std::string owner, std::uint64_t generation, std::string handle,
                         std::string list) -> asio::awaitable<void> {
    if (co_await profile_receipt(app, owner, generation, handle, list)) after_scan(app);
  }(app, owner, generation, handle, list));
}

asio::awaitable<void> sync(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto held = co_await app.state<RelationshipSyncState>().run_lock.lock();
  auto road = app_road(app, std::move(owner), generation);
  co_await run(*road);
}

asio::awaitable<bool> profile_receipt(app::AppHandle app, std::string owner, std::uint64_t generation,
                                      std::string handle, std::string list) {
  auto held = co_await app.state<RelationshipSyncState>().run_lock.lock();
  auto road = app_road(app, std::move(owner), generation);
  auto settings = co_await load_settings(*road);
  if (!settings || settings->enabled == false) co_return false;
  Entry fresh = Entry::profile(std::move(list), std::move(handle));
  auto got = co_await road->store("get", fresh.key(), std::nullopt);
  if (!got) co_return false;
  Entry entry = due_again(*got, std::move(fresh));
  co_return (co_await save_entry(*road, entry)).has_value();
}

}  // namespace ostrel::instagram_relationships_sync
