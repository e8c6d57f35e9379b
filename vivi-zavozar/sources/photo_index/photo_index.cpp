#include "sources/photo_index/photo_index.h"

#include "protocol/field_access.h"
#include "sources/photos/photo_catalog.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::photo_index {

namespace {

using json::Json;
using fields::member_or_null;

constexpr std::int64_t kDefaultPendingLimit = 32;
constexpr std::int64_t kMaxPendingLimit = 64;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

Result<std::string> model_arg(const Json& args, const char* key) {
  Json value = member_or_null(args, key);
  if (!model_name(value)) return invalid();
  return value.get<std::string>();
}

std::optional<std::int64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

Result<json::Json> pending(Replica& replica, const Json& args, std::int64_t now) {
  auto model = model_arg(args, "model");
  if (!model) return std::unexpected(model.error());
  std::int64_t limit = non_negative_integer(member_or_null(args, "limit")).value_or(kDefaultPendingLimit);
  limit = std::min(limit, kMaxPendingLimit);
  auto scan = photos::current_scan(replica);
  if (!scan) return std::unexpected(scan.error());
  Json items = Json::array();
  if (!*scan) return Json{{"items", items}};
  auto stmt = prepare(
      replica.db(),
      "SELECT c.id,COALESCE(json_extract(c.body,'$.isScreenshot'),0),json_extract(c.body,'$.modifiedAt') "
      "FROM photo_catalog c WHERE c.scan=?1 AND json_extract(c.body,'$.kind')='photo' "
      "AND NOT EXISTS(SELECT 1 FROM photo_embeddings e WHERE e.id=c.id AND e.model=?2 "
      "AND e.modified IS json_extract(c.body,'$.modifiedAt') "
      "AND NOT EXISTS(SELECT 1 FROM photo_analysis t WHERE t.id=c.id AND t.source='thumb' AND t.retry_at<=?3)) "
      "AND NOT EXISTS(SELECT 1 FROM photo_analysis a WHERE a.id=c.id AND a.status!='ok' AND a.retry_at>?3 "
      "AND a.modified IS json_extract(c.body,'$.modifiedAt')) "
      "ORDER BY c.captured DESC,c.id LIMIT ?4",
      **scan, *model, now, limit);
  if (!stmt) return std::unexpected(stmt.error());
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    items.push_back(Json{{"id", stmt->column_text(0)},
                         {"isScreenshot", stmt->column_int64(1) != 0},
                         {"modified", stmt->is_null(2) ? Json(nullptr) : Json(stmt->column_int64(2))}});
  }
  return Json{{"items", std::move(items)}};
}

Result<std::int64_t> embedded_photos(Replica& replica, const std::string& scan, const std::string& model) {
  return single_int(replica.db(),
                    "SELECT count(*) FROM photo_catalog c JOIN photo_embeddings e ON e.id=c.id AND e.model=?2 "
                    "WHERE c.scan=?1 AND json_extract(c.body,'$.kind')='photo'",
                    scan, model);
}

Result<json::Json> activate(Replica& replica, const Json& args) {
  auto model = model_arg(args, "model");
  if (!model) return std::unexpected(model.error());
  auto to = model_arg(args, "to");
  if (!to) return std::unexpected(to.error());
  auto scan = photos::current_scan(replica);
  if (!scan) return std::unexpected(scan.error());
  std::int64_t current = 0;
  std::int64_t next = 0;
  if (*scan) {
    auto c = embedded_photos(replica, **scan, *model);
    if (!c) return std::unexpected(c.error());
    auto n = embedded_photos(replica, **scan, *to);
    if (!n) return std::unexpected(n.error());
    current = *c;
    next = *n;
  }
  // The new model must cover at least 95 % of what the current one covers.
  const bool switched = next * 100 >= current * 95;
  if (switched) {
    if (auto r = execute(replica.db(),
                         "INSERT INTO photo_index_state(id,active_model) VALUES(1,?1) "
                         "ON CONFLICT(id) DO UPDATE SET active_model=excluded.active_model",
                         *to);
        !r)
      return std::unexpected(r.error());
  }
  return Json{{"switched", switched}, {"current", current}, {"next", next}};
}

Result<json::Json> set_paused(Replica& replica, const Json& args) {
  Json paused = member_or_null(args, "paused");
  if (!paused.is_boolean()) return invalid();
  if (auto r = execute(replica.db(),
                       "INSERT INTO photo_index_state(id,user_paused) VALUES(1,?1) "
                       "ON CONFLICT(id) DO UPDATE SET user_paused=excluded.user_paused",
                       paused.get<bool>() ? 1 : 0);
      !r)
    return std::unexpected(r.error());
  auto model = model_arg(args, "model");
  if (!model) return std::unexpected(model.error());
  return photo_index_status(replica, *model);
}

