// The owner's source-avatar settings (upload every source's pictures, use
// linked Instagram pictures), the record of the collector's last run, and
// the bookkeeping of pictures put on contacts automatically: each person
// is offered the newest picture of their most recently linked Instagram
// account once, until a newer one arrives.
//
// None of these writes opens a transaction; each statement stands alone.
#include <set>
#include <string>

#include "social/json_values.h"
#include "people/source_avatars/handle_keys.h"
#include "people/source_avatars/source_avatars.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::source_avatars {

namespace {

using json::Json;
using social::member;

constexpr std::size_t kMaxErrorCodeBytes = 40;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

bool error_code_ok(const Json& value) {
  if (!value.is_string()) return false;
  const auto& code = value.get_ref<const std::string&>();
  if (code.size() > kMaxErrorCodeBytes) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// Writes one boolean setting when it is given; a true value makes the
// pending pictures it governs due at once.
Result<void> write_setting(sqlite::Database& db, const Json& value, const char* upsert, const char* reset,
                           std::int64_t now) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return invalid();
  bool on = value.get<bool>();
  if (auto r = execute(db, upsert, on ? 1 : 0, now); !r) return r;
  if (on) return execute(db, reset);
  return {};
}

// The person's contact photo as stored, when it holds more than white space.
Json current_photo(const Json& body) {
  const Json& url = member(body, "profile_image_url");
  if (!url.is_string()) return nullptr;
  auto trimmed = text::trim_unicode_space(url.get_ref<const std::string&>());
  if (!trimmed || trimmed->empty()) return nullptr;
  return url;
}

struct NewestPicture {
  std::string sha256;
  Bytes jpeg;
};

Result<std::optional<NewestPicture>> newest_instagram_picture(sqlite::Statement& stmt, const std::string& key) {
  if (auto r = rebind(stmt, key); !r) return std::unexpected(r.error());
  auto row = step_row(stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<NewestPicture>();
  return std::optional<NewestPicture>(NewestPicture{stmt.column_text(0), stmt.column_blob(1)});
}

}  // namespace

Result<bool> linked_instagram_sync(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT linked_instagram FROM source_avatar_settings WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return true;
  return !stmt->is_null(0) && stmt->column_int64(0) == 1;
}

Result<Json> settings(Replica& replica, const Json& args, std::int64_t now) {
  auto& db = replica.db();
  if (auto r = write_setting(db, member(args, "linkedInstagram"),
                             "INSERT INTO source_avatar_settings(id,sync,updated_at,linked_instagram) VALUES(1,0,?2,?1) "
                             "ON CONFLICT(id) DO UPDATE SET linked_instagram=excluded.linked_instagram,"
                             "updated_at=excluded.updated_at",
                             "UPDATE source_avatars SET retry_at=0,attempts=0 WHERE sync_state='pending' AND source='instagram'",
                             now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = write_setting(db, member(args, "sync"),
                             "INSERT INTO source_avatar_settings(id,sync,updated_at) VALUES(1,?1,?2) "
                             "ON CONFLICT(id) DO UPDATE SET sync=excluded.sync,updated_at=excluded.updated_at",
                             "UPDATE source_avatars SET retry_at=0,attempts=0 WHERE sync_state='pending'", now);
      !r) {
    return std::unexpected(r.error());
  }

  auto row = prepare(db, "SELECT sync,last_run_at,last_error FROM source_avatar_settings WHERE id=1");
  if (!row) return std::unexpected(row.error());
  auto found = step_row(*row);
  if (!found) return std::unexpected(found.error());
  bool sync = false;
  Json last_run_at = nullptr;
  Json last_error = nullptr;
  if (*found) {
    sync = !row->is_null(0) && row->column_int64(0) == 1;
    if (auto at = row->column_optional_int64(1)) last_run_at = *at;
    if (auto code = row->column_optional_text(2)) last_error = *code;
  }
  auto handles = single_int(db, "SELECT COUNT(*) FROM (SELECT DISTINCT source,handle_key FROM source_avatars)");
  if (!handles) return std::unexpected(handles.error());
  auto linked = linked_instagram_sync(replica);
  if (!linked) return std::unexpected(linked.error());
  auto pending = single_int(db, "SELECT COUNT(*) FROM source_avatars WHERE sync_state='pending'");
  if (!pending) return std::unexpected(pending.error());
  auto uploaded = single_int(db, "SELECT COUNT(*) FROM source_avatars WHERE sync_state='uploaded'");
  if (!uploaded) return std::unexpected(uploaded.error());
  return Json{{"handles", *handles},     {"lastError", std::move(last_error)}, {"lastRunAt", std::move(last_run_at)},
              {"linkedInstagram", *linked}, {"pending", *pending},              {"sync", sync},
              {"uploaded", *uploaded}};
}

Result<Json> record(Replica& replica, const Json& args, std::int64_t now) {
  const Json& given = member(args, "error");
  // Anything but a short code of lower-case letters and "_" reads as a run
  // without error.
  std::optional<std::string> code;
  if (error_code_ok(given)) code = given.get<std::string>();
  if (auto r = execute(replica.db(),
                       "INSERT INTO source_avatar_settings(id,sync,updated_at,last_run_at,last_error) VALUES(1,0,?1,?1,?2) "
                       "ON CONFLICT(id) DO UPDATE SET last_run_at=excluded.last_run_at,last_error=excluded.last_error",
                       now, code);
      !r) {
    return std::unexpected(r.error());
  }
  return Json{{"recorded", true}};
}

Result<Json> instagram_links(Replica& replica) {
  auto rows = prepare(replica.db(),
                      "SELECT l.instagram_id,l.person_id FROM instagram_contact_links l "
                      "JOIN contacts_current c ON c.id=l.person_id WHERE l.active=1 "
                      "ORDER BY l.updated_at DESC LIMIT ?1",
                      kMaxLinks);
  if (!rows) return std::unexpected(rows.error());
  Json links = Json::array();
  while (true) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    links.push_back(Json{{"instagramId", rows->column_text(0)}, {"personId", rows->column_text(1)}});
  }
  return Json{{"links", std::move(links)}};
}

Result<Json> auto_photos(Replica& replica) {
  auto on = linked_instagram_sync(replica);
  if (!on) return std::unexpected(on.error());
  if (!*on) return Json{{"items", Json::array()}};

  auto& db = replica.db();
  auto links = prepare(db,
                       "SELECT l.person_id,'instagram:'||l.instagram_id,c.body,a.sha256 FROM instagram_contact_links l "
                       "JOIN contacts_current c ON c.id=l.person_id "
                       "LEFT JOIN source_avatar_auto_photos a ON a.person_id=l.person_id "
                       "WHERE l.active=1 ORDER BY l.updated_at DESC,l.instagram_id ASC LIMIT ?1",
                       kMaxLinks);
  auto newest = db.prepare("SELECT sha256,jpeg FROM source_avatars WHERE source='instagram' AND handle_key=?1 "
                           "ORDER BY seen_at DESC,sha256 ASC LIMIT 1");
  if (!links || !newest) return std::unexpected(Error::Storage);

  Json items = Json::array();
  std::set<std::string> met;
  while (items.size() < kAutoPhotoItems) {
    auto row = step_row(*links);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string person = links->column_text(0);
    // Only a person's most recently updated link is considered.
    if (!met.insert(person).second) continue;
    std::string key = links->column_text(1);
    auto picture = newest_instagram_picture(*newest, key);
    if (!picture) return std::unexpected(picture.error());
    if (!*picture) continue;
    auto applied = links->column_optional_text(3);
    if (applied && *applied == (*picture)->sha256) continue;
    auto body = decode(links->column_text(2));
    if (!body) return std::unexpected(body.error());
    const Bytes& jpeg = (*picture)->jpeg;
    items.push_back(Json{{"autoSha256", applied ? Json(*applied) : Json(nullptr)},
                         {"currentPhoto", current_photo(*body)},
                         {"handleKey", std::move(key)},
                         {"jpeg", to_hex(ByteView(jpeg.data(), jpeg.size()))},
                         {"personId", std::move(person)},
                         {"sha256", (*picture)->sha256}});
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> auto_photo_set(Replica& replica, const Json& args, std::int64_t now) {
  const Json& person = member(args, "personId");
  const Json& key = member(args, "handleKey");
  const Json& digest = member(args, "sha256");
  if (!person.is_string() || !token(person.get_ref<const std::string&>())) return invalid();
  if (!key.is_string() || !handle_key_ok(key.get_ref<const std::string&>()) ||
      !key.get_ref<const std::string&>().starts_with(kInstagramPrefix)) {
    return invalid();
  }
  if (!digest.is_string() || !digest_ok(digest.get_ref<const std::string&>())) return invalid();
  if (auto r = execute(replica.db(),
                       "INSERT INTO source_avatar_auto_photos(person_id,handle_key,sha256,set_at) VALUES(?1,?2,?3,?4) "
                       "ON CONFLICT(person_id) DO UPDATE SET handle_key=excluded.handle_key,sha256=excluded.sha256,"
                       "set_at=excluded.set_at",
                       person.get_ref<const std::string&>(), key.get_ref<const std::string&>(),
                       digest.get_ref<const std::string&>(), now);
      !r) {
    return std::unexpected(r.error());
  }
  return Json{{"recorded", true}};
}

}  // namespace ostrel::worker::source_avatars
