#include "desktop/assistant/local_db/plain_db.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/app/private_folders.h"

namespace ostrel::local_db {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::string_view kind_name(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::Integer: return "Integer";
    case sqlite::ColumnType::Float: return "Real";
    case sqlite::ColumnType::Text: return "Text";
    case sqlite::ColumnType::Blob: return "Blob";
    case sqlite::ColumnType::Null: return "Null";
  }
  return "Null";
}

// Creates a missing file owner-only before the engine opens it; an existing
// file is left as it is.
Status create_private_file(const fs::path& db) {
  int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return std::unexpected(os_error(errno));
}

}  // namespace

Result<fs::path> get_db_path(const std::optional<fs::path>& data_dir) {
  if (!data_dir || data_dir->empty()) return std::unexpected(std::string(kNoDataFolderText));
  return *data_dir / kDbFileName;
}

Result<fs::path> get_db_path(const app::AppHandle& app) { return get_db_path(app.options().data_dir); }

Status make_folder(const fs::path& db) {
  const fs::path folder = db.parent_path();
  // Every folder missing on the way is made private too: this can be the
  // first start in a home without ~/.local/share.
  errno = 0;
  if (!app::make_private_folders(folder)) return std::unexpected(os_error(errno != 0 ? errno : ENOTDIR));
  if (::chmod(folder.c_str(), kFolderMode) != 0) return std::unexpected(os_error(errno));
  return {};
}

Result<sqlite::Database> open(const fs::path& db) {
  if (auto made = create_private_file(db); !made) return std::unexpected(made.error());
  auto opened = sqlite::Database::open(db.string(), sqlite::OpenMode::ReadWriteCreate);
  if (!opened) return std::unexpected(text_of(opened.error()));
  sqlite3_busy_timeout(opened->handle(), static_cast<int>(kBusyTimeout.count()));
  // Our build leaves foreign keys off by default; chat messages rely on them.
  if (auto on = opened->exec("PRAGMA foreign_keys=ON"); !on) return std::unexpected(text_of(on.error()));
  return std::move(*opened);
}

std::string text_of(const sqlite::DbError& error) { return error.message; }

Status exec(sqlite::Database& db, std::string_view sql) {
  if (auto done = db.exec(sql); !done) return std::unexpected(text_of(done.error()));
  return {};
}

Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(text_of(statement.error()));
  return std::move(*statement);
}

Value value_of(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

Value value_of(const std::optional<std::int64_t>& number) {
  if (!number) return nullptr;
  return *number;
}

Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql, std::initializer_list<Value> values) {
  auto statement = prepare(db, sql);
  if (!statement) return statement;
  int index = 1;
  for (const auto& value : values) {
    auto bound = std::visit(
        [&](const auto& v) -> sqlite::Result<void> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return statement->bind_null(index);
          } else if constexpr (std::is_same_v<V, std::string>) {
            return statement->bind(index, std::string_view(v));
          } else {
            return statement->bind(index, v);
          }
        },
        value);
    if (!bound) return std::unexpected(text_of(bound.error()));
    ++index;
  }
  return statement;
}

Status run(sqlite::Database& db, std::string_view sql, std::initializer_list<Value> values) {
  auto statement = prepare(db, sql, values);
  if (!statement) return std::unexpected(statement.error());
  return run(*statement);
}

Status run(sqlite::Statement& statement) {
  if (auto done = statement.run(); !done) return std::unexpected(text_of(done.error()));
  return {};
}

void Columns::wrong_kind(int i) {
  if (failure_) return;
  failure_ = "Invalid column type " + std::string(kind_name(row_.column_type(i))) + " at index: " + std::to_string(i) +
             ", name: " + std::string(i < static_cast<int>(names_.size()) ? names_[i] : "");
}

std::string Columns::text(int i) {
  if (row_.column_type(i) != sqlite::ColumnType::Text) {
    wrong_kind(i);
    return {};
  }
  return row_.column_text(i);
}

std::int64_t Columns::int64(int i) {
  if (row_.column_type(i) != sqlite::ColumnType::Integer) {
    wrong_kind(i);
    return 0;
  }
  return row_.column_int64(i);
}

std::int32_t Columns::int32(int i) {
  if (row_.column_type(i) != sqlite::ColumnType::Integer) {
    wrong_kind(i);
    return 0;
  }
  std::int64_t value = row_.column_int64(i);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    if (!failure_) failure_ = "Integer " + std::to_string(value) + " out of range at index " + std::to_string(i);
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

double Columns::real(int i) {
  auto type = row_.column_type(i);
  if (type == sqlite::ColumnType::Float) return row_.column_double(i);
  if (type == sqlite::ColumnType::Integer) return static_cast<double>(row_.column_int64(i));
  wrong_kind(i);
  return 0;
}

std::optional<std::string> Columns::nullable_text(int i) {
  if (row_.column_type(i) == sqlite::ColumnType::Null) return std::nullopt;
  return text(i);
}

std::optional<std::string> Columns::optional_text(int i) const {
  if (row_.column_type(i) != sqlite::ColumnType::Text) return std::nullopt;
  return row_.column_text(i);
}

std::optional<std::int32_t> Columns::optional_int32(int i) const {
  if (row_.column_type(i) != sqlite::ColumnType::Integer) return std::nullopt;
  std::int64_t value = row_.column_int64(i);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

bool Columns::flag(int i) const {
  return row_.column_type(i) == sqlite::ColumnType::Integer && row_.column_int64(i) != 0;
}

}  // namespace ostrel::local_db
