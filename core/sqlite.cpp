#include "core/sqlite.h"

#include <string>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

extern "C" void ostrel_sqlcipher_release_idle_pages(void);

namespace ostrel::sqlite {

void release_idle_locked_pages() { ostrel_sqlcipher_release_idle_pages(); }

// The statements a connection keeps for another `prepare` of the same text.
struct KeptStatements {
  std::size_t limit = 0;
  std::unordered_map<std::string, sqlite3_stmt*> by_text;

  ~KeptStatements() { clear(); }
  void clear() {
    for (auto& [text, stmt] : by_text) sqlite3_finalize(stmt);
    by_text.clear();
  }
};

namespace {

// SQLite sets itself up on the first open, and two threads that open their
// first databases at once would both write its global configuration. It is
// set up here once instead, before any open; a failure comes back from
// every open.
int initialised() {
  static const int rc = sqlite3_initialize();
  return rc;
}

}  // namespace

Result<Database> Database::open(const std::string& path, OpenMode mode, Links links) {
  if (int rc = initialised(); rc != SQLITE_OK) return std::unexpected(DbError{rc, sqlite3_errstr(rc)});
  int flags = SQLITE_OPEN_NOMUTEX;
  if (links == Links::Refuse) flags |= SQLITE_OPEN_NOFOLLOW;
  switch (mode) {
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError err{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  Database out(db);
  if (mode == OpenMode::ReadOnly) {
    if (auto r = out.exec("PRAGMA query_only=1"); !r) return std::unexpected(r.error());
  }
  return out;
}

Result<Database> Database::open_memory() { return open(":memory:", OpenMode::ReadWriteCreate); }

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::move(other.kept_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  // Kept statements go first, so the connection closes now rather than
  // waiting for them; statements still held finalize themselves later.
  kept_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Database::keep_prepared(std::size_t limit) {
  if (!kept_) kept_ = std::make_shared<KeptStatements>();
  kept_->limit = limit;
}

DbError Database::error(int code) const { return {code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)}; }

Result<void> Database::key_raw(ByteView key) {
  // x'<hex>' including the quotes, as SQLCipher's raw-key form.
  SecretBytes text;
  text.append("x'", 2);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t b : key) {
    text.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
    text.push_back(static_cast<std::uint8_t>(kHex[b & 0xf]));
  }
  text.push_back('\'');
  int rc = sqlite3_key(db_, text.data(), static_cast<int>(text.size()));
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Database::exec(std::string_view sql) {
  std::string owned(sql);
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  if (kept_) {
    if (auto found = kept_->by_text.find(std::string(sql)); found != kept_->by_text.end()) {
      sqlite3_stmt* stmt = found->second;
      kept_->by_text.erase(found);
      return Statement(db_, stmt, kept_);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error(rc));
  }
  if (kept_) return Statement(db_, stmt, kept_);
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      kept_(std::move(other.kept_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  auto kept = kept_.lock();
  kept_.reset();
  const char* text = kept ? sqlite3_sql(stmt) : nullptr;
  if (text != nullptr && kept->by_text.size() < kept->limit) {
    // As fresh: no row held, every parameter back to NULL. A reset reports
    // the last step's error again, which the step already gave its caller.
    (void)sqlite3_reset(stmt);
    (void)sqlite3_clear_bindings(stmt);
    if (kept->by_text.emplace(text, stmt).second) return;
  }
  sqlite3_finalize(stmt);
}

DbError Statement::error(int code) const { return {code, sqlite3_errmsg(db_)}; }

#define OSTREL_CHECK_BIND(expr)                          \
  do {                                                   \
    int rc_ = (expr);                                    \
    if (rc_ != SQLITE_OK) return std::unexpected(error(rc_)); \
    return {};                                           \
  } while (0)

Result<void> Statement::bind(int index, std::int64_t value) { OSTREL_CHECK_BIND(sqlite3_bind_int64(stmt_, index, value)); }
Result<void> Statement::bind(int index, double value) { OSTREL_CHECK_BIND(sqlite3_bind_double(stmt_, index, value)); }
Result<void> Statement::bind(int index, std::string_view text) {
  OSTREL_CHECK_BIND(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_in_place(int index, std::string_view text) {
  OSTREL_CHECK_BIND(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, ByteView blob) {
  // A zero-length blob is still a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = blob.empty() ? &kEmpty : blob.data();
  OSTREL_CHECK_BIND(sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_null(int index) { OSTREL_CHECK_BIND(sqlite3_bind_null(stmt_, index)); }

#undef OSTREL_CHECK_BIND

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Result<void> Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<Step> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return std::unexpected(error(rc));
}

Result<void> Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::run() {
  for (;;) {
    auto s = step();
    if (!s) return std::unexpected(s.error());
    if (*s == Step::Done) return {};
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

Bytes Statement::column_blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? Bytes(p, p + n) : Bytes();
}

std::string_view Statement::column_text_view(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  // Text stored as UTF-8 is already what column_text would give; any other
  // value is converted by SQLite as column_text converts it.
  const void* p = sqlite3_value_type(value) == SQLITE_TEXT && sqlite3_value_encoding(value) == SQLITE_UTF8
                      ? sqlite3_column_blob(stmt_, column)
                      : sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

ByteView Statement::column_blob_view(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? ByteView(p, static_cast<std::size_t>(n)) : ByteView();
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int64(column);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
  if (sqlite3_get_autocommit(db.handle()) == 0) {
    if (auto r = db.exec("SAVEPOINT nested"); !r) return std::unexpected(r.error());
    return Transaction(db, true);
  }
  const char* sql = kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE"
                    : kind == TransactionKind::Exclusive ? "BEGIN EXCLUSIVE"
                                                         : "BEGIN DEFERRED";
  if (auto r = db.exec(sql); !r) return std::unexpected(r.error());
  return Transaction(db, false);
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), savepoint_(other.savepoint_) {}

Transaction::~Transaction() {
  if (!db_) return;
  // A savepoint rolled back stays open until released.
  (void)db_->exec(savepoint_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
}

Result<void> Transaction::commit() {
  if (!db_) return std::unexpected(DbError{SQLITE_MISUSE, "transaction already ended"});
  auto r = db_->exec(savepoint_ ? "RELEASE nested" : "COMMIT");
  if (!r) return r;  // still open: the destructor rolls back
  db_ = nullptr;
  return {};
}

Result<std::optional<std::int64_t>> query_int64(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto s = stmt->step();
  if (!s) return std::unexpected(s.error());
  if (*s == Step::Done) return std::optional<std::int64_t>();
  return stmt->column_optional_int64(0);
}

Result<std::optional<std::string>> query_text(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto s = stmt->step();
  if (!s) return std::unexpected(s.error());
  if (*s == Step::Done) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

}  // namespace ostrel::sqlite