Result<json::Json> active_model(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT active_model FROM photo_index_state WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  auto model = *row ? stmt->column_optional_text(0) : std::nullopt;
  return Json{{"model", model ? Json(*model) : Json(nullptr)}};
}

Result<json::Json> forget_model(Replica& replica, const Json& args) {
  auto model = model_arg(args, "model");
  if (!model) return std::unexpected(model.error());
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, "UPDATE photo_index_state SET active_model=NULL WHERE active_model=?1", *model); !r)
    return std::unexpected(r.error());
  auto removed = single_int(db, "SELECT count(*) FROM photo_embeddings WHERE model=?1", *model);
  if (!removed) return std::unexpected(removed.error());
  if (auto r = execute(db, "DELETE FROM photo_embeddings WHERE model=?1", *model); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"removed", *removed}};
}

Result<json::Json> status(Replica& replica, const Json& args) {
  auto model = model_arg(args, "model");
  if (!model) return std::unexpected(model.error());
  auto answer = photo_index_status(replica, *model);
  if (!answer) return answer;
  Json target = member_or_null(args, "target");
  if (model_name(target)) {
    auto other = photo_index_status(replica, target.get<std::string>());
    if (!other) return std::unexpected(other.error());
    (*answer)["target"] = std::move(*other);
  }
  return answer;
}

}  // namespace

bool model_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  if (name.empty() || name.size() > kMaxModelNameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<json::Json> photo_index_status(Replica& replica, const std::string& model) {
  auto scan = photos::current_scan(replica);
  if (!scan) return std::unexpected(scan.error());
  StatusCounts counts;
  if (*scan) {
    auto c = scan_counts(replica, **scan, model);
    if (!c) return std::unexpected(c.error());
    counts = *c;
  }
  return status_object(replica, scan->has_value(), counts);
}

Result<json::Json> status_object(Replica& replica, bool catalog, const StatusCounts& counts) {
  auto paused_stmt = prepare(replica.db(), "SELECT user_paused FROM photo_index_state WHERE id=1");
  if (!paused_stmt) return std::unexpected(paused_stmt.error());
  auto paused_row = step_row(*paused_stmt);
  if (!paused_row) return std::unexpected(paused_row.error());
  const bool paused = *paused_row && paused_stmt->column_int64(0) != 0;
  return Json{{"photos", counts.photos},
              {"analyzed", counts.analyzed},
              {"fromThumbnail", counts.from_thumbnail},
              {"notLocal", counts.not_local},
              {"failed", counts.failed},
              {"remaining", counts.photos - counts.analyzed - counts.not_local - counts.failed},
              {"catalog", catalog},
              {"userPaused", paused}};
}

Result<json::Json> photo_index(Replica& replica, const std::string& operation, const Json& args, std::int64_t now) {
  if (now < 1) return invalid();
  if (operation == "save") {
    auto model = model_arg(args, "model");
    if (!model) return std::unexpected(model.error());
    auto dimension = non_negative_integer(member_or_null(args, "dimension"));
    Json items = member_or_null(args, "items");
    if (!dimension || !items.is_array()) return invalid();
    return photo_index_save(replica, *model, static_cast<std::uint64_t>(*dimension), items, now);
  }
  if (operation == "status") return status(replica, args);
  if (operation == "search") return photo_index_search(replica, args);
  if (operation == "pending") return pending(replica, args, now);
  if (operation == "activate") return activate(replica, args);
  if (operation == "set_paused") return set_paused(replica, args);
  if (operation == "active_model") return active_model(replica);
  if (operation == "forget_model") return forget_model(replica, args);
  if (operation == "append_catalog") {
    Json items = member_or_null(args, "items");
    if (!items.is_array()) return invalid();
    return photos::append_photo_catalog(replica, items, now);
  }
  if (operation == "catalog_newest") {
    auto newest = photos::photo_catalog_newest(replica);
    if (!newest) return std::unexpected(newest.error());
    return Json{{"newest", *newest ? Json(**newest) : Json(nullptr)}};
  }
  return invalid();
}

void register_handlers(Handlers& h) {
  h.add(Command::photo_index, [](Replica& replica, const Json& f) {
    return photo_index(replica, fields::text(f, "operation"), f.at("args"), fields::integer(f, "now"));
  });
}

}  // namespace ostrel::worker::photo_index
