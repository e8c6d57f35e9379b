#include "testing/local_account_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::testing {

namespace fs = std::filesystem;
using json::Json;

namespace {

// "OSLA" in the database header marks a file this service made.
constexpr std::int64_t kApplicationId = 0x4F534C41;
constexpr std::int64_t kSchemaVersion = 1;
constexpr char kLegacyStateFile[] = "state.json";

constexpr char kSchema[] =
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE records(kind TEXT NOT NULL, id TEXT NOT NULL, sort TEXT NOT NULL, body TEXT NOT NULL,"
    " PRIMARY KEY(kind, id)) WITHOUT ROWID;"
    "CREATE INDEX records_by_sort ON records(kind, sort, id);"
    "CREATE TABLE versions(kind TEXT PRIMARY KEY, version INTEGER NOT NULL) WITHOUT ROWID;";

std::string refused(const fs::path& file, const std::string& why) {
  return "the state file " + file.string() + " " + why + "; move it away to start afresh";
}

// The earlier service's state: {"port", "service"}; nothing when absent.
std::expected<std::optional<Json>, std::string> legacy_state(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::optional<Json>();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object() || !(*parsed)["port"].is_number_unsigned() ||
      (*parsed)["port"].get<std::uint64_t>() > 65535 || !(*parsed)["service"].is_object()) {
    return std::unexpected(refused(file, "is not one this service wrote"));
  }
  return std::optional<Json>(std::move(*parsed));
}

}  // namespace

std::expected<LocalAccountStore, std::string> LocalAccountStore::open(const fs::path& folder) {
  const fs::path file = folder / kLocalAccountDatabase;
  const bool fresh = !fs::exists(file);
  if (fresh) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("the state file " + file.string() + " cannot be made: " + std::strerror(errno));
    ::close(fd);
  }
  if (::chmod(file.c_str(), 0600) != 0) {
    return std::unexpected("the state file " + file.string() + " cannot be kept private: " + std::strerror(errno));
  }
  auto db = sqlite::Database::open(file.string(), sqlite::OpenMode::ReadWrite, sqlite::Links::Refuse);
  if (!db) return std::unexpected(refused(file, "cannot be opened (" + db.error().message + ")"));

  // A damaged file or another program's database fails here, before anything is written.
  auto check = sqlite::query_text(*db, "PRAGMA quick_check");
  if (!check || check->value_or("") != "ok") {
    return std::unexpected(refused(file, "is not a readable database (" +
                                             (check ? check->value_or("") : check.error().message) + ")"));
  }
  auto application = sqlite::query_int64(*db, "PRAGMA application_id");
  auto tables = sqlite::query_int64(*db, "SELECT count(*) FROM sqlite_master");
  if (!application || !tables) return std::unexpected(refused(file, "is not a readable database"));
  const bool empty = tables->value_or(0) == 0 && application->value_or(0) == 0;
  if (!empty && application->value_or(0) != kApplicationId) {
    return std::unexpected(refused(file, "is not a database of this service"));
  }
  if (auto wal = db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000"); !wal) {
    return std::unexpected(refused(file, "cannot be written (" + wal.error().message + ")"));
  }

  LocalAccountStore store(std::move(*db), file);
  if (empty) {
    const fs::path legacy_file = folder / kLegacyStateFile;
    auto legacy = legacy_state(legacy_file);
    if (!legacy) return std::unexpected(legacy.error());
    bool made = store.write([&](LocalAccountStore& s) {
      if (!s.db_.exec(kSchema) ||
          !s.db_.exec("PRAGMA application_id=" + std::to_string(kApplicationId) +
                      "; PRAGMA user_version=" + std::to_string(kSchemaVersion))) {
        return false;
      }
      if (!*legacy) return true;
      return s.put_setting("port", (**legacy)["port"]) && s.put_setting("oauth", (**legacy)["service"]);
    });
    if (!made) return std::unexpected(refused(file, "could not be set up"));
    // Taken in whole: the old file goes, so it is never taken in twice.
    if (*legacy) fs::remove(legacy_file);
  } else {
    auto version = sqlite::query_int64(store.db_, "PRAGMA user_version");
    if (!version || version->value_or(0) != kSchemaVersion) {
      return std::unexpected(refused(file, "was written by another version of this service"));
    }
  }
  return store;
}

LocalAccountStore::LocalAccountStore(sqlite::Database db, fs::path file)
    : lock_(std::make_unique<std::recursive_mutex>()), db_(std::move(db)), file_(std::move(file)) {}

LocalAccountStore::LocalAccountStore(LocalAccountStore&&) noexcept = default;
LocalAccountStore::~LocalAccountStore() = default;

bool LocalAccountStore::write(const std::function<bool(LocalAccountStore&)>& write) {
  std::lock_guard hold(*lock_);
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  if (!transaction) return false;
  ++depth_;
  bool keep = false;
  try {
    keep = write(*this);
  } catch (const std::exception&) {
    keep = false;
  }
  --depth_;
  return keep && transaction->commit().has_value();
}

std::optional<Json> LocalAccountStore::setting(const std::string& key) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare("SELECT value FROM settings WHERE key=?1");
  if (!statement || !statement->bind(1, std::string_view(key))) return std::nullopt;
  auto step = statement->step();
  if (!step || *step != sqlite::Step::Row) return std::nullopt;
  auto parsed = json::parse_strict(statement->column_text(0));
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool LocalAccountStore::put_setting(const std::string& key, const Json& value) {
  std::lock_guard hold(*lock_);
  if (depth_ == 0) return write([&](LocalAccountStore& s) { return s.put_setting(key, value); });
  auto statement = db_.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) "
                               "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  return statement && statement->bind(1, std::string_view(key)) && statement->bind(2, std::string_view(json::dump(value))) && statement->run();
}

