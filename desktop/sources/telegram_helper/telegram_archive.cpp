#include "desktop/sources/telegram_helper/telegram_archive.h"

#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_commands.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;
using json::Json;

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_upsert_with_peer(const Json& row) {
  auto kind = row.find("kind");
  auto peer = row.find("peer");
  return kind != row.end() && *kind == "upsert" && peer != row.end() && peer->is_string();
}

asio::awaitable<void> feed_task(app::AppHandle app, std::shared_ptr<channel::Receiver<Delivery>> receiver) {
  TelegramArchive sink(app);
  ArchiveFeed feed(std::move(*receiver), sink, app.state<TelegramHelperState>().timings.feed);
  co_await feed.run();
}

}  // namespace

std::optional<Json> contact_query(const std::string& peer, const Live& live) {
  if (!peer.starts_with(kPeerPrefix)) return std::nullopt;
  const std::string id = peer.substr(std::string_view(kPeerPrefix).size());
  if (!valid_user_id(id)) return std::nullopt;
  auto found = live.peers.find(id);
  if (found == live.peers.end()) return std::nullopt;
  const Json& known = found->second;
  auto text_or_null = [&](const char* key) {
    auto value = known.find(key);
    return value != known.end() && value->is_string() ? *value : Json(nullptr);
  };
  auto name = known.find("name");
  return Json{{"name", name != known.end() && name->is_string() ? *name : Json("")},
              {"peer", peer},
              {"phone", text_or_null("phone")},
              {"username", text_or_null("username")}};
}

bool TelegramArchive::allowed(const std::string& owner_key) {
  auto& state = app_.state<TelegramHelperState>();
  return state.gate->load() && state.slot.mode_of(owner_key) == helper_supervisor::Mode::Start &&
         app_.state<source_access::SourceAccess>().archive_allowed(owner_key, "telegram");
}

asio::awaitable<CommitOutcome> TelegramArchive::commit(const Batch& batch) {
  const Delivery& first = batch.first();
  const std::uint64_t generation = ostrel_account::account_generation(app_);
  auto status = co_await ostrel_account::ostrel_account_status(app_);
  if (!status || !*status || (*status)->sub != first.owner_key ||
      ostrel_account::account_generation(app_) != generation) {
    co_return CommitOutcome::Skipped;
  }
  if (!allowed(first.owner_key)) co_return CommitOutcome::Skipped;

  Json rows = batch.rows;
  std::set<std::string> peers;
  for (const auto& row : rows) {
    if (is_upsert_with_peer(row)) peers.insert(row["peer"].get<std::string>());
  }
  if (!peers.empty()) {
    std::vector<Json> queries;
    {
      auto& state = app_.state<TelegramHelperState>();
      std::lock_guard guard(state.live_lock);
      for (const auto& peer : peers) {
        if (auto query = contact_query(peer, state.live)) queries.push_back(std::move(*query));
      }
    }
    auto matches = co_await contact_matches(app_, first.owner_key, generation, std::move(queries));
    for (auto& row : rows) {
      if (!is_upsert_with_peer(row)) continue;
      auto match = matches.find(row["peer"].get<std::string>());
      if (match == matches.end() || !match->second.is_object()) continue;
      const Json& found = match->second;
      auto people = found.find("people");
      if (found.value("status", Json()) != "matched" || people == found.end() || !people->is_array() ||
          people->empty() || !(*people)[0].is_object()) {
        continue;
      }
      auto id = (*people)[0].find("id");
      if (id != (*people)[0].end() && id->is_string()) row["personId"] = *id;
    }
  }

  Json action{{"command", "archive_enqueue_events"}, {"source", "telegram"}, {"account", first.account},
              {"run", first.run},                    {"seq", batch.seq},     {"messages", std::move(rows)},
              {"now", unix_seconds()}};
  auto reply = co_await local_store::request_named(app_, generation, first.owner_key, std::move(action));
  if (!reply) {
    const auto& failure = reply.error();
    if (failure.worker_error == "OperationConflict" ||
        failure.text.find("OperationConflict") != std::string::npos) {
      co_return CommitOutcome::NotReady;
    }
    if (failure.fault == local_store::StoreFault::AccountChanged ||
        failure.text == ostrel_account::kAccountChangedText) {
      co_return CommitOutcome::Skipped;
    }
    co_return CommitOutcome::Failed;
  }
  if (reply->is_object() && reply->value("accepted", Json()) == true) {
    nudge();
    co_return CommitOutcome::Accepted;
  }
  if (reply->is_object() && reply->value("reason", Json()) == "queue_full") co_return CommitOutcome::QueueFull;
  co_return CommitOutcome::Failed;
}

void TelegramArchive::nudge() {
  auto now = std::chrono::steady_clock::now();
  if (nudged_ && now - *nudged_ <= kArchiveNudgeEvery) return;
  nudged_ = now;
  app_.state<message_archive::MessageArchiveState>().sync_now.exchange(true);
}

void TelegramArchive::stop(const std::string& owner_key, const std::string& reason) {
  auto& state = app_.state<TelegramHelperState>();
  if (!state.slot.mode_of(owner_key)) return;
  {
    std::lock_guard guard(state.label_lock);
    state.stop_reason = reason;
  }
  shutdown(app_);
  set_label(app_, reason);
  emit_changed(app_);
}

asio::awaitable<void> TelegramArchive::wait(helper_supervisor::Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

std::optional<channel::Receiver<Delivery>> take_deliveries(const app::AppHandle& app) {
  auto& slot = app.state<TelegramHelperState>().receiver_slot;
  std::lock_guard guard(slot.lock);
  if (!slot.value) return std::nullopt;
  std::optional<channel::Receiver<Delivery>> taken(std::move(*slot.value));
  slot.value.reset();
  return taken;
}

void spawn_feed(const app::AppHandle& app, channel::Receiver<Delivery> receiver) {
  app.runtime().spawn(feed_task(app, std::make_shared<channel::Receiver<Delivery>>(std::move(receiver))));
}

}  // namespace ostrel::telegram_helper
