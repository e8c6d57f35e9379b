#include "sources/instagram/saved_items.h"

#include <vector>

#include "protocol/handlers.h"
#include "social/json_values.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::instagram_saves {

namespace {

using json::Json;
using social::bounded_text;
using social::member;

constexpr std::size_t kMaxAuthorBytes = 30;
constexpr std::size_t kMaxCaptionBytes = 16'000;
constexpr std::size_t kMaxPublishedAtBytes = 80;
constexpr std::size_t kMaxSourceUrlBytes = 2'048;
constexpr std::uint64_t kMaxReadAsset = 9;
constexpr std::uint64_t kMaxReadPart = 63;

const std::string_view kMimeTypes[] = {"image/jpeg", "image/png", "image/webp", "video/mp4"};

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

// The sizes of the body's media files, in list order, checked against the
// media rules.
Result<std::vector<std::int64_t>> sizes(const Json& body) {
  const Json& media = member(body, "media");
  if (!media.is_array() || media.empty() || media.size() > kMaxMediaFiles) return invalid();
  std::vector<std::int64_t> out;
  std::int64_t total = 0;
  for (const auto& item : media) {
    auto size = social::json_int64(member(item, "size"));
    if (!size || *size < 1 || *size > kMaxMediaBytes) return invalid();
    const Json& mime = member(item, "mime");
    if (!mime.is_string()) return invalid();
    bool known = false;
    for (auto type : kMimeTypes) known = known || mime.get_ref<const std::string&>() == type;
    if (!known) return invalid();
    total += *size;  // at most ten sizes of at most 32 MiB each
    out.push_back(*size);
  }
  if (total > kMaxItemMediaBytes) return invalid();
  return out;
}

bool body_ok(const Json& body) {
  if (!body.is_object()) return false;
  const Json& kind = member(body, "kind");
  if (!kind.is_string() || (kind != "post" && kind != "story")) return false;
  return bounded_text(member(body, "author"), kMaxAuthorBytes) &&
         bounded_text(member(body, "caption"), kMaxCaptionBytes) &&
         bounded_text(member(body, "publishedAt"), kMaxPublishedAtBytes) &&
         bounded_text(member(body, "sourceUrl"), kMaxSourceUrlBytes) && sizes(body).has_value();
}

std::int64_t part_count(std::int64_t size) { return (size + kPartBytes - 1) / kPartBytes; }

std::int64_t part_length(std::int64_t size, std::int64_t part) {
  return part == part_count(size) - 1 ? size - part * kPartBytes : kPartBytes;
}

// The media sizes of the save's stored body; `only_incomplete` leaves out
// a complete save. A missing row is Storage.
Result<std::vector<std::int64_t>> stored_sizes(sqlite::Database& db, std::string_view id, bool only_incomplete) {
  auto stmt = prepare(db, only_incomplete ? "SELECT body FROM instagram_saves WHERE id=?1 AND complete=0"
                                          : "SELECT body FROM instagram_saves WHERE id=?1",
                      id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::Storage);
  auto body = decode(stmt->column_text(0));
  if (!body) return std::unexpected(body.error());
  return sizes(*body);
}

Json id_reply(std::string_view id, bool saved) { return Json{{"id", std::string(id)}, {"saved", saved}}; }

}  // namespace

