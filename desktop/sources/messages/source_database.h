// Opening another application's SQLite database strictly read-only, and
// probing which tables and columns it has.
//
// A connection is opened read-only without the library's own locking (it is
// used by one thread), waits at most one second for a writer, and is set
// query-only, so no statement of a reader can change the file. Each read
// opens its own connection and drops it when done.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"

namespace ostrel::local_messages {

// The owner-facing texts of each opening step, which differ per store.
struct OpenTexts {
  const char* unavailable;  // no regular file at the path
  const char* cannot_open;
  const char* busy;
  const char* read_only;
};

inline constexpr char kReadOnlyUnavailableText[] = "Read-only source unavailable";

std::expected<sqlite::Database, std::string> open_source(const std::filesystem::path& path, const OpenTexts& texts);

// Whether a regular file (symbolic links followed) is at `path`.
bool regular_file(const std::filesystem::path& path);

using ColumnList = std::vector<std::string>;

// The column names of `table` as `PRAGMA table_info` gives them; an empty
// list when the table is missing. Only the program's own constant table
// names are passed. Fails only when SQL fails.
std::expected<ColumnList, sqlite::DbError> probe_columns(sqlite::Database& db, std::string_view table);
// The same, with every failure read as an empty list.
ColumnList columns_or_empty(sqlite::Database& db, std::string_view table);

// Whether `columns` holds `name`, ignoring ASCII case.
bool has_column(const ColumnList& columns, std::string_view name);

}  // namespace ostrel::local_messages
