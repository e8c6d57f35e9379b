#include "local/context_cache.h"

#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::local {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

struct KeptRow {
  std::int64_t fetched_at = 0;
  std::string body;
};

Result<std::optional<KeptRow>> read_kept(sqlite::Database& db, std::string_view sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<KeptRow>();
  return KeptRow{stmt->column_int64(0), stmt->column_text(1)};
}

}  // namespace

Result<void> cache_context(Replica& replica, std::int64_t fetched_at, const Json& context, const Json& display_avatars) {
  if (fetched_at < 0 || !context.is_object()) return fail(Error::InvalidPage);
  auto context_text = encode(context);
  if (!context_text || context_text->size() > kMaxContextBytes) return fail(Error::InvalidPage);
  auto avatars_text = encode(display_avatars);
  if (!avatars_text || avatars_text->size() > kMaxDisplayAvatarsBytes) return fail(Error::InvalidPage);
  if (!display_avatars.is_object() && !display_avatars.is_null()) return fail(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db,
                       "INSERT INTO local_context(id,fetched_at,body) VALUES(1,?1,?2) ON CONFLICT(id) DO UPDATE SET "
                       "fetched_at=excluded.fetched_at,body=excluded.body WHERE excluded.fetched_at>=local_context.fetched_at",
                       fetched_at, *context_text);
      !r) {
    return r;
  }
  if (auto r = execute(db,
                       "INSERT INTO local_display_avatars(id,fetched_at,body) SELECT 1,?1,?2 WHERE EXISTS(SELECT 1 FROM "
                       "local_context WHERE id=1 AND fetched_at=?1) ON CONFLICT(id) DO UPDATE SET "
                       "fetched_at=excluded.fetched_at,body=excluded.body "
                       "WHERE excluded.fetched_at>=local_display_avatars.fetched_at",
                       fetched_at, *avatars_text);
      !r) {
    return r;
  }
  return commit(*tx);
}

Result<Json> cached_context(Replica& replica) {
  auto& db = replica.db();
  auto context = read_kept(db, "SELECT fetched_at,body FROM local_context WHERE id=1");
  if (!context) return fail(context.error());
  auto avatars = read_kept(db, "SELECT fetched_at,body FROM local_display_avatars WHERE id=1");
  if (!avatars) return fail(avatars.error());
  if (!*context) return Json(nullptr);

  auto parsed = decode((*context)->body);
  if (!parsed) return fail(parsed.error());
  Json display = nullptr;
  if (*avatars && (*avatars)->fetched_at == (*context)->fetched_at) {
    auto parsed_avatars = decode((*avatars)->body);
    if (!parsed_avatars) return fail(parsed_avatars.error());
    display = std::move(*parsed_avatars);
  }
  return Json{{"context", std::move(*parsed)},
              {"displayAvatars", std::move(display)},
              {"fetchedAt", (*context)->fetched_at},
              {"owner", replica.owner()},
              {"source", "local_cache"}};
}

Result<Json> profile_avatar(Replica& replica, bool save, std::int64_t fetched_at, const std::optional<std::string>& url) {
  auto& db = replica.db();
  if (!db.exec("CREATE TABLE IF NOT EXISTS local_profile_avatar(id INTEGER PRIMARY KEY CHECK(id=1),"
               "fetched_at INTEGER NOT NULL,url TEXT);")) {
    return fail(Error::Storage);
  }
  if (save) {
    if (fetched_at < 0) return fail(Error::InvalidPage);
    if (url && (url->size() < kMinAvatarUrlBytes || url->size() > kMaxAvatarUrlBytes || !url->starts_with("https://"))) {
      return fail(Error::InvalidPage);
    }
    if (auto r = execute(db,
                         "INSERT INTO local_profile_avatar VALUES(1,?1,?2) ON CONFLICT(id) DO UPDATE SET "
                         "fetched_at=excluded.fetched_at,url=excluded.url "
                         "WHERE excluded.fetched_at>=local_profile_avatar.fetched_at",
                         fetched_at, url);
        !r) {
      return fail(r.error());
    }
  }
  auto stmt = prepare(db, "SELECT fetched_at,url FROM local_profile_avatar WHERE id=1");
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  Json answer = {{"owner", replica.owner()}, {"fetchedAt", nullptr}, {"profileAvatar", nullptr}};
  if (*row) {
    answer["fetchedAt"] = stmt->column_int64(0);
    if (auto stored = stmt->column_optional_text(1)) answer["profileAvatar"] = *stored;
  }
  return answer;
}

}  // namespace ostrel::worker::local
