// The clone faces `work`, `friends` and `family`: one profile row each, one
// audience shared by the three (a thread belongs to one face at most), and
// the review rows of the messages prepared in their names.
#include <array>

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

constexpr std::array<std::string_view, 3> kCloneFaces = {"work", "friends", "family"};

constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS clone_face_profiles(face TEXT PRIMARY KEY CHECK(face IN('work','friends','family')),"
    "revision INTEGER NOT NULL DEFAULT 0,enabled INTEGER NOT NULL DEFAULT 0,profile TEXT NOT NULL,scopes TEXT NOT NULL,"
    "disclosure INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS clone_face_audience(thread_id TEXT PRIMARY KEY,"
    "face TEXT NOT NULL REFERENCES clone_face_profiles(face),peer TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS clone_face_reviews(message_id TEXT PRIMARY KEY REFERENCES local_message_outbox(id),"
    "face TEXT NOT NULL,revision INTEGER NOT NULL,thread_id TEXT NOT NULL,peer TEXT NOT NULL,"
    "context_hash TEXT NOT NULL DEFAULT '');";

// The review row: a prepared Messages message to the audience peer, the
// face on at the named revision, the thread in this face's audience, and no
// review of either kind yet.
constexpr std::string_view kInsertReview =
    "INSERT INTO clone_face_reviews(message_id,face,revision,thread_id,peer,context_hash) "
    "SELECT o.id,p.face,p.revision,a.thread_id,a.peer,?6 FROM local_message_outbox o,clone_face_profiles p,"
    "clone_face_audience a WHERE o.id=?1 AND o.state='prepared' AND o.source='messages' "
    "AND json_extract(o.draft,'$.peer')=a.peer AND p.face=?5 AND p.enabled=1 AND p.revision=?2 "
    "AND a.face=p.face AND a.thread_id=?3 AND a.peer=?4 "
    "AND NOT EXISTS(SELECT 1 FROM clone_face_reviews r WHERE r.message_id=o.id) "
    "AND NOT EXISTS(SELECT 1 FROM public_face_reviews u WHERE u.message_id=o.id)";

Result<bool> listed(Replica& replica, std::string_view face, const Audience& entry) {
  auto found = single_int(replica.db(),
                          "SELECT count(*) FROM clone_face_audience WHERE face=?1 AND thread_id=?2 AND peer=?3", face,
                          entry.thread_id, entry.peer);
  if (!found) return std::unexpected(found.error());
  return *found > 0;
}

// The checks `context` and `prepare_review` open with.
Result<Audience> served_entry(Replica& replica, std::string_view face, const Json& args, const Json& state) {
  auto entry = audience_argument(args);
  if (!entry) return std::unexpected(entry.error());
  auto in_audience = listed(replica, face, *entry);
  if (!in_audience) return std::unexpected(in_audience.error());
  if (!entry->allowed || !state["enabled"].get<bool>() || !*in_audience) return std::unexpected(Error::OperationConflict);
  return std::move(*entry);
}

// One guarded update of the face row, then the new state.
Result<Json> update_row(Replica& replica, std::string_view face, std::int64_t revision, const std::string& profile,
                        const std::string& scopes, bool enabled, bool disclosure) {
  auto& db = replica.db();
  if (auto r = execute(db,
                       "UPDATE clone_face_profiles SET profile=?3,scopes=?4,enabled=?5,disclosure=?6,revision=revision+1 "
                       "WHERE face=?1 AND revision=?2",
                       face, revision, profile, scopes, std::int64_t{enabled}, std::int64_t{disclosure});
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  return clone_face_state(replica, face);
}

Result<Json> settings_change(Replica& replica, std::string_view face, std::string_view operation, const Json& args,
                             const Json& state, std::int64_t revision) {
  std::string profile = json::dump(state["profile"]);
  if (operation == "profile") {
    auto text = profile_text(fields::member_or_null(args, "profile"));
    if (!text) return std::unexpected(text.error());
    profile = std::move(*text);
  }
  auto scopes = scopes_text(face, operation == "scopes" ? fields::member_or_null(args, "scopes") : state["scopes"]);
  if (!scopes) return std::unexpected(scopes.error());
  bool enabled = state["enabled"].get<bool>();
  bool disclosure = state["disclosure"].get<bool>();
  if (operation == "enabled") {
    auto value = fields::member_or_null(args, "enabled");
    if (!value.is_boolean()) return std::unexpected(Error::InvalidPage);
    enabled = value.get<bool>();
  }
  if (operation == "disclosure") {
    auto choice = disclosure_choice(args);
    if (!choice) return std::unexpected(choice.error());
    disclosure = *choice;
  }
  return update_row(replica, face, revision, profile, *scopes, enabled, disclosure);
}

Result<Json> audience_change(Replica& replica, std::string_view face, const Json& args, std::int64_t revision) {
  auto entry = audience_argument(args);
  if (!entry) return std::unexpected(entry.error());
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (entry->allowed) {
    auto others = single_int(db, "SELECT count(*) FROM clone_face_audience WHERE face=?1 AND thread_id<>?2", face,
                             entry->thread_id);
    if (!others) return std::unexpected(others.error());
    if (*others >= static_cast<std::int64_t>(kMaxAudience)) return std::unexpected(Error::InvalidPage);
    // The work face leaves reply missions running.
    if (auto r = cancel_automatic(db, entry->thread_id, face != "work"); !r) return std::unexpected(r.error());
    if (auto r = execute(db,
                         "INSERT INTO clone_face_audience(thread_id,face,peer) VALUES(?1,?2,?3) "
                         "ON CONFLICT(thread_id) DO UPDATE SET face=excluded.face,peer=excluded.peer",
                         entry->thread_id, face, entry->peer);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = execute(db, "DELETE FROM public_face_audience WHERE thread_id=?1", entry->thread_id); !r) {
      return std::unexpected(r.error());
    }
    if (db.changes() > 0) {
      if (auto r = execute(db, "UPDATE public_face_profile SET revision=revision+1 WHERE id=1"); !r) {
        return std::unexpected(r.error());
      }
    }
  } else if (auto r = execute(db, "DELETE FROM clone_face_audience WHERE thread_id=?1 AND face=?2", entry->thread_id, face);
             !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "UPDATE clone_face_profiles SET revision=revision+1 WHERE face=?1 AND revision=?2", face,
                       revision);
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return clone_face_state(replica, face);
}

Result<Json> context(Replica& replica, std::string_view face, const Json& args, const Json& state,
                     std::int64_t revision) {
  auto entry = served_entry(replica, face, args, state);
  if (!entry) return std::unexpected(entry.error());
  return Json{{"owner", replica.owner()},       {"face", face},         {"revision", revision},
              {"profile", state["profile"]},    {"scopes", state["scopes"]}, {"disclosure", state["disclosure"]},
              {"threadId", entry->thread_id},   {"peer", entry->peer},  {"reviewRequired", true}};
}

Result<Json> prepare_clone(Replica& replica, std::string_view face, const Json& args, const Json& state,
                           std::int64_t revision) {
  auto entry = served_entry(replica, face, args, state);
  if (!entry) return std::unexpected(entry.error());
  auto hash = fields::member_or_null(args, "contextHash");
  if (!hash.is_string() || !thread_key(hash.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  ReviewRow review{std::string(face), entry->thread_id, entry->peer, revision,
                   fields::member_or_null(args, "activityId")};
  return prepare_review(replica, fields::member_or_null(args, "draft"), review, kInsertReview,
                        hash.get_ref<const std::string&>());
}

}  // namespace

Result<Json> clone_face_state(Replica& replica, std::string_view face) {
  auto& db = replica.db();
  auto row = prepare(db, "SELECT revision,enabled,profile,scopes,disclosure FROM clone_face_profiles WHERE face=?1", face);
  if (!row) return std::unexpected(row.error());
  auto found = step_row(*row);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(Error::Storage);
  auto profile = decode(row->column_text(2));
  if (!profile) return std::unexpected(profile.error());
  if (auto checked = profile_text(*profile); !checked) return std::unexpected(checked.error());
  auto scopes = decode(row->column_text(3));
  if (!scopes) return std::unexpected(scopes.error());
  if (auto checked = scopes_text(face, *scopes); !checked) return std::unexpected(checked.error());
  Json state{{"owner", replica.owner()},
             {"face", face},
             {"revision", row->column_int64(0)},
             {"enabled", row->column_int64(1) != 0},
             {"profile", std::move(*profile)},
             {"scopes", std::move(*scopes)},
             {"disclosure", row->column_int64(4) != 0},
             {"reviewRequired", true}};
  auto audience = prepare(db, "SELECT thread_id,peer FROM clone_face_audience WHERE face=?1 ORDER BY thread_id", face);
  if (!audience) return std::unexpected(audience.error());
  auto entries = audience_entries(*audience);
  if (!entries) return std::unexpected(entries.error());
  state["audience"] = std::move(*entries);
  return state;
}

Result<Json> clone_face(Replica& replica, std::string_view face, std::string_view operation, const Json& args) {
  if (!clone_face_name(face)) return std::unexpected(Error::InvalidPage);
  auto state = clone_face_state(replica, face);
  if (!state) return std::unexpected(state.error());
  if (operation == "state") return std::move(*state);
  auto revision = revision_argument(args);
  if (!revision) return std::unexpected(revision.error());
  if ((*state)["revision"].get<std::int64_t>() != *revision) return std::unexpected(Error::OperationConflict);
  if (operation == "profile" || operation == "scopes" || operation == "enabled" || operation == "disclosure") {
    return settings_change(replica, face, operation, args, *state, *revision);
  }
  if (operation == "audience") return audience_change(replica, face, args, *revision);
  if (operation == "context") return context(replica, face, args, *state, *revision);
  if (operation == "prepare_review") return prepare_clone(replica, face, args, *state, *revision);
  return std::unexpected(Error::InvalidPage);
}

Result<void> initialize_clone_faces(Replica& replica) {
  if (!create_schema(replica, kTables)) return std::unexpected(Error::Storage);
  auto& db = replica.db();
  if (auto r = add_missing_column(replica, "clone_face_reviews", "context_hash", "TEXT NOT NULL DEFAULT ''"); !r) return r;
  if (auto r = add_missing_column(replica, "clone_face_profiles", "disclosure", "INTEGER NOT NULL DEFAULT 1"); !r) return r;
  // The table's check admits only these faces, each once: when it holds as
  // many rows, every face is there and the start stays a reader.
  auto held = single_int(db, "SELECT count(*) FROM clone_face_profiles");
  if (!held) return std::unexpected(held.error());
  if (*held == static_cast<std::int64_t>(kCloneFaces.size())) return {};
  for (auto face : kCloneFaces) {
    auto scopes = scopes_text(face, Json::object());
    if (!scopes) return std::unexpected(Error::Storage);
    if (auto r = execute(db, "INSERT OR IGNORE INTO clone_face_profiles(face,profile,scopes) VALUES(?1,?2,?3)", face,
                         empty_profile_text(), *scopes);
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace ostrel::worker::faces
