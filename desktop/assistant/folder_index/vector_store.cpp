#include "desktop/assistant/folder_index/vector_store.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <queue>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "desktop/assistant/folder_index/filter_texts.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::folder_index {

namespace fs = std::filesystem;
using json::Json;

static_assert(std::endian::native == std::endian::little, "vectors are stored as little-endian floats");

namespace {

constexpr int kBusyMs = 5'000;
constexpr std::size_t kVectorBytes = kDimension * sizeof(float);

// The vectors sit in their own table, so that a scan skips the texts, keyed
// by path and then row id: a folder's vectors are one range of neighbouring
// pages however the writes interleaved folders. Rows of about 1.5 KiB stay
// whole on a page of kPageSize (on 4 KiB pages each would spill to its own
// overflow page).
constexpr char kCreateTables[] =
    "CREATE TABLE IF NOT EXISTS codebase_vectors (id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
    "content TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS codebase_vector_values (path TEXT NOT NULL, id INTEGER NOT NULL, "
    "vector BLOB NOT NULL, PRIMARY KEY (path, id)) WITHOUT ROWID;"
    // Folder selections read a range of this index instead of every row.
    "CREATE INDEX IF NOT EXISTS codebase_vectors_path ON codebase_vectors (path);"
    "PRAGMA user_version = 1;";
constexpr int kPageSize = 16'384;
// Version 0 kept the vectors by row id alone: the rows move, with their
// chunk's path, into the table by path.
constexpr std::int64_t kVectorsByPath = 1;
constexpr char kClusterVectors[] =
    "ALTER TABLE codebase_vector_values RENAME TO codebase_vector_values_by_id;"
    "CREATE TABLE codebase_vector_values (path TEXT NOT NULL, id INTEGER NOT NULL, "
    "vector BLOB NOT NULL, PRIMARY KEY (path, id)) WITHOUT ROWID;"
    "INSERT INTO codebase_vector_values (path, id, vector) SELECT c.path, v.id, v.vector "
    "FROM codebase_vector_values_by_id v JOIN codebase_vectors c ON c.id = v.id;"
    "DROP TABLE codebase_vector_values_by_id;"
    "PRAGMA user_version = 1;";
constexpr char kCreateFolders[] = "CREATE TABLE IF NOT EXISTS indexed_folders (path TEXT NOT NULL)";
// A folder's own path and every path under it (see folder_predicate).
constexpr char kUnderFolder[] = "(path = ? OR (path >= ? AND path < ?))";

std::string text_of(const sqlite::DbError& e) { return e.message; }

template <typename T>
Result<T> failed(const sqlite::DbError& e) {
  return std::unexpected(text_of(e));
}

Result<bool> has_table(sqlite::Database& db, std::string_view name) {
  auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!st) return failed<bool>(st.error());
  if (auto b = st->bind(1, name); !b) return failed<bool>(b.error());
  auto step = st->step();
  if (!step) return failed<bool>(step.error());
  return *step == sqlite::Step::Row;
}

Result<void> run_all(sqlite::Statement& st) {
  if (auto done = st.run(); !done) return failed<void>(done.error());
  return {};
}

Result<void> bind_folder(sqlite::Statement& st, int first, const FolderMatch& m) {
  for (auto [index, text] : {std::pair{first, &m.exact}, std::pair{first + 1, &m.prefix}, std::pair{first + 2, &m.prefix_end}}) {
    if (auto b = st.bind(index, std::string_view(*text)); !b) return failed<void>(b.error());
  }
  return {};
}

Result<void> delete_under(sqlite::Database& db, const std::string& folder) {
  const FolderMatch m = folder_match(folder);
  const std::string under = kUnderFolder;
  for (const std::string& sql : {"DELETE FROM codebase_vector_values WHERE " + under, "DELETE FROM codebase_vectors WHERE " + under}) {
    auto st = db.prepare(sql);
    if (!st) return failed<void>(st.error());
    if (auto b = bind_folder(*st, 1, m); !b) return b;
    if (auto r = run_all(*st); !r) return r;
  }
  return {};
}

