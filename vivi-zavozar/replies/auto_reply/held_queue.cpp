// The queue of automatic replies: drafted replies go in held (to be sent
// when due) or handed to the owner; a due held reply is claimed for sending
// once every gate and cap still allows it, and finished with the outcome.
#include <algorithm>
#include <optional>
#include <tuple>

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/auto_reply_store.h"
#include "replies/auto_reply/face_links.h"
#include "replies/auto_reply/gates.h"
#include "replies/auto_reply/operations.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxReasonChars = 200;
constexpr std::int64_t kMaxRescheduleSeconds = 172'800;

struct Draft {
  std::string id, thread, person, peer, text, state;
  std::optional<std::string> name, reason;
  std::int64_t received_at = 0, owner_out_at = 0, due_at = 0;
};

Result<Draft> read_draft(const Json& args) {
  Draft d;
  for (auto [key, out] : {std::pair{"id", &d.id}, {"threadId", &d.thread}, {"personId", &d.person},
                          {"peer", &d.peer}, {"text", &d.text}, {"state", &d.state}}) {
    auto value = text_arg(args, key);
    if (!value) return std::unexpected(value.error());
    *out = std::move(*value);
  }
  auto name = line(arg(args, "name"), kMaxNameChars);
  if (!name) return std::unexpected(name.error());
  auto reason = line(arg(args, "reason"), kMaxReasonChars);
  if (!reason) return std::unexpected(reason.error());
  auto received_at = timestamp_arg(args, "receivedAt");
  if (!received_at) return std::unexpected(received_at.error());
  auto owner_out_at = integer_arg(args, "ownerOutAt");
  if (!owner_out_at || *owner_out_at < 0 || *owner_out_at >= *received_at) return std::unexpected(Error::InvalidPage);
  auto due_at = timestamp_arg(args, "dueAt");
  if (!due_at) return std::unexpected(due_at.error());
  if (!item_id(d.id) || !reply_outbox::thread_id_form(d.thread) || !reply_outbox::person_id_form(d.person) ||
      !reply_outbox::conversation_peer(d.peer) || !valid_text(d.text) ||
      (d.state != "held" && d.state != "needs_you")) {
    return std::unexpected(Error::InvalidPage);
  }
  d.name = std::move(*name);
  d.reason = std::move(*reason);
  d.received_at = *received_at;
  d.owner_out_at = *owner_out_at;
  d.due_at = *due_at;
  return d;
}

// The gates a held reply must pass to be queued, in order.
Result<void> held_gates(Replica& replica, const Draft& d, const AutoReplySettings& settings, std::int64_t now) {
  auto shadow = shadow_blocks_live(replica, d.person, d.thread, d.received_at);
  if (!shadow) return std::unexpected(shadow.error());
  if (*shadow) return std::unexpected(Error::OperationConflict);
  auto face = face_links::managed_by_face(replica, d.thread);
  if (!face) return std::unexpected(face.error());
  if (*face || !settings.enabled) return std::unexpected(Error::OperationConflict);
  auto allowed = auto_reply_allowed(replica, d.person);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed || d.due_at <= now) return std::unexpected(Error::OperationConflict);
  return {};
}

// A mission reply must answer the active mission of its conversation.
Result<void> mission_matches(Replica& replica, const Draft& d, const std::string& mission_id) {
  if (!item_id(mission_id) || d.state != "needs_you") return std::unexpected(Error::OperationConflict);
  auto found = single_int(replica.db(),
                          "SELECT EXISTS(SELECT 1 FROM auto_reply_missions WHERE id=?1 AND state='active' "
                          "AND thread_id=?2 AND person_id=?3 AND peer=?4)",
                          mission_id, d.thread, d.person, d.peer);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(Error::OperationConflict);
  return {};
}

// The message is already handled, or the conversation waits for the owner.
Result<bool> already_handled(Replica& replica, const Draft& d) {
  return exists(replica.db(), "SELECT EXISTS(SELECT 1 FROM auto_reply_turns WHERE thread_id=?1 AND "
                          "(handled_through>=?2 OR needs_owner_out_at IS NOT NULL))", d.thread, d.received_at);
}

Result<Json> item_answer(Replica& replica, const char* flag, bool value, const std::string& id) {
  auto item = auto_reply_row(replica, id);
  if (!item) return std::unexpected(item.error());
  return owned(replica, {{flag, value}, {"item", std::move(*item)}});
}

Result<std::string> id_arg(const Json& args) {
  auto id = text_arg(args, "id");
  if (!id || !item_id(*id)) return std::unexpected(Error::InvalidPage);
  return id;
}

