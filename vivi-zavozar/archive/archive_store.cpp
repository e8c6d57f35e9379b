#include "archive/archive_store.h"

#include <algorithm>

#include "protocol/field_access.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::archive {

namespace {

using json::Json;
using fields::member_or_null;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

bool is_text(const Json& object, const char* key, std::string_view wanted = {}) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  return wanted.empty() || it->get_ref<const std::string&>() == wanted;
}

bool has_type(const Json& object, const char* key, Json::value_t type) {
  auto it = object.find(key);
  return it != object.end() && it->type() == type;
}

// The export's fixed shape; the owner is checked before.
bool well_formed(const Json& value) {
  if (!is_text(value, "format", "ostrel.life-graph") || !is_text(value, "format_version", "3.0") ||
      !is_text(value, "exported_at") || !has_type(value, "complete", Json::value_t::boolean) ||
      !has_type(value, "unavailable", Json::value_t::array) || !has_type(value, "collections", Json::value_t::object)) {
    return false;
  }
  const auto& collections = value.at("collections");
  return std::all_of(collections.begin(), collections.end(), [](const Json& rows) { return rows.is_array(); });
}

bool collection_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxCollectionNameChars &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Refuses an export older than the newest one kept, complete or partial.
Result<void> check_not_older(sqlite::Database& db, const std::string& exported_at) {
  auto stmt = prepare(db,
                      "SELECT body FROM (SELECT body FROM local_archive UNION ALL SELECT body FROM partial_archive) "
                      "ORDER BY json_extract(body,'$.exported_at') DESC LIMIT 1");
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return {};
  auto newest = decode(stmt->column_text(0));
  if (!newest) return fail(newest.error());
  if (!newest->is_object()) return {};
  auto stored = newest->find("exported_at");
  if (stored != newest->end() && stored->is_string() && stored->get_ref<const std::string&>() > exported_at) {
    return fail(Error::CursorMismatch);
  }
  return {};
}

// The summary of a kept export, or null when none is kept.
Result<Json> export_summary(sqlite::Database& db, std::string_view sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return Json(nullptr);
  auto body = decode(stmt->column_text(0));
  if (!body) return fail(body.error());
  return Json{{"exportedAt", member_or_null(*body, "exported_at")},
              {"complete", member_or_null(*body, "complete")},
              {"manifest", member_or_null(*body, "manifest")},
              {"unavailable", member_or_null(*body, "unavailable")}};
}

}  // namespace

Result<void> save_archive(Replica& replica, const Json& export_value) {
  if (!export_value.is_object() || !is_text(export_value, "owner_id", replica.owner())) return fail(Error::OwnerMismatch);
  if (!well_formed(export_value)) return fail(Error::InvalidPage);
  auto whole = encode(export_value);
  if (!whole) return fail(Error::InvalidPage);

  const auto& exported_at = export_value.at("exported_at").get_ref<const std::string&>();
  const bool complete = export_value.at("complete").get<bool>();
  auto& db = replica.db();
  if (auto r = check_not_older(db, exported_at); !r) return r;

  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  // The collections come in ascending byte order of their names.
  for (const auto& [name, rows] : export_value.at("collections").items()) {
    if (!collection_name(name)) return fail(Error::InvalidPage);
    auto rows_text = encode(rows);
    if (!rows_text) return fail(Error::InvalidPage);
    if (auto r = execute(db,
                         "INSERT INTO archive_collections(name,exported_at,body,source_complete) VALUES(?1,?2,?3,?4) "
                         "ON CONFLICT(name) DO UPDATE SET exported_at=excluded.exported_at,body=excluded.body,"
                         "source_complete=excluded.source_complete WHERE excluded.exported_at>=archive_collections.exported_at",
                         name, exported_at, *rows_text, std::int64_t{complete ? 1 : 0});
        !r) {
      return r;
    }
  }
  const char* keep = complete ? "INSERT INTO local_archive(id,body) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET body=excluded.body"
                              : "INSERT INTO partial_archive(id,body) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET body=excluded.body";
  if (auto r = execute(db, keep, *whole); !r) return r;
  return commit(*tx);
}

Result<Json> archive_status(Replica& replica) {
  auto& db = replica.db();
  auto full = export_summary(db, "SELECT body FROM local_archive WHERE id=1");
  if (!full) return fail(full.error());
  auto partial = export_summary(db, "SELECT body FROM partial_archive WHERE id=1");
  if (!partial) return fail(partial.error());

  auto stmt = prepare(db, "SELECT name,exported_at,json_array_length(body),source_complete FROM archive_collections ORDER BY name");
  if (!stmt) return fail(stmt.error());
  Json available = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    available.push_back({{"collection", stmt->column_text(0)},
                         {"exportedAt", stmt->column_text(1)},
                         {"row_count", stmt->column_int64(2)},
                         {"sourceComplete", stmt->column_int64(3) != 0}});
  }
  return Json{{"owner", replica.owner()}, {"archive", std::move(*full)}, {"partial", std::move(*partial)},
              {"available", std::move(available)}};
}

Result<Json> archive_rows(Replica& replica, const std::string& collection, std::uint64_t offset) {
  if (offset > kMaxArchiveOffset) return fail(Error::InvalidPage);
  auto stmt = prepare(replica.db(), "SELECT exported_at,body,source_complete FROM archive_collections WHERE name=?1", collection);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return fail(Error::Storage);
  auto rows = decode(stmt->column_text(1));
  if (!rows || !rows->is_array()) return fail(Error::Storage);

  const std::size_t count = rows->size();
  Json page = Json::array();
  for (std::size_t i = static_cast<std::size_t>(offset); i < count && page.size() < kArchivePageRows; ++i) {
    page.push_back(std::move((*rows)[i]));
  }
  return Json{{"owner", replica.owner()},
              {"exportedAt", stmt->column_text(0)},
              {"sourceComplete", stmt->column_int64(2) != 0},
              {"rows", std::move(page)},
              {"hasMore", offset + kArchivePageRows < count}};
}

}  // namespace ostrel::worker::archive
