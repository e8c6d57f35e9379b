#include "desktop/sources/instagram_relationships_sync/road.h"

#include <filesystem>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sign_in/grant_request.h"
#include "desktop/sign_in/permission_commands.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/worker_run.h"
#include "desktop/sources/instagram_relationships_sync/sync_state.h"

namespace ostrel::instagram_relationships_sync {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using std::chrono::milliseconds;

constexpr char kStoreCommand[] = "instagram_relationships_state";
constexpr std::uint64_t kExportSeconds = 60;
constexpr milliseconds kWorkerLockWait{60'000};
constexpr milliseconds kLockPoll{50};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

Task<void> sleep_for(milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// The worker lock, tried until `limit` has passed.
Task<bool> lock_within(app::AsyncLock& lock, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleep_for(kLockPoll);
  }
  co_return true;
}

Json store_action(std::string operation, const std::optional<std::string>& key, std::optional<Json> value) {
  return Json{{"command", std::string(kStoreCommand)},
              {"operation", std::move(operation)},
              {"key", key ? Json(*key) : Json(nullptr)},
              {"value", value ? std::move(*value) : Json(nullptr)},
              {"now", now()}};
}

Json member_or_null(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
}

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

class AppRoad final : public Road {
 public:
  AppRoad(app::AppHandle app, std::string owner, std::uint64_t generation)
      : app_(std::move(app)),
        owner_(std::move(owner)),
        generation_(generation),
        stop_mark_(app_.state<RelationshipSyncState>().stop_count.load()) {}

  Step check() override {
    if (ostrel_account::account_generation(app_) != generation_) return fail(ostrel_account::kAccountChangedText);
    if (app_.state<RelationshipSyncState>().stop_count.load() != stop_mark_) return fail(kTurnedOffText);
    return {};
  }

  Task<Result> store(std::string operation, std::optional<std::string> key, std::optional<Json> value) override {
    Json action = store_action(std::move(operation), key, std::move(value));
    co_return co_await local_store::request(app_, generation_, owner_, std::move(action));
  }

  Task<Result> export_page(std::string part, std::string cursor) override {
    std::vector<std::string> arguments{"--action", "relationship_export", "--handle", std::move(part), "--cursor",
                                       std::move(cursor)};
    co_return co_await worker_export(std::move(arguments));
  }

  Task<Result> export_profile(std::string handle, std::string list, std::uint64_t offset) override {
    std::vector<std::string> arguments{"--action", "profile_people_export", "--handle", std::move(handle),
                                       "--list",   std::move(list),         "--cursor", std::to_string(offset)};
    co_return co_await worker_export(std::move(arguments));
  }

  Task<Result> social(std::string operation, Json body) override {
    std::optional<Json> request = Json{{"op", std::move(operation)}, {"body", std::move(body)}};
    co_return co_await ostrel_account::grant_request(app_, owner_, "social", std::move(request));
  }

  Task<bool> social_granted() override {
    auto status = co_await ostrel_account::ostrel_permission_status(app_, owner_);
    co_return status && status->is_object() && status->value("social", Json(nullptr)) == Json(true);
  }

  Task<bool> mirror_uses_social_grant() override {
    auto& slot = app_.state<RelationshipSyncState>().mirror_uses_social_grant;
    co_return co_await slot(app_, owner_, generation_);
  }

  Task<void> clear_social_permission() override {
    (void)co_await ostrel_account::clear_permission(app_, owner_, "social");
  }

  Task<void> pause() override { co_await sleep_for(app_.state<RelationshipSyncState>().entry_pause); }

  std::int64_t now() override { return instagram_relationships_sync::now(); }

 private:
  // One network-free worker run from the owner's local Instagram cache.
  Task<Result> worker_export(std::vector<std::string> arguments) {
    auto root = instagram::account_root(app_, owner_);
    if (!root) co_return fail(root.error());
    if (!regular_file(*root / "cache.sqlite")) co_return fail("no_cache");
    auto base = instagram::base(app_);
    if (!base) co_return fail(base.error());
    const fs::path python = *base / instagram::kVenvPython;
    if (!regular_file(python)) co_return fail("no_worker");

    auto& lock = app_.state<instagram::InstagramState>().operation;
    if (!co_await lock_within(lock, kWorkerLockWait)) co_return fail("busy");
    app::AsyncLock::Guard held(&lock);
    auto script = instagram::write_script(*base);
    if (!script) co_return fail(script.error());
    instagram::WorkerCommand command = instagram::command(python);
    command.args.insert(command.args.end(), {script->string(), "--root", root->string()});
    command.args.insert(command.args.end(), arguments.begin(), arguments.end());
    auto ran = co_await instagram::run(app_, std::move(command), kExportSeconds);
    held.release();
    if (!ran) co_return fail(ran.error());
    auto parsed = json::parse_strict(ran->output);
    if (!parsed) co_return fail("export_invalid");
    if (ran->status != 0) co_return fail("export_failed");
    Json answer = member_or_null(*parsed, "export");
    co_return answer;
  }

  app::AppHandle app_;
  std::string owner_;
  std::uint64_t generation_;
  std::uint64_t stop_mark_;
};

}  // namespace

Task<std::expected<Settings, std::string>> load_settings(Road& road) {
  auto got = co_await road.store("get", std::string(kSettingsKey), std::nullopt);
  if (!got) co_return std::unexpected(std::move(got.error()));
  Settings settings = settings_from(member_or_null(*got, "value"));
  co_return settings;
}

Task<Step> save_settings(Road& road, const Settings& settings) {
  auto put = co_await road.store("put", std::string(kSettingsKey), to_json(settings));
  if (!put) co_return std::unexpected(std::move(put.error()));
  co_return Step{};
}

Task<Step> save_entry(Road& road, Entry& entry) {
  entry.updated_at = road.now();
  auto put = co_await road.store("put", entry.key(), to_json(entry));
  if (!put) co_return std::unexpected(std::move(put.error()));
  co_return Step{};
}

Task<std::expected<std::vector<Entry>, std::string>> entries(Road& road) {
  auto listed = co_await road.store("list", std::nullopt, std::nullopt);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<Entry> out;
  if (listed->is_object() && listed->contains("items") && (*listed)["items"].is_array()) {
    for (const Json& item : (*listed)["items"]) {
      if (auto entry = entry_from(item)) out.push_back(std::move(*entry));
    }
  }
  co_return out;
}

std::unique_ptr<Road> app_road(app::AppHandle app, std::string owner, std::uint64_t generation) {
  return std::make_unique<AppRoad>(std::move(app), std::move(owner), generation);
}

}  // namespace ostrel::instagram_relationships_sync
