#include "desktop/sources/instagram_relationships_sync/sync_commands.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/sign_in/permission_commands.h"
#include "desktop/sources/instagram_relationships_sync/sync_run.h"
#include "desktop/sources/instagram_relationships_sync/sync_state.h"
#include "desktop/sources/instagram_relationships_sync/triggers.h"

namespace ostrel::instagram_relationships_sync {

namespace {

namespace asio = boost::asio;
using json::Json;
using std::chrono::milliseconds;

constexpr Delay kStatusSweepDelay{2};
constexpr milliseconds kLockPoll{50};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

Json count_of(const Counts& counts, const char* list) {
  auto found = counts.find(list);
  return found == counts.end() ? Json(nullptr) : Json(found->second);
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

bool granted(const std::expected<Json, std::string>& permissions) {
  return permissions && permissions->is_object() && permissions->value("social", Json(nullptr)) == Json(true);
}

Json status_object(const std::string& owner, Json server, bool permission, const Settings& settings,
                   std::uint64_t pending);

Json server_of(const std::expected<Json, std::string>& read, const std::string& owner) {
  if (!read || !read->is_object() || read->value("owner", Json(nullptr)) != Json(owner)) return nullptr;
  const Json data = read->value("data", Json(nullptr));
  auto is_true = [&](const char* key) { return data.is_object() && data.value(key, Json(nullptr)) == Json(true); };
  return Json{{"enabled", is_true("enabled")}, {"allowed", is_true("allowed")}};
}

asio::awaitable<std::optional<app::AsyncLock::Guard>> lock_within(app::AsyncLock& lock, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, kLockPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return app::AsyncLock::Guard(&lock);
}

asio::awaitable<JsonResult> turn_on(app::AppHandle app, std::string owner, std::uint64_t generation) {
  {
    auto held = co_await app.state<RelationshipSyncState>().run_lock.lock();
    auto road = app_road(app, owner, generation);
    auto settings = co_await load_settings(*road);
    if (!settings) co_return fail(settings.error());
    if (settings->purge_pending) co_return fail(kFinishDeletingText);
    settings->enabled = true;
    settings->retry_at.reset();
    settings->profile_retry_at.reset();
    settings->last_error.reset();
    settings->failures = 0;
    if (auto saved = co_await save_settings(*road, *settings); !saved) co_return fail(saved.error());
  }
  after_scan(app);
  co_return co_await status_value(app, owner, generation);
}

asio::awaitable<JsonResult> turn_off(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto& state = app.state<RelationshipSyncState>();
  state.stop_count.fetch_add(1);
  {
    auto road = app_road(app, owner, generation);
    auto settings = co_await load_settings(*road);
    if (!settings) co_return fail(settings.error());
    settings->enabled = false;
    settings->purge_pending = true;
    if (auto saved = co_await save_settings(*road, *settings); !saved) co_return fail(saved.error());
  }
  {
    auto held = co_await lock_within(state.run_lock, state.stop_wait);
    if (!held) co_return fail(kStillStoppingText);
    // Built after the lock: the fence must not see this command's own stop.
    auto road = app_road(app, owner, generation);
    if (auto cleared = co_await road->store("clear", std::nullopt, std::nullopt); !cleared) {
      co_return fail(cleared.error());
    }
    (void)co_await purge(*road);
  }
  co_return co_await status_value(app, owner, generation);
}

asio::awaitable<app::CommandReply> status_command(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await instagram_relationships_sync_status(call.app, args.text("expectedOwner"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

asio::awaitable<app::CommandReply> set_command(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await instagram_relationships_sync_set(call.app, args.text("expectedOwner"), args.flag("enabled"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

}  // namespace

asio::awaitable<JsonResult> status_value(app::AppHandle app, std::string owner, std::uint64_t generation) {
  ostrel_account::ReadRequest read;
  read.path = "social/mirror/status";
  auto server = co_await ostrel_account::read_api(app, std::move(read));
  auto permissions = co_await ostrel_account::ostrel_permission_status(app, owner);
  const bool permission = granted(permissions);
  auto road = app_road(app, owner, generation);
  auto loaded = co_await load_settings(*road);
  Settings settings;
  if (loaded) settings = std::move(*loaded);
  std::uint64_t pending = 0;
  if (auto listed = co_await entries(*road)) {
    for (const Entry& e : *listed) pending += !e.permanent && e.kind != "profile" ? 1 : 0;
  }
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  co_return status_object(owner, server_of(server, owner), permission, settings, pending);
}

namespace {

Json status_object(const std::string& owner, Json server, bool permission, const Settings& settings,
                   std::uint64_t pending) {
  return Json{{"owner", owner},
                 {"server", std::move(server)},
                 {"permission", permission},
                 {"enabled", settings.on()},
                 {"purgePending", settings.purge_pending},
                 {"followers", count_of(settings.counts, kFollowers)},
                 {"following", count_of(settings.counts, kFollowing)},
                 {"syncedChanges", settings.synced_changes},
                 {"pending", pending},
                 {"lastUploadAt", optional_json(settings.last_upload_at)},
                 {"lastError", optional_json(settings.last_error)},
                 {"retryAt", optional_json(settings.retry_at)}};
}

}  // namespace

asio::awaitable<JsonResult> instagram_relationships_sync_status(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await ostrel_account::owner_generation(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  sweep_soon(app, kStatusSweepDelay);
  co_return co_await status_value(app, expected_owner, *generation);
}

asio::awaitable<JsonResult> instagram_relationships_sync_set(app::AppHandle app, std::string expected_owner,
                                                             bool enabled) {
  auto generation = co_await ostrel_account::owner_generation(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  if (enabled) co_return co_await turn_on(app, expected_owner, *generation);
  co_return co_await turn_off(app, expected_owner, *generation);
}

bool off_with_nothing_outstanding(const Settings& settings) {
  return settings.enabled == false && !settings.purge_pending;
}

asio::awaitable<bool> releases_social_grant(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto road = app_road(std::move(app), std::move(owner), generation);
  auto settings = co_await load_settings(*road);
  co_return settings && off_with_nothing_outstanding(*settings);
}

void register_commands(app::CommandTable& table) {
  table.serve("instagram_relationships_sync_status", app::AsyncBody(status_command));
  table.serve("instagram_relationships_sync_set", app::AsyncBody(set_command));
}

}  // namespace ostrel::instagram_relationships_sync