// One conditional update of a held item, answered with `changed` and the item.
template <typename... Args>
Result<Json> change_held(Replica& replica, const std::string& id, std::string_view sql, const Args&... args) {
  if (auto r = execute(replica.db(), sql, id, args...); !r) return std::unexpected(r.error());
  return item_answer(replica, "changed", replica.db().changes() == 1, id);
}

Json claim_refusal(Replica& replica, const Json& item, const char* reason) {
  return owned(replica, {{"claimed", false}, {"reason", reason}, {"item", item}});
}

// The first reason a held item may not be sent now, or nothing.
Result<const char*> claim_obstacle(Replica& replica, const Json& item, std::int64_t now) {
  const auto& person = item["personId"].get_ref<const std::string&>();
  const auto& thread = item["threadId"].get_ref<const std::string&>();
  if (item["state"] != "held") return "not_held";
  auto shadow = shadow_blocks_live(replica, person, thread, item["receivedAt"].get<std::int64_t>());
  if (!shadow) return std::unexpected(shadow.error());
  if (*shadow) return "shadow_mode";
  auto face = face_links::managed_by_face(replica, thread);
  if (!face) return std::unexpected(face.error());
  if (*face) return "managed_by_face";
  auto waiting = waiting_for_owner(replica, thread);
  if (!waiting) return std::unexpected(waiting.error());
  if (*waiting) return "needs_owner";
  auto settings = read_settings(replica);
  if (!settings) return std::unexpected(settings.error());
  if (!settings->enabled) return "off";
  auto allowed = auto_reply_allowed(replica, person);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed) return "off";
  if (item["dueAt"].get<std::int64_t>() > now) return "not_due";
  auto all = auto_reply_claimed_since(replica, now - kCapWindowSeconds);
  if (!all) return std::unexpected(all.error());
  if (*all >= settings->daily_cap) return "daily_cap";
  auto theirs = auto_reply_claimed_since(replica, now - kCapWindowSeconds, person);
  if (!theirs) return std::unexpected(theirs.error());
  if (*theirs >= kPersonCap) return "person_cap";
  return nullptr;
}

// `id`, `state` among `states` and an optional one-line `reason`.
template <std::size_t N>
Result<std::tuple<std::string, std::string, std::optional<std::string>>> outcome_args(
    const Json& args, const std::string_view (&states)[N]) {
  auto id = text_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  auto state = text_arg(args, "state");
  if (!state) return std::unexpected(state.error());
  auto reason = line(arg(args, "reason"), kMaxReasonChars);
  if (!reason) return std::unexpected(reason.error());
  if (!item_id(*id) || std::find(std::begin(states), std::end(states), *state) == std::end(states)) {
    return std::unexpected(Error::InvalidPage);
  }
  return std::tuple{std::move(*id), std::move(*state), std::move(*reason)};
}

