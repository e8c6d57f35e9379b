// The public face: one profile row, its audience and its review rows.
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

constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS public_face_profile(id INTEGER PRIMARY KEY CHECK(id=1),"
    "revision INTEGER NOT NULL DEFAULT 0,enabled INTEGER NOT NULL DEFAULT 0,profile TEXT NOT NULL,"
    "disclosure INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS public_face_audience(thread_id TEXT PRIMARY KEY,peer TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS public_face_reviews(message_id TEXT PRIMARY KEY REFERENCES local_message_outbox(id),"
    "revision INTEGER NOT NULL,thread_id TEXT NOT NULL,peer TEXT NOT NULL);";

// The review row, found only for a prepared Messages message to the
// audience peer, the face on at the named revision, the conversation in the
// audience, and no review of either kind yet.
constexpr std::string_view kInsertReview =
    "INSERT INTO public_face_reviews(message_id,revision,thread_id,peer) "
    "SELECT o.id,p.revision,a.thread_id,a.peer FROM local_message_outbox o,public_face_profile p,public_face_audience a "
    "WHERE o.id=?1 AND o.state='prepared' AND o.source='messages' AND json_extract(o.draft,'$.peer')=a.peer "
    "AND p.id=1 AND p.enabled=1 AND p.revision=?2 AND a.thread_id=?3 AND a.peer=?4 "
    "AND NOT EXISTS(SELECT 1 FROM public_face_reviews r WHERE r.message_id=o.id) "
    "AND NOT EXISTS(SELECT 1 FROM clone_face_reviews c WHERE c.message_id=o.id)";

// Raises the revision where it still equals the one named; OperationConflict
// when no row changed.
Result<void> raise_revision(sqlite::Database& db, std::string_view set, std::int64_t revision,
                            std::optional<std::int64_t> value = std::nullopt, const std::string* text = nullptr) {
  std::string sql = "UPDATE public_face_profile SET ";
  sql.append(set).append("revision=revision+1 WHERE id=1 AND revision=?1");
  Result<void> done;
  if (text) {
    done = execute(db, sql, revision, *text);
  } else if (value) {
    done = execute(db, sql, revision, *value);
  } else {
    done = execute(db, sql, revision);
  }
  if (!done) return done;
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  return {};
}

Result<Json> audience_change(Replica& replica, const Json& args, std::int64_t revision) {
  auto entry = audience_argument(args);
  if (!entry) return std::unexpected(entry.error());
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (entry->allowed) {
    auto cloned = single_int(db, "SELECT count(*) FROM clone_face_audience WHERE thread_id=?1", entry->thread_id);
    if (!cloned) return std::unexpected(cloned.error());
    if (*cloned > 0) return std::unexpected(Error::OperationConflict);
    if (auto r = cancel_automatic(db, entry->thread_id, true); !r) return std::unexpected(r.error());
    auto others = single_int(db, "SELECT count(*) FROM public_face_audience WHERE thread_id<>?1", entry->thread_id);
    if (!others) return std::unexpected(others.error());
    if (*others >= static_cast<std::int64_t>(kMaxAudience)) return std::unexpected(Error::InvalidPage);
    if (auto r = execute(db,
                         "INSERT INTO public_face_audience(thread_id,peer) VALUES(?1,?2) "
                         "ON CONFLICT(thread_id) DO UPDATE SET peer=excluded.peer",
                         entry->thread_id, entry->peer);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (auto r = execute(db, "DELETE FROM public_face_audience WHERE thread_id=?1", entry->thread_id); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = raise_revision(db, "", revision); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return public_face_state(replica);
}

Result<bool> listed(Replica& replica, const Audience& entry) {
  auto found = single_int(replica.db(), "SELECT count(*) FROM public_face_audience WHERE thread_id=?1 AND peer=?2",
                          entry.thread_id, entry.peer);
  if (!found) return std::unexpected(found.error());
  return *found > 0;
}

Result<Json> context(Replica& replica, const Json& args, const Json& state, std::int64_t revision) {
  auto entry = audience_argument(args);
  if (!entry) return std::unexpected(entry.error());
  auto in_audience = listed(replica, *entry);
  if (!in_audience) return std::unexpected(in_audience.error());
  if (!entry->allowed || !state["enabled"].get<bool>() || !*in_audience) return std::unexpected(Error::OperationConflict);
  return Json{{"owner", replica.owner()},     {"revision", revision},           {"threadId", entry->thread_id},
              {"peer", entry->peer},          {"profile", state["profile"]},    {"disclosure", state["disclosure"]},
              {"reviewRequired", true}};
}

Result<Json> prepare_public(Replica& replica, const Json& args, const Json& state, std::int64_t revision) {
  auto entry = read_audience(fields::member_or_null(args, "audience"));
  if (!entry) return std::unexpected(Error::InvalidPage);
  if (!audience_ok(*entry) || !entry->allowed || !state["enabled"].get<bool>()) {
    return std::unexpected(Error::OperationConflict);
  }
  ReviewRow review{std::string(kPublic), entry->thread_id, entry->peer, revision,
                   fields::member_or_null(args, "activityId")};
  return prepare_review(replica, fields::member_or_null(args, "draft"), review, kInsertReview, "");
}

}  // namespace

Result<Json> public_face_state(Replica& replica) {
  auto& db = replica.db();
  auto row = prepare(db, "SELECT revision,enabled,profile,disclosure FROM public_face_profile WHERE id=1");
  if (!row) return std::unexpected(row.error());
  auto found = step_row(*row);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(Error::Storage);
  auto profile = decode(row->column_text(2));
  if (!profile) return std::unexpected(profile.error());
  if (!profile_text(*profile)) return std::unexpected(Error::Storage);
  Json state{{"owner", replica.owner()},
             {"revision", row->column_int64(0)},
             {"enabled", row->column_int64(1) != 0},
             {"disclosure", row->column_int64(3) != 0},
             {"reviewRequired", true},
             {"profile", std::move(*profile)}};
  auto audience = prepare(db, "SELECT thread_id,peer FROM public_face_audience ORDER BY thread_id");
  if (!audience) return std::unexpected(audience.error());
  auto entries = audience_entries(*audience);
  if (!entries) return std::unexpected(entries.error());
  state["audience"] = std::move(*entries);
  return state;
}

Result<Json> public_face(Replica& replica, std::string_view operation, const Json& args) {
  if (operation == "state") return public_face_state(replica);
  auto revision = revision_argument(args);
  if (!revision) return std::unexpected(revision.error());
  auto state = public_face_state(replica);
  if (!state) return std::unexpected(state.error());
  if ((*state)["revision"].get<std::int64_t>() != *revision) return std::unexpected(Error::OperationConflict);
  auto& db = replica.db();
  auto changed = [&](Result<void> done) -> Result<Json> {
    if (!done) return std::unexpected(done.error());
    return public_face_state(replica);
  };
  if (operation == "profile") {
    auto text = profile_text(fields::member_or_null(args, "profile"));
    if (!text) return std::unexpected(text.error());
    return changed(raise_revision(db, "profile=?2,", *revision, std::nullopt, &*text));
  }
  if (operation == "enabled") {
    auto enabled = fields::member_or_null(args, "enabled");
    if (!enabled.is_boolean()) return std::unexpected(Error::InvalidPage);
    return changed(raise_revision(db, "enabled=?2,", *revision, std::int64_t{enabled.get<bool>()}));
  }
  if (operation == "disclosure") {
    auto choice = disclosure_choice(args);
    if (!choice) return std::unexpected(choice.error());
    return changed(raise_revision(db, "disclosure=?2,", *revision, std::int64_t{*choice}));
  }
  if (operation == "audience") return audience_change(replica, args, *revision);
  if (operation == "context") return context(replica, args, *state, *revision);
  if (operation == "prepare_review") return prepare_public(replica, args, *state, *revision);
  return std::unexpected(Error::InvalidPage);
}

Result<void> initialize_public_face(Replica& replica) {
  if (!create_schema(replica, kTables)) return std::unexpected(Error::Storage);
  auto& db = replica.db();
  if (auto r = add_missing_column(replica, "public_face_profile", "disclosure", "INTEGER NOT NULL DEFAULT 1"); !r) return r;
  return execute(db, "INSERT OR IGNORE INTO public_face_profile(id,profile) VALUES(1,?1)", empty_profile_text());
}

}  // namespace ostrel::worker::faces
