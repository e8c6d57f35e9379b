#include "store/replica.h"

#include "store/cipher_version.h"
#include "store/core_schema.h"
#include "store/initializers.h"
#include "store/store_file.h"
#include "store/values.h"

namespace ostrel::worker {

namespace {

using sqlite::Database;
using sqlite::Step;

struct KeyWiper {
  StoreKey& key;
  ~KeyWiper() { wipe(key.data(), key.size()); }
};

Result<void> check_cipher(Database& db) {
  auto version = sqlite::query_text(db, "PRAGMA cipher_version");
  if (!version) return std::unexpected(Error::Storage);
  if (!cipher_version_usable(version->value_or(""))) return std::unexpected(Error::EncryptionUnavailable);
  return {};
}

struct MetaRow {
  std::string owner;
  std::int64_t schema = 0;
};

// The meta row; a missing row is a failure of the store.
Result<MetaRow> read_meta(Database& db) {
  auto stmt = db.prepare("SELECT owner,schema FROM replica_meta WHERE id=1");
  if (!stmt) return std::unexpected(Error::Storage);
  auto step = stmt->step();
  if (!step || *step != Step::Row) return std::unexpected(Error::Storage);
  return MetaRow{stmt->column_text(0), stmt->column_int64(1)};
}

// A store that exists must be this owner's and of this schema; a file
// without the meta table must hold no tables at all (a new store). Gives
// true when the meta row was read. This is also where a wrong key shows:
// the file cannot be read.
Result<bool> check_existing_store(Database& db, std::string_view owner) {
  auto has_meta = sqlite::query_int64(
      db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='replica_meta')");
  if (!has_meta || !*has_meta) return std::unexpected(Error::Storage);
  if (**has_meta != 0) {
    auto meta = read_meta(db);
    if (!meta) return std::unexpected(meta.error());
    if (meta->owner != owner) return std::unexpected(Error::OwnerMismatch);
    if (meta->schema != kCoreSchemaVersion) return std::unexpected(Error::UnsupportedSchema);
    return true;
  }
  auto tables = sqlite::query_int64(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'");
  if (!tables || !*tables) return std::unexpected(Error::Storage);
  if (**tables != 0) return std::unexpected(Error::UnsupportedSchema);
  return false;
}

// Inside the creating transaction: writes the meta row of a new store. A row
// is only found here when another process created the store since our first
// look, and then it must be this owner's.
Result<void> write_meta_row(Database& db, std::string_view owner) {
  auto stmt = db.prepare("SELECT owner,schema FROM replica_meta WHERE id=1");
  if (!stmt) return std::unexpected(Error::Storage);
  auto step = stmt->step();
  if (!step) return std::unexpected(Error::Storage);
  if (*step == Step::Row) {
    if (stmt->column_text(0) != owner || stmt->column_int64(1) != kCoreSchemaVersion) {
      return std::unexpected(Error::OwnerMismatch);
    }
    return {};
  }
  auto insert = db.prepare("INSERT INTO replica_meta(id,owner,schema) VALUES(1,?1,1)");
  if (!insert || !insert->bind(1, owner) || !insert->run()) return std::unexpected(Error::Storage);
  return {};
}

// The core tables and the meta row in one immediate transaction, so that
// two processes creating the same store cannot both write a meta row and a
// failed creation leaves nothing behind.
Result<void> create_core(Database& db, std::string_view owner) {
  auto tx = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!tx) return std::unexpected(Error::Storage);
  if (!db.exec(kCoreSchema)) return std::unexpected(Error::Storage);
  if (auto r = write_meta_row(db, owner); !r) return std::unexpected(r.error());
  if (!tx->commit()) return std::unexpected(Error::Storage);
  return {};
}

Result<void> configure_connection(Database& db) {
  if (!db.exec("PRAGMA busy_timeout=" + std::to_string(kBusyTimeoutMs))) return std::unexpected(Error::Storage);
  if (!db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;")) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace

// Enough for the statements of a few kinds of request.
constexpr std::size_t kKeptStatements = 128;

Result<Replica> Replica::open(const std::string& path, std::string_view owner, StoreKey& key) {
  KeyWiper wiper{key};
  if (!token(owner)) return std::unexpected(Error::OwnerMismatch);

  auto file = prepare_store_file(path);
  if (!file) return std::unexpected(file.error());

  // Not "create": the file exists now, and a link put in its place is refused.
  auto db = Database::open(*file, sqlite::OpenMode::ReadWrite, sqlite::Links::Refuse);
  if (!db) return std::unexpected(Error::Storage);
  // SQLCipher writes its own failures (a wrong key among them) to standard
  // error unless told not to; the worker's standard error carries nothing
  // but its one fixed line. A library without the setting fails below.
  (void)db->exec("PRAGMA cipher_log_level=NONE");
  if (auto r = check_cipher(*db); !r) return std::unexpected(r.error());

  // The raw-key form: SQLCipher derives nothing from a passphrase, and the
  // key text never passes through SQL, so no unwiped copy of it is left in
  // SQLite's memory.
  if (!db->key_raw(ByteView(key.data(), key.size()))) return std::unexpected(Error::Storage);
  wipe(key.data(), key.size());

  auto existing = check_existing_store(*db, owner);
  if (!existing) return std::unexpected(existing.error());
  if (!db->exec(kCoreSettings)) return std::unexpected(Error::Storage);
  if (!*existing) {
    if (auto r = create_core(*db, owner); !r) return std::unexpected(r.error());
  }
  if (auto r = configure_connection(*db); !r) return std::unexpected(r.error());

  Replica replica(std::move(*db), std::string(owner));
  if (auto r = initialize_features(replica); !r) return std::unexpected(r.error());
  // Requests after the first run the same statements again (a send's three
  // steps, a session's many lines): each is compiled once per worker.
  replica.db().keep_prepared(kKeptStatements);
  return replica;
}

}  // namespace ostrel::worker
