// A thin RAII layer over SQLite/SQLCipher: one `Database` per connection,
// `Statement`s prepared from it, and `Transaction` guards that roll back
// unless committed. Every call returns a value or a `DbError`; nothing
// throws. Text is bound and read as raw bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::sqlite {

struct DbError {
  int code = 0;          // SQLite's primary or extended result code
  std::string message;   // SQLite's own text; never contains bound values
};

template <typename T>
using Result = std::expected<T, DbError>;

enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate };

// Whether a symbolic link as the file's own name is followed or refused.
enum class Links { Follow, Refuse };

class Statement;
struct KeptStatements;

class Database {
 public:
  // Opens `path` (raw bytes, no URI interpretation). ReadOnly connections
  // are also query-only.
  static Result<Database> open(const std::string& path, OpenMode mode, Links links = Links::Follow);
  static Result<Database> open_memory();

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Keys an SQLCipher connection with a raw 32-byte key (`x'<hex>'` form).
  // The key text is wiped after use.
  Result<void> key_raw(ByteView key);

  // Runs one or more statements without results.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // From now on keeps up to `limit` statements once their `Statement` is
  // dropped (reset, every parameter cleared), and `prepare` of the same
  // text takes the kept one instead of compiling it again. For connections
  // that run the same few statements many times; off by default.
  void keep_prepared(std::size_t limit);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  DbError error(int code) const;
  void close();
  sqlite3* db_ = nullptr;
  std::shared_ptr<KeptStatements> kept_;  // null unless keep_prepared was called
  friend class Statement;
};

enum class Step { Row, Done };

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQL (?1, ?2, ...).
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  // Binds text the statement reads where it is, without a copy: the text
  // must stay valid until the statement is reset (which binds every
  // parameter to NULL again) or finalized.
  Result<void> bind_in_place(int index, std::string_view text);
  Result<void> bind(int index, ByteView blob);
  Result<void> bind_null(int index);
  Result<void> bind(int index, const std::optional<std::string>& text);
  Result<void> bind(int index, std::optional<std::int64_t> value);

  Result<Step> step();
  Result<void> reset();

  // Runs the statement to completion, ignoring rows.
  Result<void> run();

  bool is_null(int column) const;
  ColumnType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  Bytes column_blob(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  // The text or bytes of a column where SQLite holds them, valid until the
  // next step or reset or another read of the same column; empty for NULL.
  // UTF-8 text is read without the copy that column_text has SQLite make
  // to end it with a NUL.
  std::string_view column_text_view(int column) const;
  ByteView column_blob_view(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  int column_count() const;
  // The number of the highest parameter the statement names (?N counts N).
  int parameter_count() const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::weak_ptr<KeptStatements> kept = {})
      : db_(db), stmt_(stmt), kept_(std::move(kept)) {}
  DbError error(int code) const;
  // Hands the statement back to its connection's kept statements, or
  // finalizes it.
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<KeptStatements> kept_;
  friend class Database;
};

enum class TransactionKind { Deferred, Immediate, Exclusive };

// Begins on construction through `begin`; rolls back when dropped uncommitted.
// Begun while another transaction is open, it is a savepoint inside it: its
// commit keeps its changes for the outer transaction to commit or roll back,
// and dropping it uncommitted undoes only what was written since it began.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, TransactionKind kind = TransactionKind::Deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  Transaction(Database& db, bool savepoint) : db_(&db), savepoint_(savepoint) {}
  Database* db_ = nullptr;
  bool savepoint_ = false;
};

// Convenience for one-row reads: returns the first row's column 0 as text/int.
Result<std::optional<std::int64_t>> query_int64(Database& db, std::string_view sql);
Result<std::optional<std::string>> query_text(Database& db, std::string_view sql);

// With memory security on, a page whose last locked allocation was freed
// stays locked until this is called (or too many are waiting), so memory
// that a piece of work frees and takes again is locked once for the work.
// Unlocks those pages; a process calls it when a piece of work has ended.
void release_idle_locked_pages();

}  // namespace ostrel::sqlite