Result<void> initialize_instagram_saves(Replica& replica) {
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS instagram_saves(id TEXT PRIMARY KEY,person_id TEXT NOT NULL,"
                         "body TEXT NOT NULL,complete INTEGER NOT NULL DEFAULT 0,saved_at INTEGER NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS instagram_save_chunks(save_id TEXT NOT NULL,asset INTEGER NOT NULL,"
                         "part INTEGER NOT NULL,bytes BLOB NOT NULL,PRIMARY KEY(save_id,asset,part));")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<Json> instagram_save_begin(Replica& replica, std::string_view id, std::string_view person_id, const Json& body) {
  if (!token(id) || !token(person_id) || !body_ok(body)) return invalid();
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());

  auto known = single_int(db, "SELECT EXISTS(SELECT 1 FROM contacts_current WHERE id=?1)", person_id);
  if (!known) return std::unexpected(known.error());
  if (*known == 0) return invalid();

  auto existing = prepare(db, "SELECT complete FROM instagram_saves WHERE id=?1", id);
  if (!existing) return std::unexpected(existing.error());
  auto row = step_row(*existing);
  if (!row) return std::unexpected(row.error());
  if (*row && existing->column_int64(0) != 0) {
    if (auto r = execute(db, "UPDATE instagram_saves SET person_id=?2 WHERE id=?1", id, person_id); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
    return id_reply(id, true);
  }

  if (!*row) {
    auto saves = single_int(db, "SELECT COUNT(*) FROM instagram_saves");
    if (!saves) return std::unexpected(saves.error());
    if (*saves >= kMaxSaves) return invalid();
  }
  std::string text = json::dump(body);
  if (text.size() > kMaxBodyBytes) return invalid();
  // A restart keeps the first attempt's time; only contact and body change.
  if (auto r = execute(db,
                       "INSERT INTO instagram_saves(id,person_id,body,complete,saved_at) "
                       "VALUES(?1,?2,?3,0,CAST(strftime('%s','now') AS INTEGER)) "
                       "ON CONFLICT(id) DO UPDATE SET person_id=excluded.person_id,body=excluded.body",
                       id, person_id, text);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "DELETE FROM instagram_save_chunks WHERE save_id=?1", id); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return id_reply(id, false);
}

Result<Json> instagram_save_chunk(Replica& replica, std::string_view id, std::uint64_t asset, std::uint64_t part,
                                  const Bytes& bytes) {
  if (!token(id) || bytes.empty() || bytes.size() > static_cast<std::size_t>(kPartBytes)) return invalid();
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto media = stored_sizes(db, id, true);
  if (!media) return std::unexpected(media.error());
  if (asset >= media->size()) return invalid();
  std::int64_t size = (*media)[asset];
  if (part >= static_cast<std::uint64_t>(part_count(size))) return invalid();
  auto asset_index = static_cast<std::int64_t>(asset);
  auto part_index = static_cast<std::int64_t>(part);
  if (static_cast<std::int64_t>(bytes.size()) != part_length(size, part_index)) return invalid();

  auto stored = prepare(db, "SELECT bytes FROM instagram_save_chunks WHERE save_id=?1 AND asset=?2 AND part=?3", id,
                        asset_index, part_index);
  if (!stored) return std::unexpected(stored.error());
  auto row = step_row(*stored);
  if (!row) return std::unexpected(row.error());
  if (*row) {
    // The same part again is a repeat; other bytes for it contradict it.
    if (stored->column_blob(0) != bytes) return std::unexpected(Error::OperationConflict);
    return Json{{"stored", true}};
  }

  auto used = single_int(db, "SELECT COALESCE(SUM(length(bytes)),0) FROM instagram_save_chunks");
  if (!used) return std::unexpected(used.error());
  if (*used > kMaxStoredPartBytes - static_cast<std::int64_t>(bytes.size())) return invalid();

  auto insert = prepare(db, "INSERT INTO instagram_save_chunks(save_id,asset,part,bytes) VALUES(?1,?2,?3,?4)", id,
                        asset_index, part_index);
  if (!insert) return std::unexpected(insert.error());
  if (!insert->bind(4, ByteView(bytes.data(), bytes.size())) || !insert->run()) return std::unexpected(Error::Storage);
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"stored", true}};
}

Result<Json> instagram_save_finish(Replica& replica, std::string_view id) {
  if (!token(id)) return invalid();
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto media = stored_sizes(db, id, false);
  if (!media) return std::unexpected(media.error());
  auto parts = db.prepare("SELECT COUNT(*),COALESCE(SUM(length(bytes)),0) FROM instagram_save_chunks "
                          "WHERE save_id=?1 AND asset=?2");
  if (!parts) return std::unexpected(Error::Storage);
  for (std::size_t i = 0; i < media->size(); ++i) {
    std::int64_t size = (*media)[i];
    if (auto r = rebind(*parts, id, static_cast<std::int64_t>(i)); !r) return std::unexpected(r.error());
    auto row = step_row(*parts);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error::Storage);
    if (parts->column_int64(0) != part_count(size) || parts->column_int64(1) != size) {
      return std::unexpected(Error::Incomplete);
    }
  }
  if (auto r = execute(db, "UPDATE instagram_saves SET complete=1 WHERE id=?1", id); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return id_reply(id, true);
}

