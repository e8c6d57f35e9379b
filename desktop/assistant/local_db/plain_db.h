// The plain local database `ostrel.db` in the application data folder, which
// the five small stores of the local assistant share (analytics events, chat
// history, agent profiles, calendar entries, governance records).
//
// It is an ordinary SQLite file without a key, apart from the owner's
// encrypted store. Every operation opens its own connection through `open`
// and drops it when it returns; a connection waits up to 5 seconds for a
// lock held elsewhere and enforces foreign keys. The folder is private to
// the owner (0700) and the file is created owner-only (0600).
//
// Failures are the texts the owner sees, without a prefix: the database
// engine's own message, the system's message for a folder, and the fixed
// column-reading texts of `Columns`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <initializer_list>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/app/app_handle.h"

namespace ostrel::local_db {

using Status = std::expected<void, std::string>;
template <typename T>
using Result = std::expected<T, std::string>;

inline constexpr char kDbFileName[] = "ostrel.db";
inline constexpr std::chrono::milliseconds kBusyTimeout{5'000};
inline constexpr char kNoDataFolderText[] = "The application data folder is unknown";

// The path of `ostrel.db` in the given data folder; nothing is tested or made.
Result<std::filesystem::path> get_db_path(const std::optional<std::filesystem::path>& data_dir);
Result<std::filesystem::path> get_db_path(const app::AppHandle& app);

// Makes the folder that holds `db` and every folder missing on the way to it
// owner-only, and takes group and other rights away from that folder itself.
Status make_folder(const std::filesystem::path& db);

// A connection with the store's settings. A missing file is created 0600
// beside the already existing folder.
Result<sqlite::Database> open(const std::filesystem::path& db);

// The statement's text with the engine's failure text.
std::string text_of(const sqlite::DbError& error);

// Runs `sql` to completion on `db`; a failure is the engine's text.
Status exec(sqlite::Database& db, std::string_view sql);

// Reads the columns of the current row by kind. The first value of the wrong
// kind is remembered as the failure of the whole row ("Invalid column type
// Null at index: 0, name: id", "Integer 4294967296 out of range at index 0");
// the readers give a default value afterwards.
class Columns {
 public:
  Columns(const sqlite::Statement& row, std::span<const std::string_view> names) : row_(row), names_(names) {}

  std::string text(int i);
  std::int32_t int32(int i);
  std::int64_t int64(int i);
  double real(int i);  // an integer reads as its value
  std::optional<std::string> nullable_text(int i);  // NULL is absent; another kind fails
  // Optional readers never fail: a value of another kind reads as absent.
  std::optional<std::string> optional_text(int i) const;
  std::optional<std::int32_t> optional_int32(int i) const;
  bool flag(int i) const;  // an integer other than 0; false for any other kind

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void wrong_kind(int i);
  const sqlite::Statement& row_;
  std::span<const std::string_view> names_;
  std::optional<std::string> failure_;
};

// Steps `statement` through its rows, turning each into JSON with `read`;
// the first row that cannot be read fails the whole listing.
template <typename Read>
Result<json::Json> list_rows(sqlite::Statement& statement, std::span<const std::string_view> names, Read read) {
  json::Json rows = json::Json::array();
  for (;;) {
    auto step = statement.step();
    if (!step) return std::unexpected(text_of(step.error()));
    if (*step == sqlite::Step::Done) return rows;
    Columns columns(statement, names);
    json::Json row = read(columns);
    if (columns.failure()) return std::unexpected(*columns.failure());
    rows.push_back(std::move(row));
  }
}

// Prepares `sql` on `db`; a failure is the engine's text.
Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql);

// A value bound to a positional parameter.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
Value value_of(const std::optional<std::string>& text);
Value value_of(const std::optional<std::int64_t>& number);

// Prepares `sql` and binds `values` to its parameters ?1, ?2, ... in order.
Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql, std::initializer_list<Value> values);

// Prepares, binds and runs a statement that gives no rows.
Status run(sqlite::Database& db, std::string_view sql, std::initializer_list<Value> values);

// Runs a prepared statement to completion.
Status run(sqlite::Statement& statement);

}  // namespace ostrel::local_db
