#include "desktop/sources/source_avatars/display_names.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "desktop/account/source_access.h"
#include "desktop/sources/source_avatars/nickname_store.h"

namespace ostrel::source_avatars {

namespace {

constexpr std::int64_t kCacheSeconds = 599;

struct Cache {
  std::mutex lock;
  std::optional<std::pair<std::int64_t, SharedNames>> names;
  NameSources sources;
};

Cache& cache() {
  static Cache c;
  return c;
}

NameSources sources() {
  std::lock_guard guard(cache().lock);
  return cache().sources;
}

std::int64_t now(const NameSources& s) {
  if (s.now) return s.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const ContactsBook> book(const NameSources& s) {
  if (s.book) return s.book();
  return std::make_shared<MacContacts>();
}

bool readable(const app::AppHandle& app, std::string_view source) {
  return app.state<source_access::SourceAccess>().readable(source);
}

SharedNames empty_names() { return std::make_shared<const NameMap>(); }

}  // namespace

std::expected<NameMap, std::string> contacts_names(const ContactsBook& contacts) {
  if (!contacts_readable(contacts.status())) return std::unexpected(std::string("needs_permission"));
  auto names = contacts.names();
  if (!names) return std::unexpected(names.error());
  // Key to its one name; nothing marks a conflict.
  std::unordered_map<std::string, std::optional<std::string>> working;
  for (const auto& contact : *names) {
    std::string name = display_name(contact.given + " " + contact.family);
    if (name.empty()) name = display_name(contact.org);
    if (name.empty()) continue;
    std::set<std::string> keys;
    for (const auto* list : {&contact.phones, &contact.emails}) {
      for (const auto& handle : *list) {
        if (auto key = local_messages::communication_key(handle)) keys.insert(std::move(*key));
      }
    }
    for (const auto& key : keys) {
      auto [it, fresh] = working.try_emplace(key, name);
      if (!fresh && it->second && *it->second != name) it->second.reset();
    }
  }
  NameMap out;
  for (auto& [key, name] : working) {
    if (name) out.emplace(key, std::move(*name));
  }
  return out;
}

void use_name_sources(NameSources s) {
  std::lock_guard guard(cache().lock);
  cache().sources = std::move(s);
  cache().names.reset();
}

namespace {

// The cached map while it is fresh; an empty map, with the cache dropped,
// when the owner turned Contacts off.
std::optional<SharedNames> cached_contact_names(const app::AppHandle& app) {
  NameSources s = sources();
  std::lock_guard guard(cache().lock);
  if (!readable(app, "contacts")) {
    cache().names.reset();
    return empty_names();
  }
  if (cache().names && now(s) - cache().names->first <= kCacheSeconds) return cache().names->second;
  return std::nullopt;
}

SharedNames read_contact_names(const app::AppHandle& app) noexcept {
  try {
    if (!readable(app, "contacts")) return empty_names();
    auto names = contacts_names(*book(sources()));
    if (!names) return empty_names();
    return std::make_shared<const NameMap>(std::move(*names));
  } catch (const std::exception&) {
    return empty_names();
  }
}

void keep_contact_names(const SharedNames& names) {
  NameSources s = sources();
  std::lock_guard guard(cache().lock);
  cache().names.emplace(now(s), names);
}

SharedNames read_shared_names(const app::AppHandle& app) noexcept {
  try {
    const auto& home = app.options().home;
    if (!readable(app, "messages") || !home) return empty_names();
    return std::make_shared<const NameMap>(imessage_names(*home / kNicknameFolder));
  } catch (const std::exception&) {
    return empty_names();
  }
}

}  // namespace

// The readers catch their own failures on the blocking pool, so that the
// coroutines hold no try block across a wait (which g++ 12 gets wrong).
boost::asio::awaitable<SharedNames> contact_names(const app::AppHandle& app) {
  std::optional<SharedNames> cached = cached_contact_names(app);
  if (cached) co_return *cached;
  // The caller's handle outlives this wait; the work only borrows it.
  const app::AppHandle* handle = &app;
  SharedNames result = co_await app.runtime().blocking([handle] { return read_contact_names(*handle); });
  keep_contact_names(result);
  co_return result;
}

boost::asio::awaitable<SharedNames> shared_names(const app::AppHandle& app) {
  if (!readable(app, "messages") || !app.options().home) co_return empty_names();
  const app::AppHandle* handle = &app;
  SharedNames result = co_await app.runtime().blocking([handle] { return read_shared_names(*handle); });
  co_return result;
}

}  // namespace ostrel::source_avatars
