#include "sources/photos/photo_cache.h"

#include <set>
#include <string>
#include <vector>

#include "sources/photos/catalog_pages.h"
#include "sources/photos/photo_catalog.h"
#include "sources/photos/photo_records.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::photos {

namespace {

using json::Json;

constexpr std::size_t kMaxSaveItems = 24;
constexpr std::uint64_t kMaxCacheTotal = 10'000'000;
constexpr std::uint64_t kMaxCacheOffset = 10'000'000;
constexpr const char* kPreviewKeys[] = {"thumbnail", "previewPixels", "previewStatus"};

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

// A `previewPixels` that is not a non-negative integer counts as 0.
std::uint64_t preview_pixels(const Json& record) {
  auto it = record.find("previewPixels");
  if (it == record.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

bool keeps_cached_preview(const Json& cached, const Json& incoming) {
  auto cached_thumb = cached.find("thumbnail");
  if (cached_thumb == cached.end() || !cached_thumb->is_string()) return false;
  auto new_thumb = incoming.find("thumbnail");
  if (new_thumb == incoming.end() || !new_thumb->is_string()) return true;
  return preview_pixels(cached) > preview_pixels(incoming);
}

Result<std::optional<Json>> stored_record(sqlite::Statement& stmt) {
  auto row = step_row(stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Json>();
  auto record = decode(stmt.column_text(0));
  if (!record) return std::unexpected(record.error());
  if (!record->is_object()) return std::unexpected(Error::Storage);
  return std::optional<Json>(std::move(*record));
}

// Brings the cache back under its cap by evicting photos this save did not
// write, oldest capture first; InvalidPage when this save's own records
// alone pass the cap.
Result<void> evict_for(sqlite::Database& db, const std::set<std::string>& saved) {
  auto sum = single_int(db, "SELECT COALESCE(SUM(length(body)),0) FROM local_photos");
  if (!sum) return std::unexpected(sum.error());
  std::int64_t excess = *sum - kMaxCacheChars;
  if (excess <= 0) return {};
  auto oldest = prepare(db, "SELECT id,length(body) FROM local_photos ORDER BY captured ASC,id ASC");
  if (!oldest) return std::unexpected(oldest.error());
  std::vector<std::string> evicted;
  while (excess > 0) {
    auto row = step_row(*oldest);
    if (!row) return std::unexpected(row.error());
    if (!*row) return invalid();
    std::string id = oldest->column_text(0);
    if (saved.contains(id)) continue;
    excess -= oldest->column_int64(1);
    evicted.push_back(std::move(id));
  }
  if (!oldest->reset()) return std::unexpected(Error::Storage);
  auto remove = prepare(db, "DELETE FROM local_photos WHERE id=?1");
  if (!remove) return std::unexpected(remove.error());
  for (const auto& id : evicted) {
    if (auto r = rebind(*remove, id); !r) return r;
    if (!remove->run()) return std::unexpected(Error::Storage);
  }
  return {};
}

}  // namespace

Result<json::Json> photo_connection(Replica& replica, std::optional<bool> enabled) {
  auto& db = replica.db();
  if (enabled) {
    if (auto r = execute(db, "UPDATE local_photos_state SET connected=?1 WHERE id=1", *enabled ? 1 : 0); !r)
      return std::unexpected(r.error());
  }
  auto connected = single_int(db, "SELECT connected FROM local_photos_state WHERE id=1");
  if (!connected) return std::unexpected(connected.error());
  return Json{{"connected", *connected != 0}};
}

Result<json::Json> save_photos(Replica& replica, const Json& items, std::optional<std::uint64_t> total,
                               std::optional<bool> limited, std::int64_t saved_at) {
  if (!items.is_array() || items.size() > kMaxSaveItems || saved_at <= 0 || (total && *total > kMaxCacheTotal))
    return invalid();
  for (const auto& item : items) {
    if (auto r = validate(item); !r) return std::unexpected(r.error());
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto lookup = prepare(db, "SELECT body FROM local_photos WHERE id=?1");
  auto upsert = prepare(db,
                        "INSERT INTO local_photos(id,captured,body) VALUES(?1,?2,?3) "
                        "ON CONFLICT(id) DO UPDATE SET captured=excluded.captured,body=excluded.body");
  if (!lookup || !upsert) return std::unexpected(Error::Storage);
  std::set<std::string> saved;
  for (const auto& item : items) {
    const auto& id = item.at("id").get_ref<const std::string&>();
    if (auto r = rebind(*lookup, id); !r) return std::unexpected(r.error());
    auto cached = stored_record(*lookup);
    if (!cached) return std::unexpected(cached.error());
    Json record = item;
    if (*cached && keeps_cached_preview(**cached, item)) {
      for (const char* key : kPreviewKeys) {
        if (auto it = (*cached)->find(key); it != (*cached)->end()) record[key] = *it;
      }
    }
    auto body = encode(record);
    if (!body) return std::unexpected(body.error());
    if (auto r = rebind(*upsert, id, captured_of(record), *body); !r) return std::unexpected(r.error());
    if (!upsert->run()) return std::unexpected(Error::Storage);
    saved.insert(id);
  }
  if (auto r = evict_for(db, saved); !r) return std::unexpected(r.error());
  auto state = prepare(db, "UPDATE local_photos_state SET total=COALESCE(?1,total),limited=COALESCE(?2,limited),saved_at=?3 "
                           "WHERE id=1");
  if (!state) return std::unexpected(state.error());
  bool bound = state->bind(1, total ? std::optional<std::int64_t>(static_cast<std::int64_t>(*total)) : std::nullopt) &&
               state->bind(2, limited ? std::optional<std::int64_t>(*limited ? 1 : 0) : std::nullopt) &&
               state->bind(3, saved_at) && state->run();
  if (!bound) return std::unexpected(Error::Storage);
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"saved", true}, {"savedAt", saved_at}};
}

Result<json::Json> cached_photos(Replica& replica, std::uint64_t offset) {
  if (offset > kMaxCacheOffset) return invalid();
  auto& db = replica.db();
  auto state = prepare(db, "SELECT total,limited,saved_at FROM local_photos_state WHERE id=1");
  if (!state) return std::unexpected(state.error());
  auto state_row = step_row(*state);
  if (!state_row || !*state_row) return std::unexpected(Error::Storage);
  auto count = single_int(db, "SELECT count(*) FROM local_photos");
  if (!count) return std::unexpected(count.error());
  auto page = prepare(db, "SELECT body FROM local_photos ORDER BY captured DESC,id LIMIT 24 OFFSET ?1",
                      static_cast<std::int64_t>(offset));
  if (!page) return std::unexpected(page.error());
  std::vector<std::string> bodies;
  while (true) {
    auto row = step_row(*page);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    bodies.push_back(page->column_text(0));
  }
  Json items = Json::array();
  std::size_t bytes = 0;
  for (const auto& body : bodies) {
    bytes += body.size();
    if (bytes > kPageBytes) break;
    auto record = decode(body);
    if (!record) return std::unexpected(record.error());
    items.push_back(std::move(*record));
  }
  const auto next = static_cast<std::int64_t>(offset + items.size());
  return Json{{"items", std::move(items)},
              {"total", state->column_int64(0)},
              {"cachedCount", *count},
              {"limited", state->column_int64(1) != 0},
              {"savedAt", state->column_int64(2)},
              {"nextOffset", next < *count ? Json(next) : Json(nullptr)}};
}

Result<json::Json> save_photo_preview(Replica& replica, const Json& preview, std::int64_t saved_at) {
  if (!preview.is_object()) return invalid();
  auto id = preview.find("id");
  if (id == preview.end() || !id->is_string()) return invalid();
  for (const auto& [key, value] : preview.items()) {
    if (key != "id" && key != "thumbnail" && key != "previewPixels" && key != "previewStatus") return invalid();
  }
  auto& db = replica.db();
  const auto& photo_id = id->get_ref<const std::string&>();
  auto cached_stmt = prepare(db, "SELECT body FROM local_photos WHERE id=?1", photo_id);
  if (!cached_stmt) return std::unexpected(cached_stmt.error());
  auto found = stored_record(*cached_stmt);
  if (!found) return std::unexpected(found.error());
  bool from_catalog = false;
  if (!*found) {
    auto catalog_stmt = prepare(db, "SELECT body FROM photo_catalog WHERE id=?1", photo_id);
    if (!catalog_stmt) return std::unexpected(catalog_stmt.error());
    found = stored_record(*catalog_stmt);
    if (!found) return std::unexpected(found.error());
    if (!*found) return invalid();
    from_catalog = true;
  }
  Json record = std::move(**found);
  for (const auto& [key, value] : preview.items()) record[key] = value;

  std::optional<std::uint64_t> total;
  std::optional<bool> limited;
  if (from_catalog) {
    auto status = photo_catalog_status(replica);
    if (!status) return std::unexpected(status.error());
    if (status->is_object()) {
      const auto& t = (*status)["total"];
      if (t.is_number_integer() && t.get<std::int64_t>() >= 0) total = t.get<std::uint64_t>();
    }
    limited = false;
  }
  return save_photos(replica, Json::array({std::move(record)}), total, limited, saved_at);
}

}  // namespace ostrel::worker::photos
