// The face activity log: the drafts the faces wrote, the owner's wrap-ups
// and reopenings, and the outcomes of messages made from face drafts;
// beside it the authority of each draft and the origin of each message.
#include <algorithm>

#include "protocol/field_access.h"
#include "replies/faces/face_rules.h"
#include "replies/faces/faces.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::faces {

namespace {

using json::Json;

constexpr std::size_t kMaxFacts = 3;
constexpr std::uint64_t kMeetingOptions = 6;
constexpr std::string_view kNeedsYouTopic = "Needs a personal answer";

constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS face_events(seq INTEGER PRIMARY KEY AUTOINCREMENT,event_id TEXT NOT NULL UNIQUE,"
    "face TEXT NOT NULL,thread_id TEXT NOT NULL,peer TEXT NOT NULL,kind TEXT NOT NULL,topics TEXT NOT NULL,"
    "at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS face_events_time ON face_events(at,seq);"
    "CREATE INDEX IF NOT EXISTS face_events_thread ON face_events(face,thread_id,seq);"
    "CREATE TABLE IF NOT EXISTS face_draft_authority(activity_id TEXT PRIMARY KEY REFERENCES face_events(event_id),"
    "revision INTEGER NOT NULL,turn_hash TEXT);"
    "CREATE TABLE IF NOT EXISTS face_message_origins(message_id TEXT PRIMARY KEY REFERENCES local_message_outbox(id),"
    "activity_id TEXT NOT NULL REFERENCES face_events(event_id));";

// Step 2 of `record`: everything that needs no face.
Result<void> check_draft_event(Replica& replica, const DraftEvent& d) {
  if (!draft_id_shape(d.id) || !face_name(d.face) || !thread_key(d.thread_id) || !peer_handle(d.peer) ||
      d.facts.size() > kMaxFacts || (d.decision != "answer" && d.decision != "needs_you") ||
      (d.decision == "answer" && d.facts.empty()) || (d.decision == "needs_you" && !d.facts.empty())) {
    return std::unexpected(Error::InvalidPage);
  }
  if (!d.turn_hash) {
    if (d.background) return std::unexpected(Error::InvalidPage);
    return {};
  }
  if (!thread_key(*d.turn_hash)) return std::unexpected(Error::InvalidPage);
  if (!d.background) return {};
  auto wrapped = face_turn_wrapped(replica, d.face, d.thread_id, *d.turn_hash);
  if (!wrapped) return std::unexpected(wrapped.error());
  if (*wrapped) return std::unexpected(Error::OperationConflict);
  return {};
}

std::string_view bio_label(std::string_view face) {
  if (face == "work") return "Current projects";
  if (face == "family") return "Family brief";
  if (face == "friends") return "Rough update";
  return "Public biography";
}

bool scope_on(const Json& context, const char* scope) {
  const auto& scopes = context.contains("scopes") ? context["scopes"] : Json();
  return scopes.is_object() && scopes.contains(scope) && scopes[scope].is_boolean() && scopes[scope].get<bool>();
}

// The label of a fact the desktop adds after the owner's FAQs.
std::optional<std::string> added_fact_label(std::string_view face, std::uint64_t extra, const Json& context) {
  if (face == "friends" && extra == 0) return "Greeting";
  if (face == "friends" && extra == 1) return "Light banter";
  if (face == "family" && extra == 0 && scope_on(context, "location")) return "City/country";
  if (face == "work" && extra < kMeetingOptions && scope_on(context, "availability")) return "Meeting options";
  return std::nullopt;
}

Result<std::vector<std::string>> topic_labels(const DraftEvent& d, const Json& context) {
  const auto& profile = context.contains("profile") ? context["profile"] : Json();
  if (!profile.is_object() || !profile.contains("faqs") || !profile["faqs"].is_array() || !profile.contains("links") ||
      !profile["links"].is_array()) {
    return std::unexpected(Error::Storage);
  }
  const auto& faqs = profile["faqs"];
  const auto links = profile["links"].size();
  std::vector<std::string> labels;
  auto add = [&](std::string label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  };
  for (const auto& fact : d.facts) {
    if (fact == "bio") {
      if (!profile.contains("bio") || !profile["bio"].is_string() || profile["bio"].get_ref<const std::string&>().empty()) {
        return std::unexpected(Error::InvalidPage);
      }
      add(std::string(bio_label(d.face)));
    } else if (auto link = fact_index(fact, "link_")) {
      if (*link >= links) return std::unexpected(Error::InvalidPage);
      add("Approved link");
    } else if (auto faq = fact_index(fact, "faq_")) {
      if (*faq < faqs.size()) {
        const auto& entry = faqs[*faq];
        if (!entry.is_object() || !entry.contains("question") || !entry["question"].is_string()) {
          return std::unexpected(Error::Storage);
        }
        add(entry["question"].get<std::string>());
      } else {
        auto label = added_fact_label(d.face, *faq - faqs.size(), context);
        if (!label) return std::unexpected(Error::InvalidPage);
        add(std::move(*label));
      }
    } else {
      return std::unexpected(Error::InvalidPage);
    }
  }
  if (d.decision == "needs_you") add(std::string(kNeedsYouTopic));
  return labels;
}

Result<Json> record(Replica& replica, const Json& args, std::int64_t now) {
  auto d = read_draft_event(args);
  if (!d) return std::unexpected(Error::InvalidPage);
  if (auto r = check_draft_event(replica, *d); !r) return std::unexpected(r.error());
  auto context = face_context(replica, d->face, d->revision, d->thread_id, d->peer);
  if (!context) return std::unexpected(context.error());
  auto labels = topic_labels(*d, *context);
  if (!labels) return std::unexpected(labels.error());
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (!d->background && d->turn_hash) {
    if (auto r = execute(db, "DELETE FROM face_wrapped_turns WHERE face=?1 AND thread_id=?2", d->face, d->thread_id); !r) {
      return std::unexpected(r.error());
    }
  }
  const char* kind = d->decision == "answer" ? "review" : "needs_you";
  if (auto r = face_event(replica, d->id, d->face, d->thread_id, d->peer, kind, *labels, now); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "INSERT INTO face_draft_authority(activity_id,revision,turn_hash) VALUES(?1,?2,?3)", d->id,
                       d->revision, d->turn_hash);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"owner", replica.owner()}, {"recorded", true}};
}

