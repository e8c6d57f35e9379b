#include "desktop/replies/auto_reply/engine.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/replies/auto_reply/screen.h"

namespace ostrel::auto_reply {
namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kManagedReason[] = "This conversation uses a reviewed clone face";
constexpr char kWaitingReason[] = "This conversation is waiting for your reviewed reply";
constexpr char kTimesReason[] = "Ostrel could not check the conversation, so it did not send";
constexpr char kRepliedReason[] = "You replied yourself, so Ostrel did not send this";
constexpr char kSupersededReason[] = "They sent a new message, so Ostrel will draft again";
constexpr char kChangedReason[] = "The conversation changed or this countdown needs a fresh review";
constexpr char kPersonCapReason[] = "Ostrel already auto-replied to this person 3 times today";
constexpr char kDailyCapReason[] = "The daily auto-reply limit was reached";
constexpr char kOffReason[] = "This auto-reply could not be sent";
constexpr char kNotSentReason[] = "Not sent. Sending iMessages is not available on Linux.";
constexpr char kUnknownReason[] = "Outcome unknown. Check Messages before sending again.";

bool has(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_true(const Json& result, const char* key) {
  if (!result.is_object()) return false;
  const auto it = result.find(key);
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

bool item_for(const Snapshot& s, const std::string& thread, std::int64_t received) {
  return std::any_of(s.items.begin(), s.items.end(),
                     [&](const Item& i) { return i.thread_id == thread && i.received_at == received; });
}

bool blocked(const Snapshot& s, const std::string& thread, std::int64_t received) {
  return std::any_of(s.shadow.people.begin(), s.shadow.people.end(), [&](const shadow::Scope& scope) {
    return scope.thread_id == thread && scope.blocked_through >= received;
  });
}

std::optional<Item> stored_item(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  const auto it = result.find("item");
  if (it == result.end()) return std::nullopt;
  return Item::from(*it);
}

// Resolves one held item through the worker and withdraws its notification.
awaitable<Result<void>> resolve(AutoDriver& driver, const Item& item, std::string state, std::string reason,
                                TickReport& report) {
  Json args{{"id", item.id}, {"state", state}, {"reason", reason}};
  auto done = co_await driver.store("resolve", std::move(args));
  if (!done) co_return std::unexpected(std::move(done.error()));
  driver.withdraw(item.id);
  ++report.resolved;
  co_return Result<void>{};
}

std::pair<std::string, Json> finish_of(const std::string& outcome) {
  if (outcome == "submitted") return {"sent", Json()};
  if (outcome == "not_started" || outcome == "cancelled") return {"failed", kNotSentReason};
  return {"unknown", kUnknownReason};
}

// The held-item pass: every held reply is left, moved, ended or (at most
// one per tick) claimed and sent.
awaitable<Result<void>> held_pass(AutoDriver& driver, const Snapshot& s, TickReport& report, std::int64_t now,
                                  std::int64_t minute) {
  bool attempted = false;
  for (const Item& item : s.items) {
    if (item.state != "held") continue;
    std::optional<std::pair<std::string, std::string>> end;
    if (has(s.managed_threads, item.thread_id)) {
      end = {"cancelled", kManagedReason};
    } else if (s.mission_for(item.thread_id) != nullptr) {
      end = {"cancelled", kWaitingReason};
    } else if (const Turn* turn = s.turn_for(item.thread_id); turn && turn->needs_owner_out_at) {
      end = {"cancelled", kWaitingReason};
    }
    if (end) {
      auto r = co_await resolve(driver, item, end->first, end->second, report);
      if (!r) co_return r;
      continue;
    }
    const Due due = check_due(item, s.settings, s.allowed(item.person_id), driver.paused(), driver.can_send(), now,
                              minute);
    if (std::holds_alternative<NotDue>(due)) continue;
    if (const auto* moved = std::get_if<Reschedule>(&due)) {
      Json args{{"id", item.id}, {"dueAt", moved->due_at}};
      auto r = co_await driver.store("reschedule", std::move(args));
      if (!r) co_return std::unexpected(std::move(r.error()));
      continue;
    }
    if (const auto* ended = std::get_if<Resolve>(&due)) {
      auto r = co_await resolve(driver, item, ended->state, ended->reason, report);
      if (!r) co_return r;
      continue;
    }
    // Send.
    if (attempted) continue;
    auto times = co_await driver.times(item.peer);
    std::optional<std::pair<std::string, std::string>> refuse;
    if (!times) {
      refuse = {"needs_you", kTimesReason};
    } else if (times->last_out > item.owner_out_at) {
      refuse = {"cancelled", kRepliedReason};
    } else if (times->last_in > item.received_at) {
      refuse = {"superseded", kSupersededReason};
    } else if (!co_await same_frame(driver, item)) {
      refuse = {"needs_you", kChangedReason};
    }
    if (refuse) {
      auto r = co_await resolve(driver, item, refuse->first, refuse->second, report);
      if (!r) co_return r;
      continue;
    }
    // A pause or another confirmation under way keeps the item held for
    // the next tick instead of spending the claim on a send that cannot run.
    if (driver.paused() || driver.confirmation_busy()) continue;
    Json claim_args{{"id", item.id}};
    auto claim = co_await driver.store("claim", std::move(claim_args));
    if (!claim) co_return std::unexpected(std::move(claim.error()));
    if (is_true(*claim, "claimed")) {
      const std::string outcome = co_await driver.send(item);
      attempted = true;
      auto [state, reason] = finish_of(outcome);
      Json finish{{"id", item.id}, {"state", state}, {"reason", reason}};
      auto fin = co_await driver.store("finish", std::move(finish));
      if (!fin) co_return std::unexpected(std::move(fin.error()));
      driver.withdraw(item.id);
      if (state == "sent") {
        ++report.sent;
      } else {
        ++report.resolved;
      }
      continue;
    }
    const auto why = claim->is_object() ? claim->find("reason") : claim->end();
    if (!claim->is_object() || why == claim->end() || !why->is_string()) continue;
    const std::string text = why->get<std::string>();
    const char* reason = text == "person_cap" ? kPersonCapReason
                         : text == "daily_cap" ? kDailyCapReason
                         : text == "off"       ? kOffReason
                                               : nullptr;
    if (reason == nullptr) continue;
    auto r = co_await resolve(driver, item, "needs_you", reason, report);
    if (!r) co_return r;
  }
  co_return Result<void>{};
}

// The drafting pass: at most one owed conversation becomes a new item.
awaitable<Result<void>> drafting_pass(AutoDriver& driver, const Snapshot& s, TickReport& report, std::int64_t now) {
  const Limits& limits = driver.limits();
  auto owed = co_await driver.owed();
  if (!owed) co_return std::unexpected(std::move(owed.error()));
  auto considered = [&](const Owed& o) {
    return candidate(o, s) && s.person_sent(o.person_id, now) < limits.person_cap;
  };
  // One read of every considered conversation's times; a conversation whose
  // times could not be read is passed over, as is every one after access
  // changed.
  std::vector<std::string> peers;
  for (const Owed& o : *owed) {
    if (considered(o)) peers.push_back(o.peer);
  }
  if (peers.empty()) co_return Result<void>{};
  auto read = co_await driver.times_of(std::move(peers));
  if (!read) co_return Result<void>{};
  for (const Owed& o : *owed) {
    if (!considered(o)) continue;
    if (!driver.can_read()) co_return Result<void>{};
    const auto found = read->find(o.peer);
    if (found == read->end()) continue;
    const Times* times = &found->second;
    const Turn* turn = s.turn_for(o.thread_id);
    if (turn && turn->needs_owner_received_at && turn->needs_owner_out_at) {
      if (times->last_out <= *turn->needs_owner_out_at) continue;
      Json release{{"threadId", o.thread_id},
                   {"receivedAt", *turn->needs_owner_received_at},
                   {"ownerOutAt", *turn->needs_owner_out_at},
                   {"observedOwnerOutAt", times->last_out}};
      auto released = co_await driver.store("release_handoff", std::move(release));
      if (!released) co_return std::unexpected(std::move(released.error()));
      if (!is_true(*released, "cleared")) continue;
    }
    if (turn && turn->handled_through >= times->last_in) continue;
    if (times->last_out >= times->last_in) continue;
    const std::int64_t age = now - times->last_in;
    if (age < limits.min_age || age > limits.max_age) continue;
    if (item_for(s, o.thread_id, times->last_in)) continue;
    if (blocked(s, o.thread_id, times->last_in)) continue;
    const std::string key = o.thread_id + ":" + std::to_string(times->last_in);
    if (driver.failed_before(key)) continue;
    auto consent = co_await driver.authorized(o.person_id, o.thread_id, o.peer);
    if (!consent || !*consent) continue;

    // The one conversation of this tick.
    auto frame = co_await draft_frame(driver, o.peer);
    if (!frame) co_return Result<void>{};
    report.drafted = true;
    auto draft = co_await driver.draft_with_origin(o.peer, o.person_id, frame->messages, true);
    if (!draft) {
      if (draft.error().find(kAlreadyWriting) == std::string::npos) driver.remember_failure(key);
      co_return Result<void>{};
    }
    if (driver.paused() || !driver.can_read()) co_return Result<void>{};
    consent = co_await driver.authorized(o.person_id, o.thread_id, o.peer);
    if (!consent || !*consent) co_return Result<void>{};
    std::vector<std::string> reasons = screen(*draft, frame->messages);
    std::optional<std::string> note;
    if (reasons.empty()) {
      auto v = co_await second_check(driver, limits.second_check, draft->text, frame->messages);
      reasons = std::move(v.reasons);
      note = std::move(v.note);
    }
    if (driver.paused() || !driver.can_read()) co_return Result<void>{};
    consent = co_await driver.authorized(o.person_id, o.thread_id, o.peer);
    if (!consent || !*consent) co_return Result<void>{};
    auto again = co_await draft_frame(driver, o.peer);
    if (!again || again->hash != frame->hash) co_return Result<void>{};

    const bool passed = reasons.empty();
    const Clock fresh = driver.countdown_clock();
    const std::int64_t due = passed ? due_at(fresh.now, fresh.minute, s.settings) : fresh.now + 60;
    auto id = driver.new_id();
    if (!id) co_return std::unexpected(std::move(id.error()));
    Json args{{"id", *id},
              {"threadId", o.thread_id},
              {"personId", o.person_id},
              {"name", o.name},
              {"peer", o.peer},
              {"receivedAt", times->last_in},
              {"ownerOutAt", times->last_out},
              {"text", passed ? with_signature(draft->text, s.settings.signature) : draft->text},
              {"state", passed ? "held" : "needs_you"},
              {"reason", passed ? Json() : Json(hold_reason(reasons, note))},
              {"dueAt", due},
              {"contextHash", frame->hash},
              {"signature", s.settings.signature}};
    auto stored = co_await driver.store("enqueue", std::move(args));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!is_true(*stored, "inserted")) co_return Result<void>{};
    (void)co_await driver.save_draft(o.peer, *draft);
    if (passed) {
      ++report.held;
    } else {
      ++report.needs_you;
    }
    if (auto item = stored_item(*stored)) {
      if (passed) {
        driver.notify(item->id, countdown_text(o.name, due, fresh.now), false);
      } else {
        driver.notify(item->id, needs_you_text(o.name, reasons), true);
      }
    }
    co_return Result<void>{};
  }
  co_return Result<void>{};
}

}  // namespace

Json TickReport::json(const std::string& owner) const {
  return Json{{"owner", owner},         {"sent", sent},         {"held", held}, {"needsYou", needs_you},
              {"resolved", resolved}, {"drafted", drafted}, {"shadowed", shadowed}};
}

awaitable<Result<PeerTimes>> AutoDriver::times_of(std::vector<std::string> peers) {
  PeerTimes out;
  for (std::string& peer : peers) {
    if (out.contains(peer)) continue;
    auto t = co_await times(peer);
    if (t) out.emplace(std::move(peer), *t);
  }
  co_return out;
}

awaitable<Result<bool>> AutoDriver::authorized(std::string person_id, std::string thread_id, std::string peer) {
  Json args{{"personId", person_id}, {"threadId", thread_id}, {"peer", peer}};
  auto r = co_await store("authority", std::move(args));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return is_true(*r, "allowed");
}

awaitable<Result<Frame>> draft_frame(AutoDriver& driver, std::string peer) {
  if (driver.paused() || !driver.can_read()) co_return std::unexpected(std::string(kPausedOrAccess));
  auto before = co_await driver.activity(peer);
  if (!before) co_return std::unexpected(std::move(before.error()));
  auto list = co_await driver.messages(peer);
  if (!list) co_return std::unexpected(std::move(list.error()));
  *list = driver.bound(std::move(*list));
  auto after = co_await driver.activity(peer);
  if (!after) co_return std::unexpected(std::move(after.error()));
  if (*before != *after) co_return std::unexpected(std::string(kConversationChanged));
  Frame frame;
  frame.messages = std::move(*list);
  frame.hash = frame_hash(*before, frame.messages);
  co_return frame;
}

awaitable<bool> same_frame(AutoDriver& driver, const Item& item) {
  if (!item.context_hash) co_return false;
  auto frame = co_await draft_frame(driver, item.peer);
  co_return frame && frame->hash == *item.context_hash;
}

awaitable<auto_reply_check::Verdict> second_check(AutoDriver& driver, std::chrono::milliseconds limit,
                                                  std::string draft_text, std::vector<Message> messages) {
  using namespace asio::experimental::awaitable_operators;
  const std::string text = auto_reply_check::prompt(draft_text, messages);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (driver.check(text) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (raced.index() == 0) co_return auto_reply_check::verdict(std::get<0>(raced));
  co_return auto_reply_check::verdict(std::unexpected(std::string(auto_reply_check::kTimedOut)));
}

awaitable<Result<TickReport>> tick_with(AutoDriver& driver, std::int64_t now, std::int64_t minute) {
  TickReport report;
  auto state = co_await driver.store("state", Json::object());
  if (!state) co_return std::unexpected(std::move(state.error()));
  const auto snapshot = Snapshot::from(*state);
  if (!snapshot) co_return std::unexpected(std::string(kSettingsUnavailable));
  const Snapshot& s = *snapshot;

  if (auto held = co_await held_pass(driver, s, report, now, minute); !held) {
    co_return std::unexpected(std::move(held.error()));
  }
  if (driver.paused()) co_return report;
  auto mission = co_await mission_step(driver, s, report, now);
  if (!mission) co_return std::unexpected(std::move(mission.error()));
  if (*mission) co_return report;
  auto shadowed = co_await shadow::step(driver, s, report, now, minute);
  if (!shadowed) co_return std::unexpected(std::move(shadowed.error()));
  if (*shadowed) co_return report;
  if (s.settings.enabled && !s.people.empty() && s.sent24h < s.settings.daily_cap) {
    if (auto drafted = co_await drafting_pass(driver, s, report, now); !drafted) {
      co_return std::unexpected(std::move(drafted.error()));
    }
  }
  co_return report;
}

}  // namespace ostrel::auto_reply
