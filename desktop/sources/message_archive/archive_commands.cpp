#include "desktop/sources/message_archive/archive_commands.h"

#include <functional>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/app/events.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/message_archive/engine.h"
#include "desktop/sources/messages/imessage_store.h"
#include "desktop/sources/messages/reader_services.h"
#include "desktop/sources/messages/whatsapp_store.h"

namespace ostrel::message_archive {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Driver> driver_of(const app::AppHandle& app) {
  auto& slot = app.state<MessageArchiveState>().driver;
  std::lock_guard guard(slot.lock);
  return slot.value && *slot.value ? *slot.value : unreachable_driver();
}

Json slot_value(app::Slot<Json>& slot) {
  std::lock_guard guard(slot.lock);
  return slot.value ? *slot.value : Json();
}

// The sources the owner let the archive read during this run, for the
// readers' archive entry, set as one change: a reader that looks while the
// list changes sees the old list or the new one, so a live helper the
// archive feeds is never stopped for a source that stays allowed.
void grant_sources(const app::AppHandle& app, const std::string& owner,
                   std::function<void(std::set<std::string>&)> change) {
  auto& state = app.state<MessageArchiveState>();
  std::lock_guard guard(state.grant.lock);
  Json grant = state.grant.value && (*state.grant.value)["owner"] == owner ? *state.grant.value
                                                                            : Json{{"owner", owner}, {"sources", Json::array()}};
  std::set<std::string> sources = grant["sources"].get<std::set<std::string>>();
  change(sources);
  grant["sources"] = sources;
  state.grant.value = grant;
  app.state<source_access::SourceAccess>().restore_archive(owner, {sources.begin(), sources.end()});
}

void allow(const app::AppHandle& app, const std::string& owner, const std::string& source, bool enabled) {
  grant_sources(app, owner, [&](std::set<std::string>& sources) {
    if (enabled) {
      sources.insert(source);
    } else {
      sources.erase(source);
    }
  });
}

// The archive status as the Settings blocks read it: the messages grant,
// what the account's archive said last, and per source (keyed by the
// interface's names) the worker's status row with whether the source may
// be read now and whether a pass is running.
asio::awaitable<CommandReply> status_reply(const app::AppHandle& app, std::uint64_t generation,
                                           const std::string& owner) {
  Json get = {{"command", "archive_settings"}, {"operation", "get"}, {"now", unix_seconds()}};
  auto settings = co_await local_store::request(app, generation, owner, std::move(get));
  if (!settings) co_return std::unexpected(settings.error());
  auto& state = app.state<MessageArchiveState>();
  auto& access = app.state<source_access::SourceAccess>();
  auto grant = ostrel_account::messages_grant_ready(app, owner);
  const bool running = state.running.load();
  Json sources = Json::object();
  if ((*settings)["sources"].is_array()) {
    for (Json row : (*settings)["sources"]) {
      const std::string name = interface_name(row.value("source", std::string()));
      const bool instagram = name == "instagram";
      const bool allowed = instagram ? access.instagram_inbox(owner) : name == "telegram" || access.readable(name);
      row["allowed"] = allowed;
      if (instagram) row["readable"] = allowed;
      row["live"] = {{"state", running && row.value("enabled", false) ? "running" : "idle"}, {"error", nullptr}};
      sources[name] = std::move(row);
    }
  }
  Json reply = {{"owner", owner}, {"grant", grant.value_or(false)}, {"sources", std::move(sources)}};
  Json server = slot_value(state.status);
  if (server.is_object()) reply["server"] = std::move(server);
  co_return reply;
}

asio::awaitable<CommandReply> configure(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  const std::string source = args.text("source");
  const bool enabled = args.flag("enabled");
  std::uint64_t generation = ostrel_account::account_generation(call.app);
  if (auto checked = co_await recent_interactions::check_owner(call.app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto name = archive_name(source);
  if (!name) co_return std::unexpected(std::string(kUnknownSourceText));
  Json change = {{"command", "archive_settings"}, {"source", *name}, {"operation", enabled ? "enable" : "disable"},
                 {"now", unix_seconds()}};
  auto changed = co_await local_store::request(call.app, generation, owner, std::move(change));
  if (!changed) co_return std::unexpected(changed.error());
  allow(call.app, owner, interface_name(*name), enabled);
  call.app.state<MessageArchiveState>().sync_now.exchange(true);
  Json event = {{"owner", owner}, {"source", interface_name(*name)}};
  call.app.emit(app::events::kMessageArchiveChanged, event);
  co_return co_await status_reply(call.app, generation, owner);
}

asio::awaitable<CommandReply> status(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  std::uint64_t generation = ostrel_account::account_generation(call.app);
  if (auto checked = co_await recent_interactions::check_owner(call.app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  co_return co_await status_reply(call.app, generation, owner);
}

asio::awaitable<CommandReply> sync_now(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  if (auto checked = co_await recent_interactions::check_owner(call.app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  call.app.state<MessageArchiveState>().sync_now.exchange(true);
  co_return Json();
}

Seams program_seams(const app::AppHandle& app, std::uint64_t generation, const std::string& owner) {
  Seams seams;
  seams.worker = [app, generation, owner](Json action) -> asio::awaitable<std::expected<Json, std::string>> {
    co_return co_await local_store::request(app, generation, owner, std::move(action));
  };
  seams.driver = driver_of(app);
  {
    auto& fetchers = app.state<MessageArchiveState>().fetchers;
    std::lock_guard guard(fetchers.lock);
    if (fetchers.value) seams.fetchers = *fetchers.value;
  }
  {
    auto& openers = app.state<MessageArchiveState>().openers;
    std::lock_guard guard(openers.lock);
    if (openers.value) seams.openers = *openers.value;
  }
  seams.now = unix_seconds;
  auto home = app.options().home;
  auto services = local_messages::program_services();
  seams.read = [app, owner, home, services](const std::string& source, const std::optional<std::string>& cursor,
                                            std::int64_t backfill, std::int64_t now)
      -> std::expected<message_archive_read::Batch, std::string> {
    fs::path database;
    if (source == "messages") {
      auto store = imessage_view::Store::local(home);
      if (!store) return std::unexpected(std::string(message_archive_read::kSourceUnavailable));
      database = store->database;
    } else {
      auto store = whatsapp_view::Store::local(home);
      if (!store) return std::unexpected(std::string(message_archive_read::kSourceUnavailable));
      database = store->chat_db;
    }
    auto root = message_archive_read::attachment_root(source, home);
    if (!root) return std::unexpected(root.error());
    message_archive_read::ReadContext context{app, services.get(), owner, home};
    return message_archive_read::guarded_read(context, source, database, *root, cursor, backfill, now);
  };
  seams.instagram = [app, owner](const std::optional<std::string>& cursor, std::int64_t since, std::int64_t now) {
    return read_instagram(app, owner, cursor, since, now);
  };
  seams.attachment_root = [home](const std::string& source) -> std::optional<fs::path> {
    auto root = message_archive_read::attachment_root(interface_name(source), home);
    return root ? std::optional<fs::path>(*root) : std::nullopt;
  };
  seams.changed = [app, owner](const std::string& source) {
    app.emit(app::events::kMessageArchiveChanged, {{"owner", owner}, {"source", interface_name(source)}});
  };
  return seams;
}

asio::awaitable<void> archive_task(app::AppHandle app) {
  auto& state = app.state<MessageArchiveState>();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<std::chrono::steady_clock::time_point> last;
  while (!state.stop.load()) {
    auto now = std::chrono::steady_clock::now();
    bool asked = state.sync_now.exchange(false);
    if (asked || !last || now - *last >= state.pass_interval) {
      co_await run_pass(app);
      last = std::chrono::steady_clock::now();
    }
    timer.expires_after(state.poll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("message_archive_configure", app::AsyncBody(configure));
  table.serve("message_archive_status", app::AsyncBody(status));
  table.serve("message_archive_sync_now", app::AsyncBody(sync_now));
}

void register_fetcher(const app::AppHandle& app, const std::string& kind, Fetcher fetcher) {
  auto& fetchers = app.state<MessageArchiveState>().fetchers;
  std::lock_guard guard(fetchers.lock);
  if (!fetchers.value) fetchers.value.emplace();
  (*fetchers.value)[kind] = std::move(fetcher);
}

void register_opener(const app::AppHandle& app, const std::string& source, MediaOpener opener) {
  auto& openers = app.state<MessageArchiveState>().openers;
  std::lock_guard guard(openers.lock);
  if (!openers.value) openers.value.emplace();
  (*openers.value)[source] = std::move(opener);
}

void spawn(const app::AppHandle& app) { app.runtime().spawn(archive_task(app)); }

asio::awaitable<void> run_pass(app::AppHandle app) {
  auto& state = app.state<MessageArchiveState>();
  std::uint64_t generation = ostrel_account::account_generation(app);
  auto identity = co_await ostrel_account::ostrel_account_status(app);
  if (!identity || !*identity || state.stop.load()) co_return;
  auto guard = co_await state.lock.lock();
  const std::string& owner = (*identity)->sub;
  // After a start the sources the owner switched on are known only to the
  // store: they are let read again from there, all at once, since a live
  // Telegram helper whose run saw the list empty for a moment would be
  // stopped as switched off.
  Json grant = slot_value(state.grant);
  if (!grant.is_object() || grant["owner"] != owner) {
    Json get = {{"command", "archive_settings"}, {"operation", "get"}, {"now", unix_seconds()}};
    auto settings = co_await local_store::request(app, generation, owner, std::move(get));
    if (settings && (*settings)["sources"].is_array()) {
      std::set<std::string> enabled;
      for (const auto& row : (*settings)["sources"]) {
        if (row.value("enabled", false)) enabled.insert(interface_name(row.value("source", std::string())));
      }
      grant_sources(app, owner, [&](std::set<std::string>& sources) { sources = std::move(enabled); });
    }
  }
  // The Instagram entry of this owner follows the account folder once the
  // archive's own settings are back.
  app.state<source_access::SourceAccess>().ensure_instagram_restored(app, owner);
  Seams seams = program_seams(app, generation, owner);
  Json server;
  state.running.store(true);
  co_await pass(seams, owner, server);
  state.running.store(false);
  std::lock_guard slot(state.status.lock);
  state.status.value = server;
}

}  // namespace ostrel::message_archive