Result<std::optional<std::string>> first_text(sqlite::Database& db, std::string_view sql, std::string_view face,
                                              std::string_view thread) {
  auto stmt = prepare(db, sql, face, thread);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

// Cancels the conversation's prepared messages made under a face review.
Result<void> cancel_prepared(sqlite::Database& db, std::string_view face, std::string_view thread) {
  if (face == kPublic) {
    return execute(db,
                   "UPDATE local_message_outbox SET state='cancelled' WHERE state='prepared' AND id IN "
                   "(SELECT message_id FROM public_face_reviews WHERE thread_id=?1)",
                   thread);
  }
  return execute(db,
                 "UPDATE local_message_outbox SET state='cancelled' WHERE state='prepared' AND id IN "
                 "(SELECT message_id FROM clone_face_reviews WHERE face=?1 AND thread_id=?2)",
                 face, thread);
}

Result<Json> wrap(Replica& replica, const Json& args, std::int64_t now) {
  auto face = fields::member_or_null(args, "face");
  auto thread = fields::member_or_null(args, "threadId");
  auto wrapped = fields::member_or_null(args, "wrapped");
  if (!face.is_string() || !face_name(face.get_ref<const std::string&>()) || !thread.is_string() ||
      !thread_key(thread.get_ref<const std::string&>()) || !wrapped.is_boolean()) {
    return std::unexpected(Error::InvalidPage);
  }
  const auto& face_text = face.get_ref<const std::string&>();
  const auto& thread_text = thread.get_ref<const std::string&>();
  auto& db = replica.db();
  auto peer = first_text(db, "SELECT peer FROM face_events WHERE face=?1 AND thread_id=?2 ORDER BY seq DESC LIMIT 1",
                         face_text, thread_text);
  if (!peer) return std::unexpected(peer.error());
  if (!*peer) return std::unexpected(Error::OperationConflict);
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto fresh = prepare(db, "SELECT lower(hex(randomblob(16)))");
  if (!fresh) return std::unexpected(fresh.error());
  if (auto row = step_row(*fresh); !row || !*row) return std::unexpected(Error::Storage);
  const auto id = fresh->column_text(0);
  if (auto r = face_event(replica, id, face_text, thread_text, **peer, wrapped.get<bool>() ? "wrapped" : "reopened", {},
                          now);
      !r) {
    return std::unexpected(r.error());
  }
  if (wrapped.get<bool>()) {
    auto turn = first_text(db,
                           "SELECT d.turn_hash FROM face_events e JOIN face_draft_authority d ON d.activity_id=e.event_id "
                           "WHERE e.face=?1 AND e.thread_id=?2 AND d.turn_hash IS NOT NULL ORDER BY e.seq DESC LIMIT 1",
                           face_text, thread_text);
    if (!turn) return std::unexpected(turn.error());
    if (!*turn) {
      turn = first_text(db, "SELECT turn_hash FROM face_review_queue WHERE face=?1 AND thread_id=?2", face_text,
                        thread_text);
      if (!turn) return std::unexpected(turn.error());
    }
    if (*turn) {
      if (auto r = execute(db,
                           "INSERT INTO face_wrapped_turns(face,thread_id,turn_hash) VALUES(?1,?2,?3) "
                           "ON CONFLICT(face,thread_id) DO UPDATE SET turn_hash=excluded.turn_hash",
                           face_text, thread_text, **turn);
          !r) {
        return std::unexpected(r.error());
      }
    }
    if (auto r = cancel_prepared(db, face_text, thread_text); !r) return std::unexpected(r.error());
  } else if (auto r = execute(db, "DELETE FROM face_wrapped_turns WHERE face=?1 AND thread_id=?2", face_text, thread_text);
             !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"owner", replica.owner()}, {"wrapped", wrapped.get<bool>()}};
}

}  // namespace