float squared_distance(const float* a, const unsigned char* stored) {
  // One copy into aligned floats lets the loop below run on vector registers.
  alignas(64) float b[kDimension];
  std::memcpy(b, stored, kVectorBytes);
  float sum = 0;
  for (std::size_t i = 0; i < kDimension; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// Whether `path` starts, component by component, with `folder`.
bool under(const std::string& path, const std::string& folder) {
  fs::path p(path), f(folder);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // a trailing "/"
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

Result<void> use_wal(sqlite::Database& db) {
  // Switching a fresh file to the write-ahead log needs it to itself; a
  // connection that meets another one's lock there is not made to wait by
  // the busy timeout, so it waits here, as long.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
  for (;;) {
    auto wal = db.exec("PRAGMA journal_mode=WAL");
    if (wal) return {};
    if ((wal.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) {
      return failed<void>(wal.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<std::int64_t> schema_version(sqlite::Database& db) {
  auto version = sqlite::query_int64(db, "PRAGMA user_version");
  if (!version) return failed<std::int64_t>(version.error());
  return version->value_or(0);
}

// Whether the store keeps its vectors by row id alone, as before version 1.
Result<bool> vectors_by_row_id(sqlite::Database& db) {
  auto version = schema_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version >= kVectorsByPath) return false;
  return has_table(db, "codebase_vector_values");  // none in a new store: its first write makes the tables
}

// Moves the vectors to the table by path in one transaction; the answers
// stay the same (ties go by row id either way). Another connection may have
// moved them while this one waited to write.
Result<void> cluster_by_path(sqlite::Database& db) {
  auto tx = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!tx) return failed<void>(tx.error());
  auto old = vectors_by_row_id(db);
  if (!old) return std::unexpected(old.error());
  if (!*old) return {};
  if (auto moved = db.exec(kClusterVectors); !moved) return failed<void>(moved.error());
  if (auto done = tx->commit(); !done) return failed<void>(done.error());
  return {};
}

// Writes the whole file anew on kPageSize pages, without the free ones. A
// store that fails it works on as it was.
void rewrite_pages(sqlite::Database& db) {
  if (auto rewritten = db.exec("PRAGMA page_size = " + std::to_string(kPageSize) + "; VACUUM"); !rewritten) {
    spdlog::warn("the vector store was not rewritten on larger pages: {}", rewritten.error().message);
  }
}

// Brings a store from before version 1 to the current layout: the vectors
// to the table by path and the file to kPageSize pages. The page size
// changes only by rewriting the file, out of the write-ahead log, which
// needs the file to itself: then the rows are rewritten on the larger pages
// first, moved there, and the pages they left given back. While another
// connection has the file open, the vectors move within the write-ahead log
// on the pages as they are, and a later connection rewrites the pages.
Result<void> upgrade(sqlite::Database& db) {
  auto old = vectors_by_row_id(db);
  if (!old) return std::unexpected(old.error());
  auto size = sqlite::query_int64(db, "PRAGMA page_size");
  if (!size) return failed<void>(size.error());
  const bool small = size->value_or(kPageSize) < kPageSize;
  if (!*old && !small) return {};
  auto mode = sqlite::query_text(db, "PRAGMA journal_mode=DELETE");
  if (!mode && (mode.error().code & 0xff) != SQLITE_BUSY) return failed<void>(mode.error());
  if (!mode || mode->value_or("") != "delete") return *old ? cluster_by_path(db) : Result<void>{};
  if (small) rewrite_pages(db);
  Result<void> moved;
  if (*old) {
    moved = cluster_by_path(db);
    if (moved) rewrite_pages(db);
  }
  auto wal = use_wal(db);
  return moved ? wal : moved;
}

}  // namespace

Json to_json(const SearchResult& r) { return Json{{"path", r.path}, {"content", r.content}, {"score", r.score}}; }

Result<sqlite::Database> VectorStore::connect() const {
  struct stat st{};
  if (::stat(data_dir_.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(data_dir_, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    ::chmod(data_dir_.c_str(), 0700);
  }
  const fs::path folder = data_dir_ / kStoreFolder;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  const fs::path file = folder / kStoreFile;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  else if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  auto db = sqlite::Database::open(file.string(), sqlite::OpenMode::ReadWrite, sqlite::Links::Refuse);
  if (!db) return failed<sqlite::Database>(db.error());
  sqlite3_busy_timeout(db->handle(), kBusyMs);
  // Takes effect on a new file only, before its first page is written.
  if (auto pages = db->exec("PRAGMA page_size = " + std::to_string(kPageSize)); !pages) {
    return failed<sqlite::Database>(pages.error());
  }
  if (auto wal = use_wal(*db); !wal) return std::unexpected(wal.error());
  if (auto current = upgrade(*db); !current) return std::unexpected(current.error());
  return std::move(*db);
}

Result<Json> VectorStore::status() const {
  auto db = connect();
  if (!db) return std::unexpected(db.error());
  std::uint64_t count = 0;
  auto chunks = has_table(*db, "codebase_vectors");
  if (!chunks) return std::unexpected(chunks.error());
  if (*chunks) {
    auto n = sqlite::query_int64(*db, "SELECT COUNT(*) FROM codebase_vectors");
    if (!n) return failed<Json>(n.error());
    count = static_cast<std::uint64_t>(n->value_or(0));
  }
  Json folders = Json::array();
  auto recorded = has_table(*db, "indexed_folders");
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) {
    auto st = db->prepare("SELECT path FROM indexed_folders");
    if (!st) return failed<Json>(st.error());
    for (;;) {
      auto step = st->step();
      if (!step) return failed<Json>(step.error());
      if (*step == sqlite::Step::Done) break;
      if (st->column_type(0) != sqlite::ColumnType::Text) {
        return std::unexpected(std::string("The indexed folders table holds a path that is not text"));
      }
      folders.push_back(st->column_text(0));
    }
  }
  return Json{{"connected", true},
              {"num_vectors", count},
              {"path", runtimes::local::lossy_utf8(data_dir_.string())},
              {"indexed_folders", std::move(folders)}};
}

Result<std::uint64_t> VectorStore::store_embeddings(std::vector<EmbeddedChunk> chunks,
                                                    const std::optional<std::string>& folder) const {
  if (chunks.empty() && !folder) return 0;
  for (const auto& c : chunks) {
    if (c.vector.size() != kDimension) {
      return std::unexpected("An embedding of " + std::to_string(c.vector.size()) + " values, not 384");
    }
  }
  auto db = connect();
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionKind::Immediate);
  if (!tx) return failed<std::uint64_t>(tx.error());
  if (auto made = db->exec(kCreateTables); !made) return failed<std::uint64_t>(made.error());
  if (folder) {
    if (auto gone = delete_under(*db, *folder); !gone) return std::unexpected(gone.error());
  }
  auto row = db->prepare("INSERT INTO codebase_vectors (path, content, start_line, end_line) VALUES (?, ?, ?, ?)");
  auto value = db->prepare("INSERT INTO codebase_vector_values (path, id, vector) VALUES (?, ?, ?)");
  if (!row) return failed<std::uint64_t>(row.error());
  if (!value) return failed<std::uint64_t>(value.error());
  for (const auto& c : chunks) {
    sqlite::Result<void> ok = row->bind(1, std::string_view(c.chunk.path));
    if (ok) ok = row->bind(2, std::string_view(c.chunk.content));
    if (ok) ok = row->bind(3, static_cast<std::int64_t>(c.chunk.start_line));
    if (ok) ok = row->bind(4, static_cast<std::int64_t>(c.chunk.end_line));
    if (ok) ok = row->run();
    if (ok) ok = row->reset();
    if (!ok) return failed<std::uint64_t>(ok.error());
    ok = value->bind(1, std::string_view(c.chunk.path));
    if (ok) ok = value->bind(2, db->last_insert_rowid());
    if (ok) ok = value->bind(3, ByteView(reinterpret_cast<const std::uint8_t*>(c.vector.data()), kVectorBytes));
    if (ok) ok = value->run();
    if (ok) ok = value->reset();
    if (!ok) return failed<std::uint64_t>(ok.error());
  }
  if (auto done = tx->commit(); !done) return failed<std::uint64_t>(done.error());
  return chunks.size();
}

Result<void> VectorStore::add_indexed_folder(const std::string& folder) const {
  auto db = connect();
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionKind::Immediate);
  if (!tx) return failed<void>(tx.error());
  if (auto made = db->exec(kCreateFolders); !made) return failed<void>(made.error());
  auto known = db->prepare("SELECT 1 FROM indexed_folders WHERE path = ?");
  if (!known) return failed<void>(known.error());
  if (auto b = known->bind(1, std::string_view(folder)); !b) return failed<void>(b.error());
  auto step = known->step();
  if (!step) return failed<void>(step.error());
  if (*step == sqlite::Step::Done) {
    auto add = db->prepare("INSERT INTO indexed_folders (path) VALUES (?)");
    if (!add) return failed<void>(add.error());
    if (auto b = add->bind(1, std::string_view(folder)); !b) return failed<void>(b.error());
    if (auto r = run_all(*add); !r) return r;
  }
  if (auto done = tx->commit(); !done) return failed<void>(done.error());
  return {};
}

Result<void> VectorStore::remove_indexed_folder(const std::string& folder) const {
  if (folder.empty()) return std::unexpected(std::string(kEmptyFolderText));
  auto db = connect();
  if (!db) return std::unexpected(db.error());
  auto recorded = has_table(*db, "indexed_folders");
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) {
    auto st = db->prepare("DELETE FROM indexed_folders WHERE path = ?");
    if (!st) return failed<void>(st.error());
    if (auto b = st->bind(1, std::string_view(folder)); !b) return failed<void>(b.error());
    if (auto r = run_all(*st); !r) return r;
  }
  auto chunks = has_table(*db, "codebase_vectors");
  if (!chunks) return std::unexpected(chunks.error());
  if (*chunks) {
    auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionKind::Immediate);
    if (!tx) return failed<void>(tx.error());
    if (auto gone = delete_under(*db, folder); !gone) return gone;
    if (auto done = tx->commit(); !done) return failed<void>(done.error());
  }
  return {};
}

Result<std::vector<SearchResult>> VectorStore::search_vectors(const Vector& query, std::size_t limit,
                                                              const std::optional<std::vector<std::string>>& folders) const {
  if (query.size() != kDimension) {
    return std::unexpected("A question of " + std::to_string(query.size()) + " values, not 384");
  }
  std::vector<std::string> filter;
  if (folders && !folders->empty()) {
    for (const auto& f : *folders) {
      if (!f.empty()) filter.push_back(f);
    }
    if (filter.empty()) return std::vector<SearchResult>{};
  }
  if (limit == 0) return std::vector<SearchResult>{};
  auto db = connect();
  if (!db) return std::unexpected(db.error());
  auto chunks = has_table(*db, "codebase_vectors");
  if (!chunks) return std::unexpected(chunks.error());
  if (!*chunks) return std::vector<SearchResult>{};

  // A folder is one range of the vectors' key.
  std::string sql = "SELECT id, vector FROM codebase_vector_values";
  for (std::size_t i = 0; i < filter.size(); ++i) sql += (i ? " OR " : " WHERE ") + std::string(kUnderFolder);
  // No ORDER BY: equal distances are settled by row id in the heap itself,
  // and sorting would copy every selected vector once more.
  // The scan reads each vector in place, without a copy per row.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->handle(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db->handle())));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> scan(raw, sqlite3_finalize);
  std::vector<FolderMatch> matches;
  for (const auto& f : filter) matches.push_back(folder_match(f));
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const int first = static_cast<int>(3 * i + 1);
    sqlite3_bind_text(raw, first, matches[i].exact.data(), static_cast<int>(matches[i].exact.size()), SQLITE_STATIC);
    sqlite3_bind_text(raw, first + 1, matches[i].prefix.data(), static_cast<int>(matches[i].prefix.size()), SQLITE_STATIC);
    sqlite3_bind_text(raw, first + 2, matches[i].prefix_end.data(), static_cast<int>(matches[i].prefix_end.size()),
                      SQLITE_STATIC);
  }

  // The nearest `limit` rows; among equal distances the earlier row wins.
  using Hit = std::pair<float, std::int64_t>;  // distance, row id
  std::priority_queue<Hit> nearest;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db->handle())));
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 1));
    if (!blob || static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)) != kVectorBytes) continue;
    Hit hit{squared_distance(query.data(), blob), sqlite3_column_int64(raw, 0)};
    if (nearest.size() < limit) {
      nearest.push(hit);
    } else if (hit < nearest.top()) {
      nearest.pop();
      nearest.push(hit);
    }
  }
  std::vector<Hit> hits;
  while (!nearest.empty()) {
    hits.push_back(nearest.top());
    nearest.pop();
  }
  std::reverse(hits.begin(), hits.end());

  auto text = db->prepare("SELECT path, content FROM codebase_vectors WHERE id = ?");
  if (!text) return failed<std::vector<SearchResult>>(text.error());
  std::vector<SearchResult> results;
  for (const auto& [distance, id] : hits) {
    sqlite::Result<void> ok = text->bind(1, id);
    if (!ok) return failed<std::vector<SearchResult>>(ok.error());
    auto step = text->step();
    if (!step) return failed<std::vector<SearchResult>>(step.error());
    if (*step == sqlite::Step::Row) {
      SearchResult r{text->column_text(0), text->column_text(1), distance};
      bool kept = filter.empty() || std::any_of(filter.begin(), filter.end(), [&](const auto& f) { return under(r.path, f); });
      if (kept) results.push_back(std::move(r));
    }
    if (auto reset = text->reset(); !reset) return failed<std::vector<SearchResult>>(reset.error());
  }
  return results;
}

}  // namespace ostrel::folder_index
