// The least a process-per-request worker on our SQLCipher build can do: read
// the raw key as 64 hexadecimal digits on its first input line, open the
// existing store at its argument path as the worker does, key it, turn on
// memory security and the in-memory temporary store, set WAL and
// synchronous FULL, answer one query with one line, and end. No schema
// checks, no initialisers, no line protocol: the floor the worker's own
// work is measured against.
//
// Usage: sqlcipher_floor <store-path>   (key on standard input)
#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include "core/openssl_start.h"

namespace {

int fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "sqlcipher_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
  sqlite3_close_v2(db);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sqlcipher_floor <store-path>\n");
    return 2;
  }
  // OpenSSL started as the worker starts it.
  ostrel::crypto::start_for_short_run();
  // x'<64 hex digits>' as SQLCipher's raw-key form.
  char line[80] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr || std::strcspn(line, "\n") != 64) {
    std::fprintf(stderr, "sqlcipher_floor: expected 64 hexadecimal digits\n");
    return 2;
  }
  char key[67];
  std::memcpy(key, "x'", 2);
  std::memcpy(key + 2, line, 64);
  key[66] = '\'';
  std::memset(line, 0, sizeof line);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    return fail(db, "open");
  }
  int keyed = sqlite3_key(db, key, sizeof key);
  std::memset(key, 0, sizeof key);
  if (keyed != SQLITE_OK) return fail(db, "key");
  if (sqlite3_exec(db,
                   "PRAGMA cipher_memory_security=ON; PRAGMA temp_store=MEMORY; "
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db, "settings");
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) != SQLITE_OK ||
      sqlite3_step(stmt) != SQLITE_ROW) {
    sqlite3_finalize(stmt);
    return fail(db, "query");
  }
  std::printf("%lld\n", static_cast<long long>(sqlite3_column_int64(stmt, 0)));
  std::fflush(stdout);
  sqlite3_finalize(stmt);
  return sqlite3_close_v2(db) == SQLITE_OK ? 0 : 1;
}
