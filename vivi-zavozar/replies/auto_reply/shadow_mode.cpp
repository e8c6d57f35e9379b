// Shadow mode: for chosen iMessage conversations the desktop drafts what it
// would have answered, without sending, and records each try as a run the
// owner can review. A conversation in shadow mode, or once in it for the
// messages up to its blocked time, gets no live automatic reply.
#include <algorithm>
#include <string>

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/auto_reply_store.h"
#include "replies/auto_reply/face_links.h"
#include "replies/auto_reply/gates.h"
#include "replies/auto_reply/operations.h"
#include "replies/auto_reply/record_forms.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::int64_t kMaxShadowPeople = 500;
constexpr std::int64_t kMinMessageAge = 3600;
constexpr std::int64_t kMaxMessageAge = 2'592'000;
constexpr std::int64_t kRunsPerPersonPerDay = 3;
constexpr std::int64_t kMaxRunsPerDay = 10;
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kInterruptedRunSeconds = 600;
constexpr std::int64_t kRunWindowDays = 31;
constexpr std::int64_t kRunKeptSeconds = kRunWindowDays * 86'400;
constexpr std::int64_t kListedRuns = 100;
constexpr std::int64_t kMinVoice = 1, kMaxVoice = 5;
constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxReasonChars = 200;

struct Conversation {
  std::string person, thread, peer;
};

// `personId`, `threadId` and `peer` as texts of their forms.
Result<Conversation> conversation_args(const Json& args) {
  Conversation c;
  for (auto [key, out] : {std::pair{"personId", &c.person}, {"threadId", &c.thread}, {"peer", &c.peer}}) {
    auto value = text_arg(args, key);
    if (!value) return std::unexpected(value.error());
    *out = std::move(*value);
  }
  return c;
}

bool conversation_forms(const Conversation& c) {
  return reply_outbox::thread_id_form(c.thread) && reply_outbox::person_id_form(c.person) &&
         reply_outbox::conversation_peer(c.peer);
}

// The contact exists and the iMessage conversation with that key and handle is theirs.
Result<bool> shadow_linked(Replica& replica, const Conversation& c) {
  return exists(replica.db(),
                "SELECT EXISTS(SELECT 1 FROM contacts_current c JOIN reply_threads r ON r.person_id=c.id "
                "WHERE c.id=?1 AND r.thread_id=?2 AND r.peer=?3 AND r.source='imessage')",
                c.person, c.thread, c.peer);
}

// The run is still the live attempt of its conversation.
Result<bool> run_current(Replica& replica, std::string_view run_id) {
  auto stmt = prepare(replica.db(),
                      "SELECT r.thread_id FROM auto_reply_shadow_runs r JOIN auto_reply_shadow_people p "
                      "ON p.thread_id=r.thread_id AND p.person_id=r.person_id AND p.peer=r.peer "
                      "AND p.revision=r.revision AND p.enabled=1 "
                      "JOIN reply_threads t ON t.thread_id=r.thread_id AND t.person_id=r.person_id "
                      "AND t.peer=r.peer AND t.status='open' JOIN contacts_current c ON c.id=r.person_id "
                      "WHERE r.id=?1 AND r.state='claimed' AND NOT EXISTS(SELECT 1 FROM auto_reply_missions m "
                      "WHERE m.thread_id=r.thread_id AND m.state='active')",
                      run_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return row;
  auto face = face_links::managed_by_face(replica, stmt->column_text(0));
  if (!face) return std::unexpected(face.error());
  return !*face;
}

Result<std::string> run_id_arg(const Json& args) {
  auto id = text_arg(args, "id");
  if (!id || !item_id(*id)) return std::unexpected(Error::InvalidPage);
  return id;
}

Result<Json> refused(const char* reason = nullptr) {
  Json answer{{"claimed", false}};
  if (reason) answer["reason"] = reason;
  return answer;
}

// Whether a run may be claimed for the conversation now: nothing written
// either way.
Result<bool> claimable(Replica& replica, const Conversation& c, std::int64_t revision, std::int64_t received_at) {
  auto person = exists(replica.db(),
                       "SELECT EXISTS(SELECT 1 FROM auto_reply_shadow_people WHERE thread_id=?1 AND person_id=?2 "
                       "AND peer=?3 AND revision=?4 AND enabled=1)",
                       c.thread, c.person, c.peer, revision);
  if (!person || !*person) return person;
  auto mission = has_active_mission(replica, c.thread);
  if (!mission) return mission;
  auto open = exists(replica.db(),
                     "SELECT EXISTS(SELECT 1 FROM reply_threads WHERE thread_id=?1 AND status='open' AND "
                     "received_at<=?2)",
                     c.thread, received_at);
  if (!open) return open;
  if (!*open) return false;
  auto linked = shadow_linked(replica, c);
  if (!linked || !*linked) return linked;
  auto face = face_links::managed_by_face(replica, c.thread);
  if (!face) return std::unexpected(face.error());
  return !*face && !*mission;
}

Result<bool> within_daily_limits(Replica& replica, const Conversation& c, std::int64_t now) {
  auto settings = read_settings(replica);
  if (!settings) return std::unexpected(settings.error());
  auto theirs = single_int(replica.db(),
                           "SELECT count(*) FROM auto_reply_shadow_runs WHERE claimed_at>=?1 AND person_id=?2",
                           now - kDaySeconds, c.person);
  if (!theirs) return std::unexpected(theirs.error());
  auto all = single_int(replica.db(), "SELECT count(*) FROM auto_reply_shadow_runs WHERE claimed_at>=?1",
                        now - kDaySeconds);
  if (!all) return std::unexpected(all.error());
  return *theirs < kRunsPerPersonPerDay && *all < std::min(settings->daily_cap, kMaxRunsPerDay);
}

}  // namespace

