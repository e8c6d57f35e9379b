#include "sources/photos/catalog_pages.h"

#include <charconv>
#include <cmath>

#include "sources/photos/photo_catalog.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::photos {

namespace {

using json::Json;

constexpr std::int64_t kLatestFilterTime = 4'102'444'800'000;  // 2100-01-01 in milliseconds
constexpr std::size_t kMaxCellSideBytes = 7;
constexpr std::size_t kMaxFilterTextChars = 100;
constexpr std::uint64_t kMaxOffset = 10'000'000;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

std::optional<double> cell_side(std::string_view side) {
  if (side.empty() || side.size() > kMaxCellSideBytes) return std::nullopt;
  auto dot = side.find('.');
  if (dot == std::string_view::npos || dot + 2 != side.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(side.data(), side.data() + side.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != side.data() + side.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool cell_ok(std::string_view cell) {
  auto colon = cell.find(':');
  if (colon == std::string_view::npos || cell.find(':', colon + 1) != std::string_view::npos) return false;
  auto lat = cell_side(cell.substr(0, colon));
  auto lon = cell_side(cell.substr(colon + 1));
  return lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180;
}

std::optional<std::int64_t> filter_time(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(kLatestFilterTime)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  auto v = value.get<std::int64_t>();
  if (v < 0 || v > kLatestFilterTime) return std::nullopt;
  return v;
}

}  // namespace

const char kCellExpression[] =
    "printf('%.1f:%.1f',round(json_extract(c.body,'$.location.latitude'),1),"
    "round(json_extract(c.body,'$.location.longitude'),1))";

Result<CatalogFilter> catalog_filter(const Json& value) {
  CatalogFilter filter;
  if (value.is_null()) return filter;
  if (!value.is_object()) return invalid();
  for (const auto& [key, item] : value.items()) {
    if (key == "cell") {
      if (!item.is_string() || !cell_ok(item.get_ref<const std::string&>())) return invalid();
      filter.cell = item.get<std::string>();
    } else if (key == "text") {
      if (!item.is_string()) return invalid();
      auto trimmed = text::trim_unicode_space(item.get_ref<const std::string&>());
      if (!trimmed || trimmed->empty() || trimmed->find('\0') != std::string_view::npos) return invalid();
      auto chars = text::char_count(*trimmed);
      if (!chars || *chars > kMaxFilterTextChars) return invalid();
      auto lower = text::unicode_lower(*trimmed);
      if (!lower) return invalid();
      filter.text = std::move(*lower);
    } else if (key == "from" || key == "to") {
      auto time = filter_time(item);
      if (!time) return invalid();
      (key == "from" ? filter.from : filter.to) = time;
    } else if (key == "kind") {
      if (!(item == "photo" || item == "video")) return invalid();
      filter.kind = item.get<std::string>();
    } else if (key == "favorites") {
      if (!item.is_boolean()) return invalid();
      filter.favorites = item.get<bool>();
    } else {
      return invalid();
    }
  }
  if (filter.from && filter.to && *filter.from >= *filter.to) return invalid();
  return filter;
}

const std::string& catalog_condition() {
  static const std::string condition =
      std::string("c.scan=?1 AND (?2 IS NULL OR ") + kCellExpression +
      "=?2) AND (?3 IS NULL OR c.captured>=?3) AND (?4 IS NULL OR c.captured<?4)"
      " AND (?5=0 OR json_extract(c.body,'$.favorite')=1) AND (?6 IS NULL OR json_extract(c.body,'$.kind')=?6)"
      " AND (?7 IS NULL OR instr(unicode_lower(COALESCE(json_extract(c.body,'$.filename'),'')),?7)>0"
      " OR EXISTS(SELECT 1 FROM photo_place_names n WHERE n.cell=" +
      kCellExpression + " AND instr(unicode_lower(n.name),?7)>0))";
  return condition;
}

Result<void> bind_condition(sqlite::Statement& stmt, const std::string& scan, const CatalogFilter& filter) {
  bool ok = stmt.bind(1, std::string_view(scan)) && stmt.bind(2, filter.cell) && stmt.bind(3, filter.from) &&
            stmt.bind(4, filter.to) && stmt.bind(5, std::int64_t{filter.favorites ? 1 : 0}) &&
            stmt.bind(6, filter.kind) && stmt.bind(7, filter.text);
  if (!ok) return std::unexpected(Error::Storage);
  return {};
}

Result<void> lay_preview_over(Json& record, const std::optional<std::string>& cached_body) {
  if (!cached_body) return {};
  auto cached = decode(*cached_body);
  if (!cached) return std::unexpected(cached.error());
  if (!cached->is_object()) return std::unexpected(Error::Storage);
  for (const char* key : {"thumbnail", "previewPixels", "previewStatus"}) {
    if (auto it = cached->find(key); it != cached->end()) record[key] = *it;
  }
  return {};
}

Result<json::Json> photo_catalog_rows(Replica& replica, std::uint64_t offset, const Json& filter_value) {
  if (offset > kMaxOffset) return invalid();
  auto filter = catalog_filter(filter_value);
  if (!filter) return std::unexpected(filter.error());
  auto status = photo_catalog_status(replica);
  if (!status) return std::unexpected(status.error());
  const std::string scan = status->is_object() ? (*status)["scan"].get<std::string>() : std::string();

  auto& db = replica.db();
  auto page = db.prepare("SELECT c.body,p.body FROM photo_catalog c LEFT JOIN local_photos p ON p.id=c.id WHERE " +
                         catalog_condition() + " ORDER BY c.captured DESC,c.id LIMIT 24 OFFSET ?8");
  if (!page || page->parameter_count() != 8) return std::unexpected(Error::Storage);
  if (auto r = bind_condition(*page, scan, *filter); !r) return std::unexpected(r.error());
  if (!page->bind(8, static_cast<std::int64_t>(offset))) return std::unexpected(Error::Storage);

  Json items = Json::array();
  std::size_t bytes = 0;
  while (true) {
    auto row = step_row(*page);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto record = decode(page->column_text(0));
    if (!record) return std::unexpected(record.error());
    if (auto r = lay_preview_over(*record, page->column_optional_text(1)); !r) return std::unexpected(r.error());
    auto text = encode(*record);
    if (!text) return std::unexpected(text.error());
    if (bytes + text->size() > kPageBytes) break;
    bytes += text->size();
    items.push_back(std::move(*record));
  }

  std::int64_t total = 0;
  std::int64_t cached_count = 0;
  if (filter->empty()) {
    if (status->is_object()) {
      total = (*status)["total"].get<std::int64_t>();
      cached_count = (*status)["processed"].get<std::int64_t>();
    }
  } else {
    auto count = db.prepare("SELECT count(*) FROM photo_catalog c WHERE " + catalog_condition());
    if (!count) return std::unexpected(Error::Storage);
    if (auto r = bind_condition(*count, scan, *filter); !r) return std::unexpected(r.error());
    auto matches = single_int(*count);
    if (!matches) return std::unexpected(matches.error());
    total = cached_count = *matches;
  }
  const auto next = static_cast<std::int64_t>(offset + items.size());
  return Json{{"items", std::move(items)},
              {"total", total},
              {"cachedCount", cached_count},
              {"nextOffset", next < cached_count ? Json(next) : Json(nullptr)},
              {"limited", false},
              {"savedAt", status->is_object() ? (*status)["savedAt"] : Json(nullptr)},
              {"catalog", *status},
              {"filtered", !filter->empty()}};
}

}  // namespace ostrel::worker::photos
