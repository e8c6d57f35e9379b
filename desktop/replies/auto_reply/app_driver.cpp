#include "desktop/replies/auto_reply/app_driver.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "core/uuid.h"
#include "desktop/account/message_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/sources/interaction_sync/scheduling.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/message_actions/confirmation.h"
#include "desktop/replies/message_actions/conversation_signals.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/replies/reply_drafts/prompt.h"
#include "desktop/replies/reply_drafts/second_check.h"
#include "desktop/shell/notify.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

constexpr char kChangedConsent[] = "The automatic reply changed or lost consent. Review the conversation again.";
constexpr char kReplyUnavailable[] = "Automatic reply unavailable";
constexpr std::size_t kThreadMessages = 20;

std::mutex seams_lock;
AppSeams& seams() {
  static AppSeams s;
  return s;
}
AppSeams current_seams() {
  std::lock_guard guard(seams_lock);
  return seams();
}

std::int64_t unix_now() { return local_clock().now; }

Result<void> no_result() { return Result<void>{}; }

}  // namespace

void set_seams(AppSeams s) {
  std::lock_guard guard(seams_lock);
  seams() = std::move(s);
}

void remember(AutoReplyState& state, const std::string& key) {
  std::lock_guard guard(state.failures_lock);
  if (state.failures.size() > kMaxFailureKeys) state.failures.clear();
  state.failures.insert(key);
}

AppDriver::AppDriver(app::AppHandle app, std::string owner, std::string runtime, std::optional<std::string> model,
                     std::optional<std::string> local_endpoint, std::uint64_t generation)
    : app_(std::move(app)),
      owner_(std::move(owner)),
      runtime_(std::move(runtime)),
      model_(model && !model->empty() ? std::move(model) : std::nullopt),
      local_endpoint_(std::move(local_endpoint)),
      generation_(generation) {}

awaitable<Result<Json>> AppDriver::store(std::string operation, Json args) {
  Json action{{"command", "auto_reply"}, {"operation", std::move(operation)}, {"args", std::move(args)}, {"now", unix_now()}};
  co_return co_await local_store::request(app_, generation_, owner_, std::move(action));
}

awaitable<Result<std::vector<Owed>>> AppDriver::owed() {
  std::vector<Owed> out;
  if (!messages_readable(app_)) co_return out;
  const std::int64_t now = unix_now();
  Json action{{"command", "reply_list"}, {"now", now}};
  auto list = co_await local_store::request(app_, generation_, owner_, std::move(action));
  if (!list) co_return std::unexpected(std::move(list.error()));
  const Json* items = nullptr;
  if (list->is_object()) {
    if (auto it = list->find("items"); it != list->end() && it->is_array()) items = &*it;
  }
  if (items == nullptr) co_return out;
  for (const Json& element : *items) {
    if (!element.is_object()) continue;
    const auto source = element.find("source");
    if (source == element.end() || !source->is_string() || source->get<std::string>() != "imessage") continue;
    if (auto o = owed_from(element, now)) out.push_back(std::move(*o));
  }
  co_return out;
}

awaitable<Result<void>> AppDriver::save_draft(std::string peer, Draft draft) {
  Json args{{"source", "imessage"},
            {"peer", std::move(peer)},
            {"text", draft.text},
            {"summary", draft.summary.empty() ? Json() : Json(draft.summary)},
            {"origin", draft.extra ? Json(*draft.extra) : Json()}};
  Json action{{"command", "assistance"}, {"operation", "save"}, {"args", std::move(args)}, {"now", unix_now()}};
  auto saved = co_await local_store::request(app_, generation_, owner_, std::move(action));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (saved->is_object()) {
    const auto queued = saved->find("queued");
    if (queued != saved->end() && queued->is_boolean() && queued->get<bool>()) interaction_sync::wake(app_);
  }
  co_return no_result();
}

awaitable<Result<Times>> AppDriver::times(std::string peer) {
  auto s = current_seams();
  if (s.times) co_return co_await s.times(*this, std::move(peer));
  auto owner = co_await ostrel_account::owner_generation(app_, owner_);
  if (!owner) co_return std::unexpected(std::move(owner.error()));
  auto read = co_await message_actions::latest_times(app_, generation_, std::move(peer), times_reader_);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return Times{read->person, read->owner};
}

awaitable<Result<PeerTimes>> AppDriver::times_of(std::vector<std::string> peers) {
  if (current_seams().times) co_return co_await AutoDriver::times_of(std::move(peers));
  auto owner = co_await ostrel_account::owner_generation(app_, owner_);
  if (!owner) co_return std::unexpected(std::move(owner.error()));
  auto read = co_await message_actions::latest_times_of(app_, generation_, std::move(peers), times_reader_);
  if (!read) co_return std::unexpected(std::move(read.error()));
  PeerTimes out;
  for (const auto& [peer, t] : *read) out.emplace(peer, Times{t.person, t.owner});
  co_return out;
}

awaitable<Result<std::string>> AppDriver::activity(std::string peer) {
  auto s = current_seams();
  if (s.activity) co_return co_await s.activity(*this, std::move(peer));
  auto owner = co_await ostrel_account::owner_generation(app_, owner_);
  if (!owner) co_return std::unexpected(std::move(owner.error()));
  co_return co_await message_actions::activity_token(app_, generation_, std::move(peer));
}

