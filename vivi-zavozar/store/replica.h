// The open encrypted store of one owner: one SQLCipher connection keyed with
// the raw 32-byte store key, checked to belong to the owner it was opened
// for. Only the worker opens it; dropping the Replica closes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

using StoreKey = std::array<std::uint8_t, 32>;

class Replica {
 public:
  // Takes over `key` and overwrites it with zero bytes on every outcome.
  static Result<Replica> open(const std::string& path, std::string_view owner, StoreKey& key);

  const std::string& owner() const { return owner_; }
  sqlite::Database& db() { return db_; }

 private:
  Replica(sqlite::Database db, std::string owner) : db_(std::move(db)), owner_(std::move(owner)) {}
  sqlite::Database db_;
  std::string owner_;
};

}  // namespace ostrel::worker
