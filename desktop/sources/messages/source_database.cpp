#include "desktop/sources/messages/source_database.h"

#include <sys/stat.h>

#include <sqlite3.h>

#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::local_messages {

namespace {

constexpr int kBusyTimeoutMs = 1000;

}  // namespace

bool regular_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<sqlite::Database, std::string> open_source(const std::filesystem::path& path, const OpenTexts& texts) {
  if (!regular_file(path)) return std::unexpected(std::string(texts.unavailable));
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadOnly);
  if (!db) return std::unexpected(std::string(texts.cannot_open));
  if (sqlite3_busy_timeout(db->handle(), kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(std::string(texts.busy));
  if (!db->exec("PRAGMA query_only=ON")) return std::unexpected(std::string(texts.read_only));
  return std::move(*db);
}

std::expected<ColumnList, sqlite::DbError> probe_columns(sqlite::Database& db, std::string_view table) {
  auto exists = db.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)");
  if (!exists) return std::unexpected(exists.error());
  if (auto b = exists->bind(1, table); !b) return std::unexpected(b.error());
  auto step = exists->step();
  if (!step) return std::unexpected(step.error());
  if (*step != sqlite::Step::Row || exists->column_int64(0) == 0) return ColumnList{};

  auto info = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!info) return std::unexpected(info.error());
  ColumnList names;
  for (;;) {
    auto row = info->step();
    if (!row) return std::unexpected(row.error());
    if (*row == sqlite::Step::Done) break;
    if (auto name = text_at(*info, 1)) names.push_back(std::move(*name));
  }
  return names;
}

ColumnList columns_or_empty(sqlite::Database& db, std::string_view table) {
  auto columns = probe_columns(db, table);
  return columns ? std::move(*columns) : ColumnList{};
}

bool has_column(const ColumnList& columns, std::string_view name) {
  for (const auto& c : columns) {
    if (ascii_iequals(c, name)) return true;
  }
  return false;
}

}  // namespace ostrel::local_messages
