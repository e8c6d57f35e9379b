#include "calendar/birthday_drafts/birthday_drafts.h"

#include "calendar/birthday_drafts/draft_checks.h"
#include "protocol/handlers.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace birthday_drafts {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

Result<Json> list(sqlite::Database& db) {
  auto stmt = prepare(db, "SELECT key,body FROM birthday_drafts ORDER BY updated_at DESC,key LIMIT ?1", kMaxDrafts);
  if (!stmt) return fail(stmt.error());
  Json drafts = Json::object();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto draft = decode(stmt->column_text(1));
    if (!draft) return fail(draft.error());
    drafts[stmt->column_text(0)] = std::move(*draft);
  }
  return Json{{"drafts", std::move(drafts)}};
}

Result<Json> put(sqlite::Database& db, const std::optional<std::string>& key, const Json& value, std::int64_t now) {
  if (!key || value.is_null() || !valid_draft(value)) return fail(Error::InvalidPage);
  std::string body = json::dump(value);
  if (body.size() > kMaxDraftBytes) return fail(Error::InvalidPage);
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db,
                       "INSERT INTO birthday_drafts VALUES(?1,?2,?3) ON CONFLICT(key) DO UPDATE SET "
                       "body=excluded.body,updated_at=excluded.updated_at",
                       *key, body, now);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "DELETE FROM birthday_drafts WHERE key NOT IN "
                       "(SELECT key FROM birthday_drafts ORDER BY updated_at DESC,key LIMIT ?1)",
                       kMaxDrafts);
      !r) {
    return fail(r.error());
  }
  if (auto r = commit(*tx); !r) return fail(r.error());
  return Json{{"saved", true}};
}

}  // namespace

Result<void> initialize_birthday_drafts(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS birthday_drafts(key TEXT PRIMARY KEY,body TEXT NOT NULL,updated_at INTEGER NOT NULL);")) {
    return fail(Error::Storage);
  }
  return {};
}

Result<Json> birthday_drafts(Replica& replica, const std::string& operation, const Json& key, const Json& value,
                             std::int64_t now) {
  // The time decides what expires; an unusable one must not expire anything.
  if (!valid_time(now)) return fail(Error::InvalidPage);
  auto& db = replica.db();
  // Expiry stands alone and stays in effect even when the operation is refused.
  if (auto r = execute(db, "DELETE FROM birthday_drafts WHERE updated_at<?1", now - kExpirySeconds); !r) {
    return fail(r.error());
  }
  std::optional<std::string> usable_key;
  if (key.is_string() && valid_key(key.get_ref<const std::string&>())) usable_key = key.get<std::string>();

  if (operation == "list") return list(db);
  if (operation == "put") return put(db, usable_key, value, now);
  if (operation == "delete") {
    if (!usable_key) return fail(Error::InvalidPage);
    if (auto r = execute(db, "DELETE FROM birthday_drafts WHERE key=?1", *usable_key); !r) return fail(r.error());
    return Json{{"deleted", true}};
  }
  if (operation == "clear") {
    if (auto r = execute(db, "DELETE FROM birthday_drafts"); !r) return fail(r.error());
    return Json{{"cleared", true}};
  }
  return fail(Error::InvalidPage);
}

}  // namespace birthday_drafts

void register_birthday_draft_handlers(Handlers& handlers) {
  handlers.add(Command::birthday_drafts, [](Replica& replica, const json::Json& fields) {
    return birthday_drafts::birthday_drafts(replica, fields.at("operation").get<std::string>(), fields.at("key"),
                                            fields.at("value"), fields.at("now").get<std::int64_t>());
  });
}

}  // namespace ostrel::worker
