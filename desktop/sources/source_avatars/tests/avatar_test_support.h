// What the source photo tests share: stand-in JPEG bytes, their hexadecimal
// text as the worker keeps it, one photo put into the worker's avatar store,
// and roads out of this area that answer from fields a test sets.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "testing/contacts_fixture.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "testing/fake_avatar_service.h"

namespace ostrel::source_avatars::testing {

inline constexpr char kAda[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The owner's avatar grant with `scopes`, and the fake's storage host as the
// one signed upload addresses may name.
inline void grant_avatars(ostrel_contacts::testing::ContactsApp& c, const ostrel::testing::FakeAvatarService& avatars,
                          std::vector<std::string> scopes = {"avatars.write"}) {
  c.t.store("ostrel-avatars", ostrel_account::testing::session_for(ostrel_contacts::testing::kOwner,
                                                                   c.service.issuer() + "/api/v1", std::move(scopes),
                                                                   ostrel_account::now() + 3600));
  c.t.core->options.storage_host = avatars.storage_host();
}

// Bytes that pass for a JPEG wherever only its start marker is looked at.
inline std::string picture(const std::string& tag) { return std::string("\xFF\xD8\xFF", 3) + tag; }

inline std::string hex(std::string_view bytes) {
  return to_hex(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

inline void put_photo(ostrel_contacts::testing::ContactsApp& c, const std::string& source, const std::string& key,
                      const std::string& jpeg, const std::string& origin, std::int64_t observed, std::int64_t now) {
  json::Json items = {{{"handleKey", key}, {"origin", origin}, {"jpeg", hex(jpeg)}, {"observedAt", observed}}};
  auto stored = c.store({{"command", "source_avatars"}, {"operation", "put"},
                         {"args", {{"source", source}, {"items", items}}}, {"now", now}});
  ASSERT_TRUE(stored) << stored.error();
}

// An Instagram session that is present unless turned off, a cache that
// answers `saved`, a fetch that answers `fetched`, and a photo write that
// always succeeds.
struct ScriptedRoads : AvatarRoads {
  std::atomic<bool> present{true};
  json::Json saved = json::Json::object();
  std::optional<std::string> fetched;
  std::atomic<int> fetches{0};
  std::function<void()> while_fetching;

  bool instagram_present(const app::AppHandle&, const std::string&) override { return present; }
  boost::asio::awaitable<AvatarResult> cached_avatars(app::AppHandle, std::string, std::vector<std::string>) override {
    co_return saved;
  }
  boost::asio::awaitable<std::optional<std::string>> fetch_instagram(app::AppHandle, std::string, std::string) override {
    ++fetches;
    if (while_fetching) while_fetching();
    co_return fetched;
  }
  boost::asio::awaitable<std::expected<void, std::string>> set_person_photo(app::AppHandle, std::string, std::string,
                                                                           std::string, std::string) override {
    co_return std::expected<void, std::string>();
  }
};

}  // namespace ostrel::source_avatars::testing
