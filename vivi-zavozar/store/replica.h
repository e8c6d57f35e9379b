// The open encrypted store of one owner. `Replica::open` turns the store
// path, the handshake owner and the 32-byte store key into a `Replica`, or
// into one `Error` name: it refuses loose file permissions and symbolic
// links, a cipher library other than SQLCipher 4 at the least supported
// minor version, a store of another owner and a store of another schema; it
// creates a new store in one transaction and then runs every feature's
// table initialiser in a fixed order, so a `Replica` that exists has all the
// tables of all features built into this worker.
//
// Only the worker opens the store; it owns the one connection of the run
// and closes it when dropped. The connection is used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

class SchemaNames;

using StoreKey = std::array<std::uint8_t, 32>;

inline constexpr int kBusyTimeoutMs = 5000;

class Replica {
 public:
  // Takes over `key` and overwrites it with zero bytes on every outcome.
  static Result<Replica> open(const std::string& path, std::string_view owner, StoreKey& key);

  const std::string& owner() const { return owner_; }
  sqlite::Database& db() { return db_; }

  // The store's own 32-byte secret for keyed identifiers (see keyed_hash.h),
  // made from the system's random source on first use and then kept in the
  // store for good. It never leaves the worker.
  Result<SecretBytes> reply_key();

  // While the feature initialisers run: the store's table and index names,
  // read once for them (see schema_batch.h); null otherwise.
  SchemaNames* schema_names() const { return schema_names_; }
  void set_schema_names(SchemaNames* names) { schema_names_ = names; }

  // The store carried this build's schema stamp when it was opened: every
  // upgrade step of the initialisers has run on it (see initializers.h).
  bool schema_stamped() const { return schema_stamped_; }
  void set_schema_stamped(bool stamped) { schema_stamped_ = stamped; }

 private:
  Replica(sqlite::Database db, std::string owner) : db_(std::move(db)), owner_(std::move(owner)) {}
  sqlite::Database db_;
  std::string owner_;
  SchemaNames* schema_names_ = nullptr;
  bool schema_stamped_ = false;
};

}  // namespace ostrel::worker