bool LocalAccountStore::bump(const std::string& kind) {
  auto statement = db_.prepare("INSERT INTO versions(kind, version) VALUES(?1, 1) "
                               "ON CONFLICT(kind) DO UPDATE SET version=version+1");
  return statement && statement->bind(1, std::string_view(kind)) && statement->run();
}

bool LocalAccountStore::put(const std::string& kind, const StoredRecord& record) {
  std::lock_guard hold(*lock_);
  if (depth_ == 0) return write([&](LocalAccountStore& s) { return s.put(kind, record); });
  auto statement = db_.prepare("INSERT INTO records(kind, id, sort, body) VALUES(?1, ?2, ?3, ?4) "
                               "ON CONFLICT(kind, id) DO UPDATE SET sort=excluded.sort, body=excluded.body");
  return statement && statement->bind(1, std::string_view(kind)) && statement->bind(2, std::string_view(record.id)) && statement->bind(3, std::string_view(record.sort)) &&
         statement->bind(4, std::string_view(json::dump(record.body))) && statement->run() && bump(kind);
}

bool LocalAccountStore::remove(const std::string& kind, const std::string& id) {
  std::lock_guard hold(*lock_);
  if (depth_ == 0) return write([&](LocalAccountStore& s) { return s.remove(kind, id); });
  auto statement = db_.prepare("DELETE FROM records WHERE kind=?1 AND id=?2");
  return statement && statement->bind(1, std::string_view(kind)) && statement->bind(2, std::string_view(id)) && statement->run() && bump(kind);
}

std::vector<StoredRecord> LocalAccountStore::rows(sqlite::Statement& statement) {
  std::vector<StoredRecord> out;
  for (;;) {
    auto step = statement.step();
    if (!step || *step != sqlite::Step::Row) break;
    auto body = json::parse_strict(statement.column_text(2));
    out.push_back({statement.column_text(0), statement.column_text(1), body ? std::move(*body) : Json()});
  }
  return out;
}

std::optional<StoredRecord> LocalAccountStore::get(const std::string& kind, const std::string& id) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare("SELECT id, sort, body FROM records WHERE kind=?1 AND id=?2");
  if (!statement || !statement->bind(1, std::string_view(kind)) || !statement->bind(2, std::string_view(id))) return std::nullopt;
  auto found = rows(*statement);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<StoredRecord> LocalAccountStore::page(const std::string& kind, const std::string& after,
                                                  std::size_t limit) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare("SELECT id, sort, body FROM records WHERE kind=?1 AND id>?2 ORDER BY id LIMIT ?3");
  if (!statement || !statement->bind(1, std::string_view(kind)) || !statement->bind(2, std::string_view(after)) ||
      !statement->bind(3, static_cast<std::int64_t>(limit))) {
    return {};
  }
  return rows(*statement);
}

std::vector<std::pair<std::string, std::string>> LocalAccountStore::page_texts(const std::string& kind,
                                                                              const std::string& after,
                                                                              std::size_t limit) {
  std::lock_guard hold(*lock_);
  std::vector<std::pair<std::string, std::string>> out;
  auto statement = db_.prepare("SELECT id, body FROM records WHERE kind=?1 AND id>?2 ORDER BY id LIMIT ?3");
  if (!statement || !statement->bind(1, std::string_view(kind)) || !statement->bind(2, std::string_view(after)) ||
      !statement->bind(3, static_cast<std::int64_t>(limit))) {
    return out;
  }
  for (;;) {
    auto step = statement->step();
    if (!step || *step != sqlite::Step::Row) break;
    std::string body = statement->column_text(1);
    // A body that is not JSON reads as null, as `page` reads it.
    if (!json::Json::accept(body)) body = "null";
    out.emplace_back(statement->column_text(0), std::move(body));
  }
  return out;
}

std::vector<StoredRecord> LocalAccountStore::range(const std::string& kind, const std::string& from,
                                                   const std::string& to, const std::string& after,
                                                   std::size_t limit) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare(
      "SELECT id, sort, body FROM records WHERE kind=?1 AND sort>=?2 AND sort<=?3 AND id>?4 ORDER BY id LIMIT ?5");
  if (!statement || !statement->bind(1, std::string_view(kind)) || !statement->bind(2, std::string_view(from)) || !statement->bind(3, std::string_view(to)) ||
      !statement->bind(4, std::string_view(after)) || !statement->bind(5, static_cast<std::int64_t>(limit))) {
    return {};
  }
  return rows(*statement);
}

std::vector<StoredRecord> LocalAccountStore::all(const std::string& kind) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare("SELECT id, sort, body FROM records WHERE kind=?1 ORDER BY sort, id");
  if (!statement || !statement->bind(1, std::string_view(kind))) return {};
  return rows(*statement);
}

std::int64_t LocalAccountStore::count(const std::string& kind) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare("SELECT count(*) FROM records WHERE kind=?1");
  if (!statement || !statement->bind(1, std::string_view(kind))) return 0;
  auto step = statement->step();
  return step && *step == sqlite::Step::Row ? statement->column_int64(0) : 0;
}

std::int64_t LocalAccountStore::version(const std::string& kind) {
  std::lock_guard hold(*lock_);
  auto statement = db_.prepare("SELECT version FROM versions WHERE kind=?1");
  if (!statement || !statement->bind(1, std::string_view(kind))) return 0;
  auto step = statement->step();
  return step && *step == sqlite::Step::Row ? statement->column_int64(0) : 0;
}

}  // namespace ostrel::testing
