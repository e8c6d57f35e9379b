// An in-memory cache of secrets by name in front of the keychain. It
// remembers found secrets and known absences alike, so a secret read once is
// never fetched again in this run, and a missing sign-in is not looked for
// again. Failed loads are never cached.
//
// The cache owns its copies: every read hands out a fresh copy, and every
// copy it drops or replaces is wiped. It has no lock of its own; its owner
// guards it. The load, store and erase steps are supplied by the caller and
// their failures pass through unchanged.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::keychain {

class SessionCache {
 public:
  using Value = std::optional<SecretBytes>;  // nothing: the secret is known to be absent
  using Load = std::function<std::expected<Value, std::string>()>;
  using Step = std::function<std::expected<void, std::string>()>;

  // The cached entry, or on a miss whatever `load` yields (then cached).
  std::expected<Value, std::string> read(std::string_view name, const Load& load);
  // Runs `store` (none: change the cache alone), then caches the bytes.
  std::expected<void, std::string> save(std::string_view name, ByteView bytes, const Step& store);
  // Runs `erase`, then caches the absence.
  std::expected<void, std::string> remove(std::string_view name, const Step& erase);
  // Drops the entry, so the next read loads again.
  void forget(std::string_view name);

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

}  // namespace ostrel::keychain
