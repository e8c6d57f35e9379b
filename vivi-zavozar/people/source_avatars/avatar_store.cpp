// The pictures and their upload queue: put, due, finish, fingerprints,
// image and lookup, and the dispatch of every sub-operation.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "people/contacts/contact_matching.h"
#include "core/crypto.h"
#include "protocol/handlers.h"
#include "social/json_values.h"
#include "people/source_avatars/handle_keys.h"
#include "people/source_avatars/source_avatars.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::source_avatars {

namespace {

using json::Json;
using social::member;

// Handles longer than this are never matched to a contact.
constexpr std::size_t kMaxMatchedHandleBytes = 320;
constexpr std::uint8_t kJpegStart[] = {0xFF, 0xD8, 0xFF};

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

// `now` plus a positive delay; a time past the end of the range stays there.
std::int64_t later(std::int64_t now, std::int64_t delay) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now, delay, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

const std::string* text_of(const Json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

const std::string* source_of(const Json& args) {
  const std::string* source = text_of(member(args, "source"));
  return source && source_ok(*source) ? source : nullptr;
}

struct Picture {
  std::string handle_key;
  std::string origin;
  Bytes jpeg;
  std::int64_t observed_at = 0;
  std::string sha256;
};

std::optional<Picture> prepare_picture(const Json& item, const std::string& source, std::int64_t now) {
  const std::string* key = text_of(member(item, "handleKey"));
  if (!key || !handle_key_ok(*key) || !key_fits(source, *key)) return std::nullopt;
  const std::string* origin = text_of(member(item, "origin"));
  if (!origin || !origin_ok(*origin)) return std::nullopt;
  const std::string* hex = text_of(member(item, "jpeg"));
  if (!hex) return std::nullopt;
  auto jpeg = unhex(*hex);
  if (!jpeg || jpeg->size() < kMinJpegBytes || jpeg->size() > kMaxJpegBytes ||
      !std::equal(std::begin(kJpegStart), std::end(kJpegStart), jpeg->begin())) {
    return std::nullopt;
  }
  auto observed = social::json_int64(member(item, "observedAt"));
  std::int64_t observed_at = observed && *observed > 0 && *observed <= later(now, kMaxObservedAhead) ? *observed : now;
  std::string digest = to_hex(crypto::sha256(ByteView(jpeg->data(), jpeg->size())));
  return Picture{*key, *origin, std::move(*jpeg), observed_at, std::move(digest)};
}

// The one contact a handle belongs to, or none: an Instagram key through
// its active link, any other through contact matching, which must find
// exactly one person.
Result<std::optional<std::string>> person_of(Replica& replica, const std::string& key) {
  if (key.starts_with(kInstagramPrefix)) {
    auto stmt = prepare(replica.db(),
                        "SELECT l.person_id FROM instagram_contact_links l JOIN contacts_current c ON c.id=l.person_id "
                        "WHERE l.instagram_id=?1 AND l.active=1 LIMIT 1",
                        key.substr(kInstagramPrefix.size()));
    if (!stmt) return std::unexpected(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
  }
  if (key.size() > kMaxMatchedHandleBytes) return std::optional<std::string>();
  auto matches = contact_matches(replica, "communication", {key});
  if (!matches) return std::unexpected(matches.error());
  const Json& people = member(*matches, key);
  if (!people.is_array() || people.size() != 1) return std::optional<std::string>();
  const Json& id = member(people[0], "id");
  if (!id.is_string()) return std::optional<std::string>();
  return std::optional<std::string>(id.get<std::string>());
}

// A JSON list of at most `max` texts.
std::optional<std::vector<std::string>> strs(const Json& value, std::size_t max) {
  if (!value.is_array() || value.size() > max) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

Result<void> initialize_source_avatars(Replica& replica) {
  auto& db = replica.db();
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS source_avatars(source TEXT NOT NULL,handle_key TEXT NOT NULL,"
               "sha256 TEXT NOT NULL,origin TEXT NOT NULL,jpeg BLOB NOT NULL,observed_at INTEGER NOT NULL,"
               "seen_at INTEGER NOT NULL,"
               "sync_state TEXT NOT NULL DEFAULT 'pending' CHECK(sync_state IN ('pending','uploaded')),"
               "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER NOT NULL DEFAULT 0,"
               "PRIMARY KEY(source,handle_key,sha256));"
               "CREATE INDEX IF NOT EXISTS source_avatars_latest ON source_avatars(handle_key,source,seen_at DESC);"
               "CREATE INDEX IF NOT EXISTS source_avatars_due ON source_avatars(sync_state,retry_at);"
               "CREATE TABLE IF NOT EXISTS source_avatar_settings(id INTEGER PRIMARY KEY CHECK(id=1),"
               "sync INTEGER NOT NULL DEFAULT 0,updated_at INTEGER NOT NULL DEFAULT 0,last_run_at INTEGER,"
               "last_error TEXT);"
               "CREATE TABLE IF NOT EXISTS source_avatar_auto_photos(person_id TEXT PRIMARY KEY,"
               "handle_key TEXT NOT NULL,sha256 TEXT NOT NULL,set_at INTEGER NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  // Stores made before the linked-Instagram setting existed gain it, on.
  if (replica.schema_stamped()) return {};
  auto present = single_int(db, "SELECT COUNT(*) FROM pragma_table_info('source_avatar_settings') WHERE name='linked_instagram'");
  if (!present) return std::unexpected(present.error());
  if (*present == 0 &&
      !db.exec("ALTER TABLE source_avatar_settings ADD COLUMN linked_instagram INTEGER NOT NULL DEFAULT 1")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<Json> put(Replica& replica, const Json& args, std::int64_t now) {
  const std::string* source = source_of(args);
  const Json& items = member(args, "items");
  if (!source || !items.is_array() || items.size() > kMaxPutItems) return invalid();
  std::vector<Picture> pictures;
  for (const auto& item : items) {
    auto picture = prepare_picture(item, *source, now);
    if (!picture) return invalid();
    pictures.push_back(std::move(*picture));
  }

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto insert = db.prepare(
      "INSERT INTO source_avatars(source,handle_key,sha256,origin,observed_at,seen_at,jpeg) VALUES(?1,?2,?3,?4,?5,?6,?7) "
      "ON CONFLICT(source,handle_key,sha256) DO UPDATE SET origin=excluded.origin,seen_at=excluded.seen_at");
  // A handle keeps its five newest pictures.
  auto prune_handle = db.prepare(
      "DELETE FROM source_avatars WHERE source=?1 AND handle_key=?2 AND sha256 NOT IN ("
      "SELECT sha256 FROM source_avatars WHERE source=?1 AND handle_key=?2 ORDER BY seen_at DESC,sha256 ASC LIMIT ?3)");
  if (!insert || !prune_handle) return std::unexpected(Error::Storage);
  std::int64_t changed = 0;
  for (const auto& p : pictures) {
    if (auto r = rebind(*insert, *source, p.handle_key, p.sha256, p.origin, p.observed_at, now); !r) {
      return std::unexpected(r.error());
    }
    if (!insert->bind(7, ByteView(p.jpeg.data(), p.jpeg.size())) || !insert->run()) return std::unexpected(Error::Storage);
    changed += db.changes();
    if (auto r = rebind(*prune_handle, *source, p.handle_key, kPicturesPerHandle); !r) return std::unexpected(r.error());
    if (!prune_handle->run()) return std::unexpected(Error::Storage);
  }

  // The whole store keeps its 5,000 most recently seen pictures.
  auto rows = single_int(db, "SELECT COUNT(*) FROM source_avatars");
  if (!rows) return std::unexpected(rows.error());
  if (*rows > kMaxPictures) {
    if (auto r = execute(db, "DELETE FROM source_avatars WHERE rowid IN (SELECT rowid FROM source_avatars ORDER BY seen_at ASC LIMIT ?1)",
                         *rows - kMaxPictures);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"changed", changed}, {"saved", pictures.size()}};
}

Result<Json> due(Replica& replica, const Json& args, std::int64_t now) {
  bool linked = false;
  if (const std::string* scope = text_of(member(args, "scope"))) {
    if (*scope == "linked_instagram") {
      linked = true;
    } else if (*scope != "all") {
      return invalid();
    }
  }
  auto rows = prepare(replica.db(),
                      "SELECT source,handle_key,sha256,observed_at,seen_at,jpeg FROM source_avatars "
                      "WHERE sync_state='pending' AND retry_at<=?1 AND (?2=0 OR (source='instagram' AND EXISTS("
                      "SELECT 1 FROM instagram_contact_links l JOIN contacts_current c ON c.id=l.person_id "
                      "WHERE l.active=1 AND 'instagram:'||l.instagram_id=source_avatars.handle_key))) "
                      "ORDER BY seen_at DESC,sha256 ASC LIMIT ?3",
                      now, linked ? 1 : 0, kDueItems);
  if (!rows) return std::unexpected(rows.error());
  Json items = Json::array();
  while (true) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string source = rows->column_text(0);
    std::string key = rows->column_text(1);
    auto hash = source_avatar_handle_hash(replica, source, key);
    if (!hash) return std::unexpected(hash.error());
    auto person = person_of(replica, key);
    if (!person) return std::unexpected(person.error());
    Bytes jpeg = rows->column_blob(5);
    items.push_back(Json{{"bytes", jpeg.size()},
                         {"handleHash", std::move(*hash)},
                         {"jpeg", to_hex(ByteView(jpeg.data(), jpeg.size()))},
                         {"observedAt", rows->column_int64(3)},
                         {"personId", *person ? Json(**person) : Json(nullptr)},
                         {"seenAt", rows->column_int64(4)},
                         {"sha256", rows->column_text(2)},
                         {"source", std::move(source)}});
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> finish(Replica& replica, const Json& args, std::int64_t now) {
  const std::string* outcome = text_of(member(args, "outcome"));
  const Json& items = member(args, "items");
  if (!outcome || !items.is_array() || items.size() > kMaxFinishItems) return invalid();
  auto given = social::json_int64(member(args, "retryAt"));
  std::int64_t retry_at = given ? *given : later(now, kDefaultRetryDelay);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& item : items) {
    const std::string* source = source_of(item);
    const std::string* digest = text_of(member(item, "sha256"));
    if (!source || !digest || !digest_ok(*digest)) return invalid();
    Result<void> r;
    if (*outcome == "uploaded") {
      // The same picture is uploaded once for every handle that holds it.
      r = execute(db, "UPDATE source_avatars SET sync_state='uploaded',retry_at=0 WHERE source=?1 AND sha256=?2", *source,
                  *digest);
    } else if (*outcome == "retry") {
      r = execute(db,
                  "UPDATE source_avatars SET attempts=attempts+1,retry_at=?3 "
                  "WHERE source=?1 AND sha256=?2 AND sync_state='pending'",
                  *source, *digest, retry_at);
    } else {
      return invalid();
    }
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"finished", items.size()}};
}

Result<Json> fingerprints(Replica& replica, const Json& args) {
  const std::string* source = source_of(args);
  if (!source) return invalid();
  auto rows = prepare(replica.db(),
                      "SELECT handle_key,origin FROM source_avatars WHERE source=?1 ORDER BY handle_key,seen_at ASC", *source);
  if (!rows) return std::unexpected(rows.error());
  Json out = Json::object();
  while (true) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The most recently seen picture of a key comes last and stays.
    out[rows->column_text(0)] = rows->column_text(1);
  }
  return Json{{"fingerprints", std::move(out)}};
}

Result<Json> image(Replica& replica, const Json& args) {
  const std::string* source = source_of(args);
  const std::string* digest = text_of(member(args, "sha256"));
  if (!source || !digest || !digest_ok(*digest)) return invalid();
  auto rows = prepare(replica.db(),
                      "SELECT handle_key,jpeg FROM source_avatars WHERE source=?1 AND sha256=?2 ORDER BY seen_at DESC LIMIT 1",
                      *source, *digest);
  if (!rows) return std::unexpected(rows.error());
  auto row = step_row(*rows);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json{{"handleKey", nullptr}, {"jpeg", nullptr}};
  Bytes jpeg = rows->column_blob(1);
  return Json{{"handleKey", rows->column_text(0)}, {"jpeg", to_hex(ByteView(jpeg.data(), jpeg.size()))}};
}

Result<Json> lookup(Replica& replica, const Json& args) {
  auto keys = strs(member(args, "keys"), kMaxLookupKeys);
  auto sources = strs(member(args, "sources"), kMaxLookupSources);
  if (!keys || !sources) return invalid();
  for (const auto& source : *sources) {
    if (!source_ok(source)) return invalid();
  }
  auto newest = replica.db().prepare(
      "SELECT sha256,jpeg,observed_at,seen_at FROM source_avatars WHERE source=?1 AND handle_key=?2 "
      "ORDER BY seen_at DESC,sha256 ASC LIMIT 1");
  if (!newest) return std::unexpected(Error::Storage);
  // One answer carries at most 6 MiB of hex, however many keys it names.
  std::size_t budget = kLookupHexBudget;
  Json photos = Json::object();
  for (const auto& key : *keys) {
    if (!handle_key_ok(key)) continue;
    Json found = Json::array();
    for (const auto& source : *sources) {
      if (auto r = rebind(*newest, source, key); !r) return std::unexpected(r.error());
      auto row = step_row(*newest);
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      Bytes jpeg = newest->column_blob(1);
      std::size_t hex_length = jpeg.size() * 2;
      if (hex_length > budget) continue;
      budget -= hex_length;
      found.push_back(Json{{"jpeg", to_hex(ByteView(jpeg.data(), jpeg.size()))},
                           {"observedAt", newest->column_int64(2)},
                           {"seenAt", newest->column_int64(3)},
                           {"sha256", newest->column_text(0)},
                           {"source", source}});
    }
    if (!found.empty()) photos[key] = std::move(found);
  }
  return Json{{"photos", std::move(photos)}};
}

Result<Json> source_avatars(Replica& replica, std::string_view operation, const Json& args, std::int64_t now) {
  if (operation == "put") return put(replica, args, now);
  if (operation == "due") return due(replica, args, now);
  if (operation == "finish") return finish(replica, args, now);
  if (operation == "fingerprints") return fingerprints(replica, args);
  if (operation == "image") return image(replica, args);
  if (operation == "lookup") return lookup(replica, args);
  if (operation == "settings") return settings(replica, args, now);
  if (operation == "record") return record(replica, args, now);
  if (operation == "instagram_links") return instagram_links(replica);
  if (operation == "auto_photos") return auto_photos(replica);
  if (operation == "auto_photo_set") return auto_photo_set(replica, args, now);
  return invalid();
}

void register_handlers(Handlers& handlers) {
  handlers.add(Command::source_avatars, [](Replica& replica, const Json& f) {
    return source_avatars(replica, f["operation"].get_ref<const std::string&>(), f["args"], f["now"].get<std::int64_t>());
  });
}

}  // namespace ostrel::worker::source_avatars