awaitable<Result<std::vector<Message>>> AppDriver::messages(std::string peer) {
  auto s = current_seams();
  if (s.messages) co_return co_await s.messages(*this, std::move(peer));
  auto lines = co_await message_actions::draft_thread(app_, owner_, "messages", std::move(peer), kThreadMessages);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  std::vector<Message> out;
  out.reserve(lines->size());
  for (auto& line : *lines) out.push_back(Message{std::move(line.text), line.at, line.sent});
  co_return out;
}

awaitable<Result<ModelReply>> AppDriver::check(std::string prompt) {
  auto s = current_seams();
  if (s.check) co_return co_await s.check(*this, std::move(prompt));
  co_return co_await reply_drafts::auto_reply_check(app_, owner_, generation_, runtime_, model_, local_endpoint_,
                                                    std::move(prompt));
}

awaitable<std::string> AppDriver::send(Item item) {
  auto s = current_seams();
  const std::string id = item.id;
  if (s.prepare) {
    auto prepared = co_await s.prepare(*this, std::move(item));
    if (!prepared) co_return std::string("not_started");
  } else {
    message_actions::PrepareRequest request{app_, owner_, "messages", item.peer, item.text, item.id, std::nullopt};
    auto prepared = co_await message_actions::prepare_message_bound(std::move(request));
    if (!prepared) co_return std::string("not_started");
  }
  Result<Json> answer;
  if (s.confirm) {
    answer = co_await s.confirm(*this, id);
  } else {
    answer = co_await message_actions::confirm(app_, owner_, id, true);
  }
  if (answer) {
    const auto state = answer->is_object() ? answer->find("state") : answer->end();
    if (answer->is_object() && state != answer->end() && state->is_string()) co_return state->get<std::string>();
    co_return std::string("unknown");
  }
  // The confirmation failed: a record never claimed for sending was not sent.
  Json action{{"command", "message_record"}, {"id", id}};
  auto record = co_await local_store::request(app_, generation_, owner_, std::move(action));
  if (record && record->is_object()) {
    const auto state = record->find("state");
    if (state != record->end() && state->is_string() && state->get<std::string>() == "prepared") {
      co_return std::string("not_started");
    }
  }
  co_return std::string("unknown");
}

std::vector<Message> AppDriver::bound(std::vector<Message> messages) {
  auto s = current_seams();
  return s.bound ? s.bound(std::move(messages)) : reply_drafts::bound(std::move(messages));
}

bool AppDriver::failed_before(const std::string& key) {
  auto& state = app_.state<AutoReplyState>();
  std::lock_guard guard(state.failures_lock);
  return state.failures.contains(key);
}

void AppDriver::remember_failure(const std::string& key) { remember(app_.state<AutoReplyState>(), key); }

Clock AppDriver::countdown_clock() { return local_clock(); }

bool AppDriver::can_read() {
  return ostrel_account::account_generation(app_) == generation_ && messages_readable(app_);
}

bool AppDriver::can_send() {
  return ostrel_account::account_generation(app_) == generation_ && messages_sendable(app_);
}

bool AppDriver::paused() { return auto_reply::paused(app_); }

bool AppDriver::confirmation_busy() {
  auto& lock = app_.state<message_actions::MessageState>().confirm_permit;
  if (!lock.try_lock()) return true;
  app::AsyncLock::Guard release(&lock);
  return false;
}

void AppDriver::notify(const std::string& item, const NotificationText& text, bool needs_owner) {
  (void)notify::show_auto_reply(item, text.title, text.body, needs_owner);
}

void AppDriver::withdraw(const std::string& item) { notify::withdraw(item); }

Result<std::string> AppDriver::new_id() {
  auto id = uuid::random();
  if (!id) return std::unexpected(std::move(id.error()));
  return uuid::hyphenated(*id);
}

void attach() {
  message_actions::set_auto_reply_hooks(message_actions::AutoReplyHooks{
      [](app::AppHandle app, std::string owner, std::string id, std::uint64_t generation) {
        return validate_dispatch(std::move(app), std::move(owner), generation, std::move(id));
      },
      [](const app::AppHandle& app) { return paused(app); }});
}

awaitable<Result<bool>> validate_dispatch(app::AppHandle app, std::string owner, std::uint64_t generation,
                                          std::string id) {
  Json action{{"command", "auto_reply"}, {"operation", "record"}, {"args", {{"id", id}, {"now", unix_now()}}},
              {"now", unix_now()}};
  auto record = co_await local_store::request(app, generation, owner, std::move(action));
  if (!record) co_return std::unexpected(std::move(record.error()));
  const auto it = record->is_object() ? record->find("item") : record->end();
  if (!record->is_object() || it == record->end() || it->is_null()) co_return false;
  const auto item = Item::from(*it);
  if (!item) co_return std::unexpected(std::string(kReplyUnavailable));
  AppDriver driver(app, owner, "", std::nullopt, std::nullopt, generation);
  if (item->state != "sending") co_return std::unexpected(std::string(kChangedConsent));
  auto consent = co_await driver.authorized(item->person_id, item->thread_id, item->peer);
  if (!consent) co_return std::unexpected(std::move(consent.error()));
  if (!*consent) co_return std::unexpected(std::string(kChangedConsent));
  if (!co_await same_frame(driver, *item)) co_return std::unexpected(std::string(kChangedConsent));
  co_return true;
}

}  // namespace ostrel::auto_reply