Result<Json> instagram_saved_chunk(Replica& replica, std::string_view id, std::uint64_t asset, std::uint64_t part) {
  if (!token(id) || asset > kMaxReadAsset || part > kMaxReadPart) return invalid();
  auto stmt = prepare(replica.db(),
                      "SELECT c.bytes FROM instagram_save_chunks c JOIN instagram_saves s ON s.id=c.save_id "
                      "WHERE c.save_id=?1 AND c.asset=?2 AND c.part=?3 AND s.complete=1",
                      id, static_cast<std::int64_t>(asset), static_cast<std::int64_t>(part));
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::Storage);
  // Written out as the array of the byte values.
  return Json{{"bytes", Json::binary(stmt->column_blob(0))}};
}

Result<Json> instagram_saved_info(Replica& replica, std::string_view id) {
  if (!token(id)) return invalid();
  auto stmt = prepare(replica.db(), "SELECT body FROM instagram_saves WHERE id=?1 AND complete=1", id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json{{"item", nullptr}};
  auto body = decode(stmt->column_text(0));
  if (!body) return std::unexpected(body.error());
  return Json{{"item", std::move(*body)}};
}

Result<Json> instagram_saved_items(Replica& replica, const std::optional<std::string>& person_id, std::uint64_t offset) {
  if (offset > kMaxOffset || (person_id && !token(*person_id))) return invalid();
  auto stmt = prepare(replica.db(),
                      "SELECT s.id,s.person_id,s.body,s.saved_at,c.body FROM instagram_saves s "
                      "LEFT JOIN contacts_current c ON c.id=s.person_id "
                      "WHERE s.complete=1 AND (?1 IS NULL OR s.person_id=?1) "
                      "ORDER BY s.saved_at DESC,s.id ASC LIMIT ?2 OFFSET ?3",
                      person_id, kPageItems + 1, static_cast<std::int64_t>(offset));
  if (!stmt) return std::unexpected(stmt.error());
  Json items = Json::array();
  bool more = false;
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (static_cast<std::int64_t>(items.size()) == kPageItems) {
      more = true;
      break;
    }
    auto item = decode(stmt->column_text(2));
    if (!item) return std::unexpected(item.error());
    // A contact that is gone or unreadable only loses its name here.
    Json person_name = nullptr;
    if (auto contact = stmt->column_optional_text(4)) {
      if (auto parsed = json::parse_strict(*contact)) {
        const Json& name = member(*parsed, "name");
        if (name.is_string()) person_name = name;
      }
    }
    items.push_back(Json{{"id", stmt->column_text(0)},
                         {"item", std::move(*item)},
                         {"personId", stmt->column_text(1)},
                         {"personName", std::move(person_name)},
                         {"savedAt", stmt->column_int64(3)}});
  }
  return Json{{"hasMore", more}, {"items", std::move(items)}};
}

void register_handlers(Handlers& handlers) {
  handlers.add(Command::instagram_save_begin, [](Replica& replica, const Json& f) {
    return instagram_save_begin(replica, f["id"].get_ref<const std::string&>(), f["person_id"].get_ref<const std::string&>(),
                                f["body"]);
  });
  handlers.add(Command::instagram_save_chunk, [](Replica& replica, const Json& f) {
    const Bytes& bytes = f["bytes"].get_binary();
    return instagram_save_chunk(replica, f["id"].get_ref<const std::string&>(), f["asset"].get<std::uint64_t>(),
                                f["part"].get<std::uint64_t>(), bytes);
  });
  handlers.add(Command::instagram_save_finish, [](Replica& replica, const Json& f) {
    return instagram_save_finish(replica, f["id"].get_ref<const std::string&>());
  });
  handlers.add(Command::instagram_saved_chunk, [](Replica& replica, const Json& f) {
    return instagram_saved_chunk(replica, f["id"].get_ref<const std::string&>(), f["asset"].get<std::uint64_t>(),
                                 f["part"].get<std::uint64_t>());
  });
  handlers.add(Command::instagram_saved_info, [](Replica& replica, const Json& f) {
    return instagram_saved_info(replica, f["id"].get_ref<const std::string&>());
  });
  handlers.add(Command::instagram_saved_items, [](Replica& replica, const Json& f) {
    std::optional<std::string> person;
    if (f["person_id"].is_string()) person = f["person_id"].get<std::string>();
    return instagram_saved_items(replica, person, f["offset"].get<std::uint64_t>());
  });
}

}  // namespace ostrel::worker::instagram_saves
