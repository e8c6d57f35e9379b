// What the fixture stores of other applications are written with: a
// database opened for writing in WAL mode (its folders made first), and
// statements run with their values bound in order. A failure throws, naming
// the step, so the test stops there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/bytes.h"
#include "core/sqlite.h"

namespace ostrel::testing {

void must(const sqlite::Result<void>& result, std::string_view what);

sqlite::Database open_fixture(const std::filesystem::path& path);

template <typename V>
sqlite::Result<void> bind_value(sqlite::Statement& s, int i, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return s.bind(i, std::string_view(v));
  } else if constexpr (std::is_same_v<V, std::optional<double>>) {
    return v ? s.bind(i, *v) : s.bind_null(i);
  } else if constexpr (std::is_same_v<V, std::optional<Bytes>>) {
    return v ? s.bind(i, ByteView(*v)) : s.bind_null(i);
  } else {
    return s.bind(i, v);
  }
}

// Runs `sql` with `values` bound to ?1, ?2, ….
template <typename... V>
void run_statement(sqlite::Database& db, const std::string& sql, const V&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error("fixture statement: " + stmt.error().message + " in " + sql);
  int i = 0;
  (must(bind_value(*stmt, ++i, values), "bind"), ...);
  must(stmt->run(), sql);
}

// Runs an INSERT and gives the new row's ROWID.
template <typename... V>
std::int64_t insert(sqlite::Database& db, const std::string& sql, const V&... values) {
  run_statement(db, sql, values...);
  return db.last_insert_rowid();
}

}  // namespace ostrel::testing
