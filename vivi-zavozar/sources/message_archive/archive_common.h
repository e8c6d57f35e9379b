// What the archive's commands share: the sources, the time window of a
// request's `now`, the key shape, and the store routines of a source's
// settings row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::message_archive {

// Always listed in this order.
inline constexpr std::array<std::string_view, 4> kSources = {"imessage", "whatsapp", "instagram", "telegram"};

inline constexpr std::int64_t kFirstTime = 946'684'800;     // 2000-01-01T00:00:00Z
inline constexpr std::int64_t kLastTime = 253'402'300'799;  // 9999-12-31T23:59:59Z
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::int64_t kWeek = 604'800;

bool known_source(std::string_view source);
inline bool time_ok(std::int64_t now) { return now >= kFirstTime && now <= kLastTime; }

// 64 characters of 0-9 and a-f.
bool key_shape(std::string_view key);

// Tab, line feed and carriage return are the only controls some texts allow.
bool controls_free_except_breaks(std::string_view text);

// The source's adopted generation while it is enabled.
Result<std::optional<std::int64_t>> current_generation(sqlite::Database& db, std::string_view source);
// The key of the account bound to the source.
Result<std::optional<std::string>> bound_account(sqlite::Database& db, std::string_view source);
// Whether the source's settings row has `enabled` = 1.
Result<bool> source_enabled(sqlite::Database& db, std::string_view source);
// Deletes everything kept for the source; the number of queue rows deleted.
Result<std::int64_t> forget(sqlite::Database& db, std::string_view source);
// The status row of one source.
Result<json::Json> status_row(Replica& replica, std::string_view source);

// Binds `values` in order (?1, ?2, ...) after a reset, NULL for an absent
// optional or nullptr, so one statement serves every row of a batch. Text
// is bound in place, without a copy into SQLite's memory (a batch binds
// some twenty texts per row, and each copy is one more locked and wiped
// allocation): every function below resets the statement before it
// returns, while the values it was given are still there.
namespace binding {
inline sqlite::Result<void> one(sqlite::Statement& s, int i, std::int64_t v) { return s.bind(i, v); }
inline sqlite::Result<void> one(sqlite::Statement& s, int i, std::string_view v) { return s.bind_in_place(i, v); }
inline sqlite::Result<void> one(sqlite::Statement& s, int i, const std::string& v) {
  return s.bind_in_place(i, std::string_view(v));
}
inline sqlite::Result<void> one(sqlite::Statement& s, int i, const char* v) {
  return s.bind_in_place(i, std::string_view(v));
}
inline sqlite::Result<void> one(sqlite::Statement& s, int i, const std::optional<std::string>& v) {
  return v ? s.bind_in_place(i, std::string_view(*v)) : s.bind_null(i);
}
inline sqlite::Result<void> one(sqlite::Statement& s, int i, std::optional<std::int64_t> v) { return s.bind(i, v); }
inline sqlite::Result<void> one(sqlite::Statement& s, int i, std::nullptr_t) { return s.bind_null(i); }

// Resets the statement when it goes out of scope.
struct ResetAtExit {
  sqlite::Statement& stmt;
  ~ResetAtExit() { (void)stmt.reset(); }
};

template <typename... Values>
Result<void> bind_values(sqlite::Statement& stmt, const Values&... values) {
  if (!stmt.reset()) return std::unexpected(Error::Storage);
  int index = 0;
  bool ok = (... && one(stmt, ++index, values).has_value());
  if (!ok) return std::unexpected(Error::Storage);
  return {};
}
}  // namespace binding

// Binds and runs to completion; the number of rows changed.
template <typename... Values>
Result<std::int64_t> run_bound(sqlite::Database& db, sqlite::Statement& stmt, const Values&... values) {
  binding::ResetAtExit reset{stmt};
  if (auto r = binding::bind_values(stmt, values...); !r) return std::unexpected(r.error());
  if (!stmt.run()) return std::unexpected(Error::Storage);
  return db.changes();
}

// Binds and steps once: what `read` makes of the row, nothing when no row
// came.
template <typename Read, typename... Values>
auto read_first(sqlite::Statement& stmt, Read read, const Values&... values)
    -> Result<std::optional<decltype(read(stmt))>> {
  binding::ResetAtExit reset{stmt};
  if (auto r = binding::bind_values(stmt, values...); !r) return std::unexpected(r.error());
  auto step = stmt.step();
  if (!step) return std::unexpected(Error::Storage);
  if (*step != sqlite::Step::Row) return std::optional<decltype(read(stmt))>();
  return std::optional<decltype(read(stmt))>(read(stmt));
}

// Binds and steps once: whether a row came.
template <typename... Values>
Result<bool> first_row(sqlite::Statement& stmt, const Values&... values) {
  auto found = read_first(stmt, [](sqlite::Statement&) { return true; }, values...);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

// The queue's commands read and write up to 20,000 rows and their indexes
// in key order, which is random page order: with SQLite's default 2 MB page
// cache every miss decrypts a page again. A worker serves one request, so
// the connection's cache is widened for the queue's commands to hold the
// whole queue (each page is then decrypted once).
inline Result<void> widen_page_cache(sqlite::Database& db) {
  if (!db.exec("PRAGMA cache_size=-32768")) return std::unexpected(Error::Storage);
  return {};
}

// Whether `table` has `column` (`table` is one of the archive's own names).
Result<bool> has_column(sqlite::Database& db, std::string_view table, std::string_view column);
Result<bool> table_exists(sqlite::Database& db, std::string_view name);

}  // namespace ostrel::worker::message_archive