Result<Json> shadow_person(Replica& replica, const Json& args, std::int64_t now) {
  auto c = conversation_args(args);
  if (!c) return std::unexpected(c.error());
  auto enabled = flag_arg(args, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  if (!conversation_forms(*c)) return std::unexpected(Error::InvalidPage);
  auto key = reply_outbox::reply_thread_id(replica, "imessage", c->peer);
  if (!key) return std::unexpected(key.error());
  if (*key != c->thread) return std::unexpected(Error::InvalidPage);
  auto name = line(arg(args, "name"), kMaxNameChars);
  if (!name) return std::unexpected(name.error());

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto existed = exists(replica.db(),
                        "SELECT EXISTS(SELECT 1 FROM auto_reply_shadow_people WHERE thread_id=?1 AND person_id=?2 "
                        "AND peer=?3)",
                        c->thread, c->person, c->peer);
  if (!existed) return std::unexpected(existed.error());
  if (*enabled) {
    auto linked = shadow_linked(replica, *c);
    if (!linked) return std::unexpected(linked.error());
    auto sending = exists(replica.db(),
                          "SELECT EXISTS(SELECT 1 FROM auto_reply_outbox WHERE person_id=?1 AND state='sending')",
                          c->person);
    if (!sending) return std::unexpected(sending.error());
    if (!*linked || *sending) return std::unexpected(Error::OperationConflict);
  } else if (!*existed) {
    return owned(replica, {{"cancelledIds", Json::array()}});
  }
  if (!*existed) {
    auto count = single_int(db, "SELECT count(*) FROM auto_reply_shadow_people");
    if (!count) return std::unexpected(count.error());
    if (*count >= kMaxShadowPeople) return std::unexpected(Error::InvalidPage);
  }
  Json cancelled = Json::array();
  if (*enabled) {
    auto held = prepare(db, "SELECT id FROM auto_reply_outbox WHERE person_id=?1 AND state='held'", c->person);
    if (!held) return std::unexpected(held.error());
    auto ids = read_rows(*held, [](const sqlite::Statement& row) -> Result<Json> { return row.column_text(0); });
    if (!ids) return std::unexpected(ids.error());
    cancelled = std::move(*ids);
  }
  if (auto r = execute(db,
                       "INSERT INTO auto_reply_shadow_people(thread_id,person_id,peer,name,enabled,revision,"
                       "blocked_through,updated_at) VALUES(?1,?2,?3,?4,?5,1,"
                       "coalesce((SELECT received_at FROM reply_threads WHERE thread_id=?1),0),?6) "
                       "ON CONFLICT(thread_id) DO UPDATE SET person_id=excluded.person_id,peer=excluded.peer,"
                       "name=excluded.name,enabled=excluded.enabled,revision=auto_reply_shadow_people.revision+1,"
                       "blocked_through=max(auto_reply_shadow_people.blocked_through,excluded.blocked_through),"
                       "updated_at=excluded.updated_at",
                       c->thread, c->person, c->peer, *name, *enabled ? 1 : 0, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db,
                       "UPDATE auto_reply_shadow_runs SET state='stale',text=NULL,decision=NULL,"
                       "reason='Shadow consent changed',finished_at=?2 WHERE thread_id=?1 AND state='claimed'",
                       c->thread, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (*enabled) {
    if (auto r = execute(db, "DELETE FROM auto_reply_people WHERE person_id=?1", c->person); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = execute(db,
                         "UPDATE auto_reply_outbox SET state='cancelled',reason='Shadow mode cannot send',"
                         "updated_at=?2 WHERE person_id=?1 AND state='held'",
                         c->person, now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return owned(replica, {{"cancelledIds", std::move(cancelled)}});
}

Result<Json> shadow_claim(Replica& replica, const Json& args, std::int64_t now) {
  auto id = run_id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto c = conversation_args(args);
  if (!c) return std::unexpected(c.error());
  auto revision = integer_arg(args, "revision");
  if (!revision) return std::unexpected(revision.error());
  auto received_at = timestamp_arg(args, "receivedAt");
  if (!received_at || now - *received_at < kMinMessageAge || now - *received_at > kMaxMessageAge) {
    return std::unexpected(Error::InvalidPage);
  }
  auto owner_out_at = integer_arg(args, "ownerOutAt");
  if (!owner_out_at || *owner_out_at >= *received_at || !conversation_forms(*c)) {
    return std::unexpected(Error::InvalidPage);
  }

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto may = claimable(replica, *c, *revision, *received_at);
  if (!may) return std::unexpected(may.error());
  if (!*may) return refused();
  auto within = within_daily_limits(replica, *c, now);
  if (!within) return std::unexpected(within.error());
  if (!*within) return refused("daily_cap");
  if (auto r = execute(db,
                       "INSERT OR IGNORE INTO auto_reply_shadow_runs(id,thread_id,person_id,peer,revision,"
                       "received_at,owner_out_at,state,claimed_at) VALUES(?1,?2,?3,?4,?5,?6,?7,'claimed',?8)",
                       *id, c->thread, c->person, c->peer, *revision, *received_at, *owner_out_at, now);
      !r) {
    return std::unexpected(r.error());
  }
  bool claimed = db.changes() == 1;
  if (claimed) {
    if (auto r = execute(db,
                         "UPDATE auto_reply_shadow_people SET blocked_through=max(blocked_through,?2) "
                         "WHERE thread_id=?1",
                         c->thread, *received_at);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"claimed", claimed}};
}

Result<Json> shadow_finish(Replica& replica, const Json& args, std::int64_t now) {
  auto id = run_id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto state = text_arg(args, "state");
  if (!state || (*state != "complete" && *state != "failed" && *state != "stale")) {
    return std::unexpected(Error::InvalidPage);
  }
  auto text_value = arg(args, "text");
  std::optional<std::string> text;
  if (!text_value.is_null()) {
    if (!text_value.is_string() || !valid_text(text_value.get_ref<const std::string&>())) {
      return std::unexpected(Error::InvalidPage);
    }
    text = text_value.get<std::string>();
  }
  auto reason = line(arg(args, "reason"), kMaxReasonChars);
  if (!reason) return std::unexpected(reason.error());
  auto decision_value = arg(args, "decision");
  std::optional<std::string> decision;
  if (decision_value == "hold" || decision_value == "would_send") decision = decision_value.get<std::string>();
  if (*state == "complete") {
    if (!text || !decision) return std::unexpected(Error::InvalidPage);
  } else {
    text.reset();
    decision.reset();
  }

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto current = run_current(replica, *id);
  if (!current) return std::unexpected(current.error());
  if (!*current) {
    *state = "stale";
    reason = std::string("Shadow consent or audience changed");
    text.reset();
    decision.reset();
  }
  if (auto r = execute(db,
                       "UPDATE auto_reply_shadow_runs SET state=?2,decision=?3,text=?4,reason=?5,finished_at=?6 "
                       "WHERE id=?1 AND state='claimed'",
                       *id, *state, decision, text, *reason, now);
      !r) {
    return std::unexpected(r.error());
  }
  bool recorded = db.changes() == 1;
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"recorded", recorded}};
}

Result<Json> shadow_current(Replica& replica, const Json& args, std::int64_t) {
  auto id = run_id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto current = run_current(replica, *id);
  if (!current) return std::unexpected(current.error());
  return Json{{"current", *current}};
}

Result<Json> shadow_feedback(Replica& replica, const Json& args, std::int64_t now) {
  auto id = run_id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto wrong_value = arg(args, "wrong");
  auto voice_value = arg(args, "voice");
  std::optional<std::int64_t> wrong, voice;
  if (!wrong_value.is_null()) {
    if (!wrong_value.is_boolean()) return std::unexpected(Error::InvalidPage);
    wrong = wrong_value.get<bool>() ? 1 : 0;
  }
  if (!voice_value.is_null()) {
    voice = json_integer(voice_value);
    if (!voice || *voice < kMinVoice || *voice > kMaxVoice) return std::unexpected(Error::InvalidPage);
  }
  if (!wrong && !voice) return std::unexpected(Error::InvalidPage);
  auto update = prepare(replica.db(),
                        "UPDATE auto_reply_shadow_runs SET wrong=?2,voice=?3,reviewed_at=?4 WHERE id=?1 "
                        "AND state='complete'");
  if (!update || !update->bind(1, std::string_view(*id)) || !update->bind(2, wrong) || !update->bind(3, voice) ||
      !update->bind(4, now) || !update->run()) {
    return std::unexpected(Error::Storage);
  }
  if (replica.db().changes() != 1) return std::unexpected(Error::OperationConflict);
  return owned(replica, {{"saved", true}});
}

Result<Json> shadow_snapshot(Replica& replica, std::int64_t now) {
  auto& db = replica.db();
  if (auto r = execute(db,
                       "UPDATE auto_reply_shadow_runs SET state='failed',reason='Interrupted shadow check; nothing "
                       "was sent',finished_at=?1 WHERE state='claimed' AND claimed_at<?2",
                       now, now - kInterruptedRunSeconds);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "DELETE FROM auto_reply_shadow_runs WHERE claimed_at<?1", now - kRunKeptSeconds); !r) {
    return std::unexpected(r.error());
  }
  auto people = prepare(db,
                        "SELECT thread_id,person_id,peer,name,enabled,revision,blocked_through "
                        "FROM auto_reply_shadow_people ORDER BY updated_at DESC");
  if (!people) return std::unexpected(people.error());
  auto people_rows = read_rows(*people, shadow_person_json);
  if (!people_rows) return people_rows;
  auto runs = prepare(db,
                      "SELECT r.id,r.thread_id,r.person_id,r.peer,p.name,r.state,r.decision,r.text,r.reason,"
                      "r.claimed_at,r.finished_at,r.wrong,r.voice FROM auto_reply_shadow_runs r "
                      "LEFT JOIN auto_reply_shadow_people p ON p.thread_id=r.thread_id "
                      "ORDER BY r.claimed_at DESC,r.rowid DESC LIMIT ?1",
                      kListedRuns);
  if (!runs) return std::unexpected(runs.error());
  auto run_rows = read_rows(*runs, shadow_run_json);
  if (!run_rows) return run_rows;
  auto totals = prepare(db,
                        "SELECT count(wrong),coalesce(sum(wrong),0),avg(voice),count(voice) "
                        "FROM auto_reply_shadow_runs WHERE reviewed_at IS NOT NULL");
  if (!totals) return std::unexpected(totals.error());
  auto row = step_row(*totals);
  if (!row || !*row) return std::unexpected(Error::Storage);
  return Json{{"people", std::move(*people_rows)},
              {"runs", std::move(*run_rows)},
              {"reviewed", totals->column_int64(0)},
              {"wrongDrafts", totals->column_int64(1)},
              {"voiceAverage", totals->is_null(2) ? Json(nullptr) : Json(totals->column_double(2))},
              {"voiceRated", totals->column_int64(3)},
              {"windowDays", kRunWindowDays}};
}

}  // namespace ostrel::worker::auto_reply
