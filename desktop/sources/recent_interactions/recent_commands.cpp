// The saved recent metadata of one source, the import or cancel of its
// current ingestion job, and the fresh read of a local Messages or WhatsApp
// database that is imported and remembered.
#include "core/unix_time.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/recent_interactions/cache_snapshot.h"
#include "desktop/sources/interaction_sync/records_link.h"
#include "desktop/sources/interaction_sync/sync_commands.h"
#include "desktop/sources/messages/reader_services.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::recent_interactions {

using json::Json;
using Result = std::expected<Json, std::string>;

namespace {

bool reads_allowed(std::string_view mode) { return mode == "read_only" || mode == "interact"; }

// Messages rows carry only their handle: they take the name the chat list
// shows for it, from the address book (while contacts may be read) or else
// the name the person shares through Messages.
boost::asio::awaitable<void> name_messages_rows(app::AppHandle app, Json& snapshot) {
  auto services = local_messages::program_services();
  local_messages::SharedNames contacts = co_await services->contact_names(app);
  local_messages::SharedNames shared = co_await services->shared_names(app);
  const bool contacts_readable = services->readable(app, "contacts");
  auto rows = snapshot.find("rows");
  if (rows == snapshot.end() || !rows->is_array()) co_return;
  for (auto& row : *rows) {
    if (!row.is_object() || !row.contains("peer") || !row["peer"].is_string()) continue;
    const std::string peer = row["peer"].get<std::string>();
    const bool named = row.contains("name") && row["name"].is_string() && !row["name"].get<std::string>().empty() &&
                       row["name"].get<std::string>() != peer;
    if (named) continue;
    auto key = services->communication_key(peer);
    if (!key) continue;
    if (contacts_readable && contacts) {
      if (auto found = contacts->find(*key); found != contacts->end()) {
        row["name"] = found->second;
        continue;
      }
    }
    if (shared) {
      if (auto found = shared->find(*key); found != shared->end()) row["name"] = found->second;
    }
  }
}

Json member(const Json& reply, const char* name) {
  return reply.is_object() ? reply.value(name, Json(nullptr)) : Json(nullptr);
}

boost::asio::awaitable<Result> saved_instagram(app::AppHandle app, std::string owner) {
  auto checked = co_await check_owner(app, owner);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  std::uint64_t generation = ostrel_account::account_generation(app);
  (void)instagram_dm_activity::ensure_restored(app, owner);
  auto& access = app.state<source_access::SourceAccess>();
  auto entry = access.instagram_entry();
  std::optional<Json> activity;
  if (entry && entry->owner == owner && entry->inbox) {
    Json command{{"command", "source_snapshot"}, {"source", "instagram"}};
    auto reply = co_await local_store::request(app, generation, owner, std::move(command));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (access.instagram_inbox(owner)) activity = member(*reply, "snapshot");
  }
  if (ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return Json{{"owner", owner},
                 {"inboxEnabled", activity.has_value()},
                 {"snapshot", activity.value_or(Json(nullptr))},
                 {"ingestion", nullptr},
                 {"storage", kStorage}};
}

}  // namespace

boost::asio::awaitable<Result> saved_recent_interactions(app::AppHandle app, std::string expected_owner,
                                                         std::string source, std::string access_mode) {
  if (source == "instagram") co_return co_await saved_instagram(std::move(app), std::move(expected_owner));
  if (!reads_allowed(access_mode)) co_return std::unexpected(std::string(kEnableToOpenText));
  auto checked = co_await check_owner(app, expected_owner);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  std::uint64_t generation = ostrel_account::account_generation(app);
  Json snapshot_command{{"command", "source_snapshot"}, {"source", source}};
  auto snapshot = co_await local_store::request(app, generation, expected_owner, std::move(snapshot_command));
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  Json status_command{{"command", "source_ingestion_status"}, {"source", source}};
  auto status = co_await local_store::request(app, generation, expected_owner, std::move(status_command));
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return Json{{"owner", expected_owner},
                 {"snapshot", member(*snapshot, "snapshot")},
                 {"ingestion", member(*status, "job")},
                 {"storage", kStorage}};
}

boost::asio::awaitable<Result> control_recent_ingestion(app::AppHandle app, std::string expected_owner,
                                                        std::string source, std::string access_mode, std::string job,
                                                        bool cancel) {
  if (!cancel && !reads_allowed(access_mode)) co_return std::unexpected(std::string(kEnableToRetryText));
  auto checked = co_await check_owner(app, expected_owner);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  std::uint64_t generation = ostrel_account::account_generation(app);
  auto lane = interaction_sync::records::source_lane(app, expected_owner, source);
  if (!lane) co_return std::unexpected(std::move(lane.error()));
  auto held = co_await (*lane)->lock();

  Json status_command{{"command", "source_ingestion_status"}, {"source", source}};
  auto status = co_await local_store::request(app, generation, expected_owner, std::move(status_command));
  if (!status) co_return std::unexpected(std::move(status.error()));
  Json current = member(*status, "job");
  if (!current.is_object() || current.value("id", Json(nullptr)) != Json(job)) {
    co_return std::unexpected(std::string(kReplacedText));
  }
  Json act{{"command", cancel ? "cancel_source_ingestion" : "apply_source_ingestion"}, {"job", job}, {"now", unix_ms() / 1000}};
  auto acted = co_await local_store::request(app, generation, expected_owner, std::move(act));
  if (!acted) co_return std::unexpected(std::move(acted.error()));
  Json ingestion = member(*acted, "job");
  if (!cancel && ingestion.is_object() && ingestion.value("state", Json(nullptr)) == Json("completed")) {
    Json read{{"command", "source_snapshot"}, {"source", source}};
    auto stored = co_await local_store::request(app, generation, expected_owner, std::move(read));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    auto remembered = interaction_sync::records::remember_snapshot(app, expected_owner, generation, source,
                                                                   member(*stored, "snapshot"));
    if (!remembered) co_return std::unexpected(std::move(remembered.error()));
  }
  co_return Json{{"owner", expected_owner}, {"ingestion", std::move(ingestion)}};
}

boost::asio::awaitable<Result> recent_local_interactions(app::AppHandle app, std::string expected_owner,
                                                        std::string source, std::string access_mode) {
  if (!reads_allowed(access_mode)) co_return std::unexpected(std::string(kEnableToReadText));
  auto database = interaction_sync::records::database_of(app, source);
  if (!database) co_return std::unexpected(std::move(database.error()));
  std::uint64_t generation = ostrel_account::account_generation(app);
  auto checked = co_await check_owner(app, expected_owner);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  std::int64_t now_ms = unix_ms();
  if (now_ms < 0) co_return std::unexpected(std::string(kClockUnavailableText));
  std::int64_t now = now_ms / 1000;

  std::optional<Result> read;
  try {
    // The work refers to this frame, which waits for it: a closure owning
    // strings would be destroyed twice by g++ 12 inside the co_await.
    app::AppHandle handle = app;
    auto path = *database;
    read = co_await app.runtime().blocking([&handle, &path, &source, now]() -> Result {
      return interaction_sync::records::guarded_read(handle, path, source, now);
    });
  } catch (...) {
    read.reset();
  }
  if (!read) co_return std::unexpected(std::string(kReaderStoppedText));
  if (ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  if (!*read && read->error() == kAccessOffText) co_return std::unexpected(std::string(kEnableToReadText));

  Json snapshot = *read ? **read : Json{{"status", "unavailable"}, {"checkedAt", now}};
  if (*read && source == "messages") co_await name_messages_rows(app, snapshot);
  auto cached = co_await cache_snapshot(app, expected_owner, source, generation, std::move(snapshot));
  if (!cached) co_return std::unexpected(std::move(cached.error()));
  if (!*read) co_return std::unexpected(std::move(read->error()));
  co_return std::move(*cached);
}

}  // namespace ostrel::recent_interactions
