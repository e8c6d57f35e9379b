#include "offline_edits/edit_record.h"

#include <algorithm>
#include <array>

#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::offline {

namespace {

constexpr std::size_t kMaxValueBytes = 4000;
constexpr std::array<std::string_view, 5> kContactFields = {"name", "relationship", "notes", "tier", "is_favorite"};
constexpr std::array<std::string_view, 8> kEventFields = {"title",    "event_date",  "event_time", "end_date",
                                                          "end_time", "location",    "description", "timezone"};

json::Json optional_json(const std::optional<json::Json>& value) { return value ? *value : json::Json(nullptr); }

// The first `count` characters of a string; the empty string otherwise.
json::Json leading_chars(const json::Json& value, std::size_t count) {
  if (!value.is_string()) return "";
  auto kept = text::first_chars(value.get_ref<const std::string&>(), count);
  return kept ? json::Json(*kept) : value;
}

json::Json normal(std::string_view field, const json::Json& value) {
  if (field == "tier") {
    return value.is_string() && !value.get_ref<const std::string&>().empty() ? value : json::Json("normal");
  }
  if (field == "event_time" || field == "end_time") return leading_chars(value, 5);
  if (field == "event_date" || field == "end_date") return leading_chars(value, 10);
  if (field == "is_favorite") return value.is_boolean() ? value : json::Json(false);
  return value.is_null() ? json::Json("") : value;
}

Result<std::optional<json::Json>> optional_parsed(const sqlite::Statement& row, int column) {
  if (row.is_null(column)) return std::optional<json::Json>();
  auto value = decode(row.column_text(column));
  if (!value) return std::unexpected(value.error());
  return std::optional<json::Json>(std::move(*value));
}

}  // namespace

json::Json Edit::json() const {
  return json::Json{{"id", id},
                    {"kind", kind},
                    {"record", record},
                    {"state", state},
                    {"base", base},
                    {"changes", changes},
                    {"remote", optional_json(remote)},
                    {"conflicts", optional_json(conflicts)},
                    {"forced", forced},
                    {"attempts", attempts},
                    {"error", error ? json::Json(*error) : json::Json(nullptr)},
                    {"retryAt", retry_at ? json::Json(*retry_at) : json::Json(nullptr)},
                    {"createdAt", created_at},
                    {"updatedAt", updated_at}};
}

Result<Edit> edit_from_row(const sqlite::Statement& row) {
  Edit edit;
  edit.id = row.column_text(0);
  edit.kind = row.column_text(1);
  edit.record = row.column_text(2);
  edit.request = row.column_text(3);
  auto base = decode(row.column_text(4));
  auto changes = decode(row.column_text(5));
  auto sent = optional_parsed(row, 6);
  auto remote = optional_parsed(row, 7);
  auto conflicts = optional_parsed(row, 8);
  if (!base || !changes || !sent || !remote || !conflicts) return std::unexpected(Error::Storage);
  edit.base = std::move(*base);
  edit.changes = std::move(*changes);
  edit.sent = std::move(*sent);
  edit.remote = std::move(*remote);
  edit.conflicts = std::move(*conflicts);
  edit.forced = row.column_int64(9) != 0;
  edit.state = row.column_text(10);
  edit.attempts = row.column_int64(11);
  edit.error = row.column_optional_text(12);
  edit.retry_at = row.column_optional_int64(13);
  edit.created_at = row.column_int64(14);
  edit.updated_at = row.column_int64(15);
  return edit;
}

Result<std::optional<Edit>> load_edit(sqlite::Database& db, const std::string& id) {
  auto stmt = prepare(db, std::string("SELECT ") + kEditColumns + " FROM offline_edits WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  return first_edit(*stmt);
}

Result<std::optional<Edit>> first_edit(sqlite::Statement& stmt) {
  auto row = step_row(stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Edit>();
  auto edit = edit_from_row(stmt);
  if (!edit) return std::unexpected(edit.error());
  return std::optional<Edit>(std::move(*edit));
}

bool editable_field(std::string_view kind, std::string_view field) {
  if (kind == "contact") return std::find(kContactFields.begin(), kContactFields.end(), field) != kContactFields.end();
  if (kind == "event") return std::find(kEventFields.begin(), kEventFields.end(), field) != kEventFields.end();
  return false;
}

bool valid_value(std::string_view kind, std::string_view field, const json::Json& value) {
  if (kind == "contact" && field == "is_favorite") return value.is_boolean();
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= kMaxValueBytes && text.find('\0') == std::string::npos;
}

bool same(std::string_view field, const json::Json& a, const json::Json& b) { return normal(field, a) == normal(field, b); }

}  // namespace ostrel::worker::offline
