#include "assistant/overnight/overnight_status.h"

#include <string>
#include <vector>

#include "assistant/overnight/overnight_digests.h"
#include "assistant/overnight/overnight_rules.h"
#include "assistant/overnight/overnight_runs.h"
#include "assistant/overnight/overnight_settings.h"
#include "protocol/field_access.h"
#include "store/statements.h"

namespace ostrel::worker::overnight {

namespace {

constexpr std::int64_t kStatusRuns = 20;
constexpr std::int64_t kMaxPhotoWindowSeconds = 604'800;
constexpr std::int64_t kPlaceNames = 5;
constexpr std::int64_t kMillisecondsPerSecond = 1000;

json::Json digest_summary(const json::Json& view) {
  auto cards = view.find("cards");
  return json::Json{{"day", fields::member_or_null(view, "day")},
                    {"createdAt", fields::member_or_null(view, "createdAt")},
                    {"sync", fields::member_or_null(view, "sync")},
                    {"cards", cards != view.end() && cards->is_array() ? cards->size() : 0}};
}

Result<json::Json> latest_runs(Replica& replica) {
  std::vector<std::string> ids;
  {
    auto stmt = prepare(replica.db(), "SELECT id FROM overnight_runs ORDER BY started_at DESC,rowid DESC LIMIT ?1",
                        kStatusRuns);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = step_row(*stmt);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      ids.push_back(stmt->column_text(0));
    }
  }
  json::Json runs = json::Json::array();
  for (const auto& id : ids) {
    // A run that cannot be read is left out.
    auto view = overnight_run(replica, id);
    if (view && *view) runs.push_back(std::move(**view));
  }
  return runs;
}

// The distinct names saved for the cells of the window's located photos, by
// name. A query that fails while it runs gives no names rather than an error.
Result<json::Json> place_names(Replica& replica, std::int64_t from_ms, std::int64_t to_ms) {
  auto stmt = prepare(replica.db(),
                      "SELECT DISTINCT n.name FROM photo_catalog c JOIN photo_place_names n ON n.cell="
                      "printf('%.1f:%.1f',round(json_extract(c.body,'$.location.latitude'),1),"
                      "round(json_extract(c.body,'$.location.longitude'),1)) "
                      "WHERE c.captured>=?1 AND c.captured<?2 "
                      "AND json_extract(c.body,'$.location.latitude') IS NOT NULL "
                      "AND json_extract(c.body,'$.location.longitude') IS NOT NULL "
                      "ORDER BY n.name LIMIT ?3",
                      from_ms, to_ms, kPlaceNames);
  if (!stmt) return std::unexpected(stmt.error());
  json::Json names = json::Json::array();
  for (;;) {
    auto step = stmt->step();
    if (!step) return json::Json::array();
    if (*step == sqlite::Step::Done) break;
    if (stmt->column_type(0) == sqlite::ColumnType::Text) names.push_back(stmt->column_text(0));
  }
  return names;
}

}  // namespace

Result<json::Json> overnight_status(Replica& replica) {
  auto runs = latest_runs(replica);
  if (!runs) return std::unexpected(runs.error());
  auto digest = digest_row(replica, std::nullopt);
  if (!digest) return std::unexpected(digest.error());
  auto settings = overnight_settings_value(replica);
  if (!settings) return std::unexpected(settings.error());
  auto cursors = overnight_cursors(replica);
  if (!cursors) return std::unexpected(cursors.error());
  return json::Json{{"owner", replica.owner()},
                    {"settings", std::move(*settings)},
                    {"runs", std::move(*runs)},
                    {"cursors", std::move(*cursors)},
                    {"latestDigest", *digest ? digest_summary(**digest) : json::Json(nullptr)}};
}

Result<json::Json> overnight_photo_summary(Replica& replica, std::int64_t from, std::int64_t to) {
  if (!valid_overnight_time(from) || !valid_overnight_time(to) || from >= to || to - from > kMaxPhotoWindowSeconds) {
    return std::unexpected(Error::InvalidPage);
  }
  // The catalogue counts milliseconds.
  const std::int64_t from_ms = from * kMillisecondsPerSecond;
  const std::int64_t to_ms = to * kMillisecondsPerSecond;
  auto& db = replica.db();
  auto count = single_int(db, "SELECT count(*) FROM photo_catalog WHERE captured>=?1 AND captured<?2", from_ms, to_ms);
  if (!count) return std::unexpected(count.error());
  json::Json latest = nullptr;
  {
    auto stmt = prepare(db, "SELECT max(captured) FROM photo_catalog WHERE captured>=?1 AND captured<?2", from_ms, to_ms);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = step_row(*stmt);
    if (!row || !*row) return std::unexpected(Error::Storage);
    if (!stmt->is_null(0)) latest = stmt->column_int64(0) / kMillisecondsPerSecond;
  }
  auto places = place_names(replica, from_ms, to_ms);
  if (!places) return std::unexpected(places.error());
  return json::Json{{"count", *count}, {"latest", std::move(latest)}, {"places", std::move(*places)}};
}

}  // namespace ostrel::worker::overnight
