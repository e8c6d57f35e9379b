#include "scan/staged_scan.h"

#include "protocol/field_access.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::scan {

Result<BeginRequest> begin_request(const json::Json& fields) {
  BeginRequest begin{fields::text(fields, "as_of"), fields::integer(fields, "started_at")};
  if (!token(begin.as_of) || begin.started_at < 0) return std::unexpected(Error::InvalidPage);
  return begin;
}

PageRequest page_request(const json::Json& fields) {
  return PageRequest{
      .as_of = fields::text(fields, "as_of"),
      .cursor = fields::optional_text(fields, "cursor"),
      .next_cursor = fields::optional_text(fields, "next_cursor"),
      .items = &fields.at("items"),
      .fetched_at = fields::integer(fields, "fetched_at"),
  };
}

Result<std::vector<StagedItem>> check_page(const PageRequest& page, std::size_t max_items, const ItemRule& rule) {
  if (!token(page.as_of) || page.fetched_at < 0 || page.items->size() > max_items) {
    return std::unexpected(Error::InvalidPage);
  }
  if (page.next_cursor && !token(*page.next_cursor)) return std::unexpected(Error::InvalidPage);

  std::vector<StagedItem> staged;
  staged.reserve(page.items->size());
  // std::string compares bytes as unsigned values, a prefix first.
  std::string previous = page.cursor.value_or("");
  for (const auto& item : *page.items) {
    if (!item.is_object()) return std::unexpected(Error::InvalidPage);
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return std::unexpected(Error::InvalidPage);
    const auto& id_text = id->get_ref<const std::string&>();
    if (!token(id_text) || !(id_text > previous) || !rule(item)) return std::unexpected(Error::InvalidPage);
    auto body = encode(item);
    if (!body) return std::unexpected(body.error());
    if (body->size() > kMaxRecordBytes) return std::unexpected(Error::InvalidPage);
    staged.push_back({id_text, std::move(*body), &item});
    previous = id_text;
  }
  if (page.next_cursor && (staged.empty() || *page.next_cursor != staged.back().id)) {
    return std::unexpected(Error::InvalidPage);
  }
  return staged;
}

bool continues(const std::string& scan_as_of, const std::optional<std::string>& scan_cursor, const PageRequest& page) {
  return scan_as_of == page.as_of && scan_cursor == page.cursor;
}

json::Json scan_object(const std::optional<std::string>& as_of, const std::optional<std::string>& cursor,
                       std::int64_t started_at) {
  if (!as_of) return nullptr;
  return json::Json{{"asOf", *as_of}, {"cursor", cursor ? json::Json(*cursor) : json::Json(nullptr)}, {"startedAt", started_at}};
}

Result<void> open_scan(sqlite::Database& db, std::string_view clear_staging, std::string_view open_scan,
                       const json::Json& fields) {
  auto begin = begin_request(fields);
  if (!begin) return std::unexpected(begin.error());
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, clear_staging); !r) return r;
  if (auto r = execute(db, open_scan, begin->as_of, begin->started_at); !r) return r;
  return commit(*tx);
}

}  // namespace ostrel::worker::scan
