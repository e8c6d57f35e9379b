#include "store/synced_state.h"

#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

Result<json::Json> sync_keyed_state(sqlite::Database& db, std::string_view upsert, std::string_view select,
                                    const std::string& key, const json::Json& value, std::size_t max_bytes) {
  if (!value.is_null()) {
    if (!value.is_object()) return std::unexpected(Error::InvalidPage);
    auto body = encode(value);
    if (!body) return std::unexpected(body.error());
    if (body->size() > max_bytes) return std::unexpected(Error::InvalidPage);
    if (auto r = execute(db, upsert, key, *body); !r) return std::unexpected(r.error());
  }
  return read_keyed_state(db, select, key);
}

Result<json::Json> read_keyed_state(sqlite::Database& db, std::string_view select, const std::string& key) {
  auto stmt = prepare(db, select, key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return json::Json::object();
  return decode(stmt->column_text(0));
}

}  // namespace ostrel::worker