Result<Json> face_activity(Replica& replica, std::string_view operation, const Json& args, std::int64_t now) {
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  if (operation == "record") return record(replica, args, now);
  if (operation == "wrap") return wrap(replica, args, now);
  if (operation == "digest") return face_digest(replica, args, now);
  return std::unexpected(Error::InvalidPage);
}

Result<void> face_event(Replica& replica, std::string_view event_id, std::string_view face, std::string_view thread_id,
                        std::string_view peer, std::string_view kind, const std::vector<std::string>& topics,
                        std::int64_t at) {
  return execute(replica.db(),
                 "INSERT INTO face_events(event_id,face,thread_id,peer,kind,topics,at) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                 event_id, face, thread_id, peer, kind, topics_text(Json(topics)), at);
}

Result<void> bind_face_activity(Replica& replica, std::string_view message_id, const ReviewRow& review) {
  if (review.activity.is_null()) return {};
  if (!review.activity.is_string()) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  if (auto r = execute(db,
                       "INSERT INTO face_message_origins(message_id,activity_id) "
                       "SELECT ?1,e.event_id FROM face_events e JOIN face_draft_authority d ON d.activity_id=e.event_id "
                       "WHERE e.event_id=?2 AND e.kind='review' AND e.face=?3 AND e.thread_id=?4 AND e.peer=?5 "
                       "AND d.revision=?6 AND NOT EXISTS(SELECT 1 FROM face_wrapped_turns w WHERE w.face=e.face "
                       "AND w.thread_id=e.thread_id AND w.turn_hash=d.turn_hash)",
                       message_id, review.activity.get_ref<const std::string&>(), review.face, review.thread_id,
                       review.peer, review.revision);
      !r) {
    return r;
  }
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  return {};
}

Result<void> face_message_event(Replica& replica, std::string_view message_id, std::string_view outcome,
                                std::int64_t at) {
  auto& db = replica.db();
  auto stmt = prepare(db,
                      "SELECT 'public',thread_id,peer FROM public_face_reviews WHERE message_id=?1 UNION ALL "
                      "SELECT face,thread_id,peer FROM clone_face_reviews WHERE message_id=?1 LIMIT 1",
                      message_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (outcome == "attempted") {
    if (auto r = execute(db,
                         "DELETE FROM face_review_queue WHERE activity_id IN "
                         "(SELECT activity_id FROM face_message_origins WHERE message_id=?1)",
                         message_id);
        !r) {
      return r;
    }
  }
  if (!*row) return {};
  std::string event_id = "message:";
  event_id.append(message_id).append(":").append(outcome);
  return face_event(replica, event_id, stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), outcome, {}, at);
}

Result<void> initialize_face_activity(Replica& replica) {
  if (!create_schema(replica, kTables)) return std::unexpected(Error::Storage);
  return add_missing_column(replica, "face_draft_authority", "turn_hash", "TEXT");
}

}  // namespace ostrel::worker::faces
