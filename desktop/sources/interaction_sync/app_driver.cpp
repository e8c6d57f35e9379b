#include "desktop/sources/interaction_sync/app_driver.h"

#include <random>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "desktop/account/grants.h"
#include "core/unix_time.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/reply_states.h"
#include "desktop/account/source_access.h"
#include "desktop/account/transports.h"
#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/interaction_sync/records_link.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/recent_interactions/cache_snapshot.h"

namespace ostrel::interaction_sync {

namespace asio = boost::asio;
using json::Json;

namespace {

Task<void> pause(Duration wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::duration_cast<Clock::duration>(wait));
  co_await timer.async_wait(asio::use_awaitable);
}

// The message-activity outcome as a source read of the sync.
SourceRead instagram_read(instagram_dm_activity::ReadOutcome outcome) {
  namespace activity = instagram_dm_activity::outcome;
  if (auto* rows = std::get_if<activity::Rows>(&outcome)) return read::Rows{std::move(rows->snapshot)};
  if (auto* wait = std::get_if<activity::NotDue>(&outcome)) return read::Wait{wait->wait};
  if (auto* held = std::get_if<activity::Held>(&outcome)) {
    return read::Finished{outcome::Paused{std::move(held->code), held->wait}};
  }
  return read::Unreadable{std::move(std::get<activity::Unavailable>(outcome).reason)};
}

WriteAnswer answer_of(const ostrel_account::WriteReply& reply) {
  return WriteAnswer{reply.status, reply.retry_after, reply.code, reply.contact_not_found};
}

}  // namespace

bool sync_allowed(const app::AppHandle& app, std::string_view owner, std::string_view source) {
  auto& access = app.state<source_access::SourceAccess>();
  if (source == "instagram") {
    auto entry = access.instagram_entry();
    return entry && entry->owner == owner && entry->inbox && entry->sync;
  }
  return access.interaction_sync(source);
}

Task<SourceRead> AppDriver::read_source(std::string source) {
  if (source == "instagram") co_return instagram_read(co_await instagram_dm_activity::read(app_, owner_, generation_, forced_));
  auto database = records::database_of(app_, source);
  if (!database) co_return read::Unreadable{database.error()};
  std::int64_t taken = now();
  std::optional<records::Text> result;
  try {
    // The work refers to this frame, which waits for it: a closure owning
    // strings would be destroyed twice by g++ 12 inside the co_await.
    app::AppHandle app = app_;
    auto path = *database;
    result = co_await app_.runtime().blocking([&app, &path, &source, taken]() -> records::Text {
      if (!app.state<source_access::SourceAccess>().interaction_sync(source)) {
        return std::unexpected(std::string(kAccessOffText));
      }
      return records::guarded_read(app, path, source, taken);
    });
  } catch (...) {
    result.reset();
  }
  if (!result) co_return read::Unreadable{kReaderStoppedText};
  if (!*result && result->error() == kAccessOffText) co_return read::Unreadable{kAccessOffText};
  bool missing = !*result && message_archive_read::unreadable_code(*database) == "source_missing";
  Json snapshot = *result ? std::move(**result) : Json{{"status", "unavailable"}, {"checkedAt", taken}};
  auto cached = co_await recent_interactions::cache_snapshot(app_, owner_, source, generation_, std::move(snapshot));
  if (!cached) co_return read::Unreadable{cached.error()};
  if (missing) co_return read::Unreadable{kSourceMissing};
  if (!*result) co_return read::Unreadable{result->error()};
  co_return read::Rows{std::move(*cached)};
}

Task<Done> AppDriver::refresh_contacts() {
  for (int attempt = 0; attempt < kContactAttempts; ++attempt) {
    auto state = co_await records::sync_contacts(app_, owner_);
    if (state) {
      bool scanning = state->is_object() && state->contains("scan") && !(*state)["scan"].is_null();
      if (scanning) co_return std::unexpected(std::string(kContactsSyncingText));
      co_return Done();
    }
    if (state.error() != kContactsBusyText || !live()) co_return std::unexpected(std::move(state.error()));
    co_await pause(kContactRetry);
  }
  co_return std::unexpected(std::string(kContactsSyncingText));
}