// Moves the item from state `from` to its final `state` in one
// transaction, handing its conversation to the owner with `hands_off`;
// true when the item was in `from`. Nothing is kept otherwise.
Result<bool> close_item(Replica& replica, const std::string& id, std::string_view from, const std::string& state,
                        const std::optional<std::string>& reason, std::int64_t now, bool hands_off) {
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db,
                       "UPDATE auto_reply_outbox SET state=?2,reason=?3,updated_at=?4,"
                       "sent_at=CASE WHEN ?2='sent' THEN ?4 ELSE sent_at END WHERE id=?1 AND state=?5",
                       id, state, reason, now, from);
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return false;
  if (hands_off) {
    if (auto r = remember_handoff(replica, id); !r) return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace

Result<Json> enqueue(Replica& replica, const Json& args, std::int64_t now) {
  auto draft = read_draft(args);
  if (!draft) return std::unexpected(draft.error());
  const Draft& d = *draft;
  bool held = d.state == "held";
  auto settings = read_settings(replica);
  if (!settings) return std::unexpected(settings.error());
  if (held) {
    if (auto r = held_gates(replica, d, *settings, now); !r) return std::unexpected(r.error());
  }
  auto hash_value = arg(args, "contextHash");
  std::optional<std::string> hash;
  if (!hash_value.is_null()) {
    if (!hash_value.is_string() || !context_hash(hash_value.get_ref<const std::string&>())) {
      return std::unexpected(Error::InvalidPage);
    }
    hash = hash_value.get<std::string>();
  }
  // A draft vouched for by its context must carry the signature setting it
  // was written under.
  if (held && hash) {
    auto signature = arg(args, "signature");
    if (!signature.is_boolean() || signature.get<bool>() != settings->signature) {
      return std::unexpected(Error::OperationConflict);
    }
  }
  auto mission = arg(args, "missionId");
  bool mission_reply = mission.is_string();
  if (mission_reply) {
    if (auto r = mission_matches(replica, d, mission.get<std::string>()); !r) return std::unexpected(r.error());
  } else {
    auto handled = already_handled(replica, d);
    if (!handled) return std::unexpected(handled.error());
    if (*handled) return item_answer(replica, "inserted", false, d.id);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db,
                       "INSERT OR IGNORE INTO auto_reply_outbox(id,thread_id,person_id,name,peer,received_at,"
                       "owner_out_at,text,state,reason,due_at,created_at,updated_at,context_hash) "
                       "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?12,?13)",
                       d.id, d.thread, d.person, d.name, d.peer, d.received_at, d.owner_out_at, d.text, d.state,
                       d.reason, d.due_at, now, hash);
      !r) {
    return std::unexpected(r.error());
  }
  bool inserted = db.changes() == 1;
  if (inserted && !mission_reply) {
    if (auto r = remember_auto_turn(replica, d.thread, d.received_at, d.owner_out_at, !held); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return item_answer(replica, "inserted", inserted, d.id);
}

Result<Json> claim(Replica& replica, const Json& args, std::int64_t now) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto item = auto_reply_row(replica, *id);
  if (!item) return std::unexpected(item.error());
  if (item->is_null()) return std::unexpected(Error::InvalidPage);
  auto obstacle = claim_obstacle(replica, *item, now);
  if (!obstacle) return std::unexpected(obstacle.error());
  if (*obstacle) return claim_refusal(replica, *item, *obstacle);
  if (auto r = execute(replica.db(),
                       "UPDATE auto_reply_outbox SET state='sending',claimed_at=?2,updated_at=?2 "
                       "WHERE id=?1 AND state='held'",
                       *id, now);
      !r) {
    return std::unexpected(r.error());
  }
  bool claimed = replica.db().changes() == 1;
  auto answer = item_answer(replica, "claimed", claimed, *id);
  if (answer) (*answer)["reason"] = claimed ? Json(nullptr) : Json("not_held");
  return answer;
}

Result<Json> finish(Replica& replica, const Json& args, std::int64_t now) {
  static constexpr std::string_view kStates[] = {"sent", "failed", "unknown"};
  auto given = outcome_args(args, kStates);
  if (!given) return std::unexpected(given.error());
  auto& [id, state, reason] = *given;
  auto changed = close_item(replica, id, "sending", state, reason, now, state == "unknown");
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(Error::OperationConflict);
  return item_answer(replica, "changed", true, id);
}

Result<Json> resolve(Replica& replica, const Json& args, std::int64_t now) {
  static constexpr std::string_view kStates[] = {"cancelled", "needs_you", "superseded"};
  auto given = outcome_args(args, kStates);
  if (!given) return std::unexpected(given.error());
  auto& [id, state, reason] = *given;
  auto changed = close_item(replica, id, "held", state, reason, now, state == "needs_you");
  if (!changed) return std::unexpected(changed.error());
  return item_answer(replica, "changed", *changed, id);
}

Result<Json> edit(Replica& replica, const Json& args, std::int64_t now) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto text = text_arg(args, "text");
  if (!text || !valid_text(*text)) return std::unexpected(Error::InvalidPage);
  return change_held(replica, *id,
                     "UPDATE auto_reply_outbox SET text=?2,edited=1,updated_at=?3 WHERE id=?1 AND state='held'",
                     *text, now);
}

Result<Json> send_now(Replica& replica, const Json& args, std::int64_t now) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  return change_held(replica, *id,
                     "UPDATE auto_reply_outbox SET due_at=?2,forced=1,updated_at=?2 WHERE id=?1 AND state='held'",
                     now);
}

Result<Json> reschedule(Replica& replica, const Json& args, std::int64_t now) {
  auto id = text_arg(args, "id");
  if (!id) return std::unexpected(id.error());
  auto due_at = timestamp_arg(args, "dueAt");
  if (!due_at || *due_at <= now || *due_at > now + kMaxRescheduleSeconds || !item_id(*id)) {
    return std::unexpected(Error::InvalidPage);
  }
  return change_held(replica, *id,
                     "UPDATE auto_reply_outbox SET due_at=?2,updated_at=?3 WHERE id=?1 AND state='held' AND forced=0",
                     *due_at, now);
}

Result<Json> record(Replica& replica, const Json& args, std::int64_t) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto item = auto_reply_row(replica, *id);
  if (!item) return std::unexpected(item.error());
  return owned(replica, {{"item", std::move(*item)}});
}

}  // namespace ostrel::worker::auto_reply
