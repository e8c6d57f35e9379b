#include "store/replica.h"

#include "store/values.h"

namespace ostrel::worker {

namespace {

struct KeyWiper {
  StoreKey& key;
  ~KeyWiper() { wipe(key.data(), key.size()); }
};

Result<void> check_owner(sqlite::Database& db, std::string_view owner) {
  if (!db.exec("CREATE TABLE IF NOT EXISTS replica_owner(id INTEGER PRIMARY KEY CHECK(id=1), owner TEXT NOT NULL)")) {
    return std::unexpected(Error::Storage);
  }
  auto insert = db.prepare("INSERT OR IGNORE INTO replica_owner(id, owner) VALUES(1, ?1)");
  if (!insert || !insert->bind(1, owner) || !insert->run()) return std::unexpected(Error::Storage);
  auto stored = sqlite::query_text(db, "SELECT owner FROM replica_owner WHERE id=1");
  if (!stored || !*stored) return std::unexpected(Error::Storage);
  if (**stored != owner) return std::unexpected(Error::OwnerMismatch);
  return {};
}

}  // namespace

Result<Replica> Replica::open(const std::string& path, std::string_view owner, StoreKey& key) {
  KeyWiper wiper{key};
  if (!token(owner)) return std::unexpected(Error::OwnerMismatch);
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWriteCreate);
  if (!db) return std::unexpected(Error::Storage);
  if (!db->key_raw(ByteView(key.data(), key.size()))) return std::unexpected(Error::EncryptionUnavailable);
  // A wrong key shows on the first read of the schema.
  if (!db->exec("SELECT count(*) FROM sqlite_master")) return std::unexpected(Error::EncryptionUnavailable);
  if (auto r = check_owner(*db, owner); !r) return std::unexpected(r.error());
  return Replica(std::move(*db), std::string(owner));
}

}  // namespace ostrel::worker