Task<PostResult> AppDriver::post(Json records) {
  Json body{{"interactions", std::move(records)}};
  auto reply = co_await ostrel_account::write_api(app_, owner_, "desktop/interactions", std::move(body));
  if (!reply) co_return classify_post(std::unexpected(std::move(reply.error())));
  co_return classify_post(answer_of(*reply));
}

Task<JsonResult> AppDriver::store(Json command) {
  co_return co_await local_store::request(app_, generation_, owner_, std::move(command));
}

Task<std::expected<bool, std::string>> AppDriver::grant_ready() {
  co_return ostrel_account::interaction_grant_ready(app_, owner_);
}

Task<std::optional<Json>> AppDriver::reply_states(std::string name) {
  auto read = co_await ostrel_account::read_reply_states(app_, owner_, std::move(name));
  if (!read) co_return std::nullopt;
  co_return std::move(*read);
}

Task<std::expected<WriteAnswer, std::string>> AppDriver::post_reply(Json body) {
  auto reply = co_await ostrel_account::write_api(app_, owner_, "desktop/pending-replies", std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return answer_of(*reply);
}

std::string AppDriver::own_number() { return app_.options().reply_service_number; }

std::int64_t AppDriver::now() { return unix_ms() / 1000; }

bool AppDriver::live() {
  return !app_.state<InteractionSyncState>().stop.load() && ostrel_account::account_generation(app_) == generation_;
}

bool AppDriver::allowed(std::string_view source) { return sync_allowed(app_, owner_, source); }

bool AppHost::stopping() { return app_.state<InteractionSyncState>().stop.load(); }

std::uint64_t AppHost::generation() { return ostrel_account::account_generation(app_); }

Task<std::expected<std::optional<std::string>, std::string>> AppHost::owner() {
  auto status = co_await ostrel_account::ostrel_account_status(app_);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return std::optional<std::string>();
  co_return std::optional<std::string>((*status)->sub);
}

void AppHost::owner_changed(const std::string& owner) { (void)instagram_dm_activity::ensure_restored(app_, owner); }

bool AppHost::enabled(std::string_view source) {
  return app_.state<source_access::SourceAccess>().interaction_sync(source);
}

std::optional<LaneGuard> AppHost::lane(std::string_view owner, std::string_view source) {
  return interaction_sync::lane(app_, owner, source);
}

void AppHost::publish(std::string_view owner, std::string_view source, Json status) {
  interaction_sync::publish(app_, owner, source, std::move(status));
}

bool AppHost::force_pending(std::string_view owner, std::uint64_t generation, bool consume) {
  return interaction_sync::force_pending(app_.state<InteractionSyncState>(), owner, generation, consume, clock());
}

std::unique_ptr<Driver> AppHost::driver(std::string owner, std::uint64_t generation, bool forced) {
  return std::make_unique<AppDriver>(app_, std::move(owner), generation, forced);
}

bool AppHost::take_wake() { return app_.state<InteractionSyncState>().wake.exchange(false); }

Clock::time_point AppHost::clock() { return Clock::now(); }

Task<void> AppHost::sleep(Duration wait) { co_await pause(wait); }

std::uint64_t AppHost::random() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

Duration AppHost::start_delay() { return app_.options().interaction_sync_start; }

void spawn(const app::AppHandle& app) {
  app.runtime().spawn([](app::AppHandle app) -> Task<void> {
    AppHost host(app);
    // The owner's Instagram entry follows the account folder from the start,
    // so that its source counts before the first pass.
    if (auto status = co_await ostrel_account::ostrel_account_status(app); status && *status) {
      host.owner_changed((*status)->sub);
    }
    co_await run_task(host);
  }(app));
}

}  // namespace ostrel::interaction_sync
