#include "desktop/sources/interaction_sync/sync_commands.h"

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/interaction_sync/app_driver.h"
#include "desktop/sources/interaction_sync/scheduling.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::interaction_sync {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

namespace {

// Instagram's further keys: its switches, its connection and "Sync now".
boost::asio::awaitable<void> instagram_keys(Json& entry, app::AppHandle app, std::string owner) {
  auto record = app.state<source_access::SourceAccess>().instagram_entry();
  entry["inboxEnabled"] = record && record->owner == owner && record->inbox;
  entry["connected"] = false;
  entry["scansPaused"] = false;
  if (auto root = instagram::account_root(app, owner)) {
    entry["connected"] = instagram::session_store(app)->present(owner, *root);
    std::error_code error;
    entry["scansPaused"] = std::filesystem::exists(*root / "automatic-scans-paused", error);
  }
  auto force = co_await instagram_dm_activity::force_status(app, owner);
  entry["syncNow"] = force ? force->json() : Json(nullptr);
}

boost::asio::awaitable<CommandReply> status_command(const CommandCall& call, const Args& args) {
  auto status = co_await interaction_sync_status(call.app, args.text("expectedOwner"));
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

CommandReply configure_command(const CommandCall& call, const Args& args) {
  auto& access = call.app.state<source_access::SourceAccess>();
  std::string source = args.text("source");
  bool mode_changed = access.set_mode(source, args.text("accessMode"));
  bool switch_changed = access.set_interaction_sync(source, args.flag("enabled"));
  if (mode_changed || switch_changed) wake(call.app);
  return Json(nullptr);
}

CommandReply now_command(const CommandCall& call, const Args& args) {
  auto session = ostrel_account::load_slot_mode(call.app, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!session || !*session || (*session)->user.sub != args.text("expectedOwner")) {
    return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  wake(call.app);
  return Json(nullptr);
}

boost::asio::awaitable<CommandReply> saved_command(const CommandCall& call, const Args& args) {
  auto saved = co_await recent_interactions::saved_recent_interactions(call.app, args.text("expectedOwner"),
                                                                       args.text("source"), args.text("accessMode"));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return std::move(*saved);
}

boost::asio::awaitable<CommandReply> local_command(const CommandCall& call, const Args& args) {
  auto read = co_await recent_interactions::recent_local_interactions(call.app, args.text("expectedOwner"),
                                                                      args.text("source"), args.text("accessMode"));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(*read);
}

boost::asio::awaitable<CommandReply> control_command(const CommandCall& call, const Args& args) {
  auto done = co_await recent_interactions::control_recent_ingestion(call.app, args.text("expectedOwner"),
                                                                     args.text("source"), args.text("accessMode"),
                                                                     args.text("job"), args.flag("cancel"));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(*done);
}

}  // namespace

boost::asio::awaitable<std::expected<Json, std::string>> interaction_sync_status(app::AppHandle app,
                                                                                std::string expected_owner) {
  auto checked = co_await recent_interactions::check_owner(app, expected_owner);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  std::uint64_t generation = ostrel_account::account_generation(app);
  auto grant = ostrel_account::interaction_grant_ready(app, expected_owner);
  (void)instagram_dm_activity::ensure_restored(app, expected_owner);
  if (!grant) co_return std::unexpected(std::move(grant.error()));

  auto live = statuses_of(app.state<InteractionSyncState>(), expected_owner);
  Json sources = Json::object();
  for (auto source : kSources) {
    std::string key(source);
    bool enabled = sync_allowed(app, expected_owner, source);
    auto published = live.find(key);
    Json saved = nullptr;
    if (enabled || published != live.end()) {
      Json command{{"command", "interaction_sync_status"}, {"source", *source_name(source)}};
      auto reply = co_await local_store::request(app, generation, expected_owner, std::move(command));
      if (reply) saved = std::move(*reply);
    }
    Json entry{{"enabled", enabled}, {"live", published != live.end() ? published->second : Json(nullptr)},
               {"saved", std::move(saved)}};
    if (source == "instagram") co_await instagram_keys(entry, app, expected_owner);
    sources[key] = std::move(entry);
  }
  if (ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return Json{{"owner", expected_owner}, {"grant", *grant}, {"sources", std::move(sources)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("interaction_sync_status", app::AsyncBody(status_command));
  table.serve("interaction_sync_configure", app::SyncBody(configure_command));
  table.serve("interaction_sync_now", app::SyncBody(now_command));
  table.serve("saved_recent_interactions", app::AsyncBody(saved_command));
  table.serve("recent_local_interactions", app::AsyncBody(local_command));
  table.serve("control_recent_ingestion", app::AsyncBody(control_command));
}

}  // namespace ostrel::interaction_sync
