// Short forms for the store's statements: prepare one statement with its
// parameters bound in order (?1, ?2, ...), run it, read one row, or read the
// integer a one-row query yields. Every failure of the database becomes
// `Storage`; values are always bound, never written into the SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

namespace detail {

inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, std::int64_t value) { return stmt.bind(index, value); }
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, int value) {
  return stmt.bind(index, static_cast<std::int64_t>(value));
}
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, std::string_view text) { return stmt.bind(index, text); }
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, const std::string& text) {
  return stmt.bind(index, std::string_view(text));
}
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, const char* text) {
  return stmt.bind(index, std::string_view(text));
}
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, const std::optional<std::string>& text) {
  return stmt.bind(index, text);
}
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, const std::optional<std::int64_t>& value) {
  return stmt.bind(index, value);
}
inline sqlite::Result<void> bind_one(sqlite::Statement& stmt, int index, double value) { return stmt.bind(index, value); }

}  // namespace detail

// Binds `args` to an already prepared statement after resetting it, so one
// statement can run once per row of a batch.
template <typename... Args>
Result<void> rebind(sqlite::Statement& stmt, const Args&... args) {
  if (!stmt.reset()) return std::unexpected(Error::Storage);
  int index = 0;
  bool ok = (... && detail::bind_one(stmt, ++index, args).has_value());
  (void)index;
  if (!ok) return std::unexpected(Error::Storage);
  return {};
}

template <typename... Args>
Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(Error::Storage);
  if (auto r = rebind(*stmt, args...); !r) return std::unexpected(r.error());
  return std::move(*stmt);
}

template <typename... Args>
Result<void> execute(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto stmt = prepare(db, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  if (!stmt->run()) return std::unexpected(Error::Storage);
  return {};
}

// Steps once: true when a row is there to read, false when there is none.
inline Result<bool> step_row(sqlite::Statement& stmt) {
  auto step = stmt.step();
  if (!step) return std::unexpected(Error::Storage);
  return *step == sqlite::Step::Row;
}

// The first column of the one row a query yields, as an integer (a count or
// a flag); Storage when it yields no row. The statement is reset after the
// read: one left on its row holds the store's read lock, and at a commit
// that keeps the write-ahead log from being checkpointed, so the log grows
// with every commit while the statement is kept for the next row.
inline Result<std::int64_t> single_int(sqlite::Statement& stmt) {
  auto row = step_row(stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  const std::int64_t value = stmt.column_int64(0);
  if (!stmt.reset()) return std::unexpected(Error::Storage);
  return value;
}

template <typename... Args>
Result<std::int64_t> single_int(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto stmt = prepare(db, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return single_int(*stmt);
}

inline Result<void> commit(sqlite::Transaction& tx) {
  if (!tx.commit()) return std::unexpected(Error::Storage);
  return {};
}

inline Result<sqlite::Transaction> begin_deferred(sqlite::Database& db) {
  auto tx = sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred);
  if (!tx) return std::unexpected(Error::Storage);
  return std::move(*tx);
}

}  // namespace ostrel::worker
