#include "desktop/account/session_cache.h"

namespace ostrel::keychain {

namespace {

SessionCache::Value copy_of(const SessionCache::Value& value) {
  if (!value) return std::nullopt;
  return SecretBytes(value->view());
}

}  // namespace

std::expected<SessionCache::Value, std::string> SessionCache::read(std::string_view name, const Load& load) {
  if (auto it = entries_.find(name); it != entries_.end()) return copy_of(it->second);
  auto loaded = load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  entries_.insert_or_assign(std::string(name), copy_of(*loaded));
  return loaded;
}

std::expected<void, std::string> SessionCache::save(std::string_view name, ByteView bytes, const Step& store) {
  if (store) {
    if (auto stored = store(); !stored) return stored;
  }
  // The replaced entry's bytes are wiped by SecretBytes when it is dropped.
  entries_.insert_or_assign(std::string(name), Value(SecretBytes(bytes)));
  return {};
}

std::expected<void, std::string> SessionCache::remove(std::string_view name, const Step& erase) {
  if (erase) {
    if (auto erased = erase(); !erased) return erased;
  }
  entries_.insert_or_assign(std::string(name), Value());
  return {};
}

void SessionCache::forget(std::string_view name) {
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
}

}  // namespace ostrel::keychain
