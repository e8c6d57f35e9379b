// The cached life context, its display avatars and the profile avatar
// through the real worker: size and shape checks, and that a copy never
// replaces a newer one.
#include <gtest/gtest.h>

#include "core/json.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json cache(std::int64_t fetched_at, Json context, Json avatars = nullptr) {
  Json action = {{"command", "cache_context"}, {"fetched_at", fetched_at}, {"context", std::move(context)}};
  if (!avatars.is_null()) action["display_avatars"] = std::move(avatars);
  return action;
}

const Json kCached = {{"command", "cached_context"}};

Json avatar(bool save, std::int64_t fetched_at, Json url = nullptr) {
  return {{"command", "profile_avatar"}, {"save", save}, {"fetched_at", fetched_at}, {"url", std::move(url)}};
}

// An object whose compact JSON text is exactly `bytes` long.
Json object_of_size(std::size_t bytes) {
  Json value = {{"x", ""}};
  value["x"] = std::string(bytes - json::dump(value).size(), 'v');
  return value;
}

TEST(ContextCache, ChecksSizesAndShapes) {
  TempStore store;
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"context as an array", cache(1, Json::array()), "InvalidPage"},
      {"negative time", cache(-1, Json::object()), "InvalidPage"},
      {"context of 512,001 bytes", cache(1, object_of_size(512'001)), "InvalidPage"},
      {"avatars of 128,001 bytes", cache(1, Json::object(), object_of_size(128'001)), "InvalidPage"},
      {"avatars as a text", cache(1, Json::object(), "a"), "InvalidPage"},
      {"avatars as an array", cache(1, Json::object(), Json::array()), "InvalidPage"},
      {"context of 512,000 bytes", cache(1, object_of_size(512'000)), ""},
      {"avatars of 128,000 bytes", cache(1, Json::object(), object_of_size(128'000)), ""},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
}

TEST(ContextCache, ANewerCopyIsNeverReplacedByAnOlderOne) {
  TempStore store;
  Json a = {{"identity", "A"}}, b = {{"identity", "B"}}, c = {{"identity", "C"}};
  Json faces40 = {{"p1", "https://img/1"}}, faces50 = {{"p1", "https://img/2"}};
  auto replies = run_actions(store, {
      kCached,                  // 0: nothing kept yet
      cache(20, a), cache(10, b), kCached,  // 1-3: A stays
      cache(20, b), kCached,    // 4-5: same time replaces
      cache(30, c), kCached,    // 6-7: no avatars given
      cache(40, a, faces40), cache(50, b, faces50), cache(45, c, faces40), kCached,  // 8-11
  });
  EXPECT_EQ(replies[0].result, Json({{"snapshot", nullptr}}));
  for (int i : {1, 2, 4, 6, 8, 9, 10}) EXPECT_EQ(replies[i].result, Json({{"saved", true}})) << i;
  EXPECT_EQ(replies[3].result.at("snapshot").at("context"), a);
  EXPECT_EQ(replies[5].result.at("snapshot").at("context"), b);
  EXPECT_EQ(replies[7].result,
            Json({{"snapshot", {{"context", c}, {"displayAvatars", nullptr}, {"fetchedAt", 30}, {"owner", kOwner},
                                {"source", "local_cache"}}}}));
  EXPECT_EQ(replies[11].result.at("snapshot").at("context"), b);
  EXPECT_EQ(replies[11].result.at("snapshot").at("displayAvatars"), faces50);
  EXPECT_EQ(replies[11].result.at("snapshot").at("fetchedAt"), 50);
}

TEST(ContextCache, ProfileAvatarKeepsTheNewestAddress) {
  TempStore store;
  Json empty = {{"fetchedAt", nullptr}, {"owner", kOwner}, {"profileAvatar", nullptr}};
  auto replies = run_actions(store, {
      avatar(false, 0),                                          // 0
      avatar(true, 10, "http://img.example/a.png"),              // 1
      avatar(true, 10, "https:/"),                               // 2: 7 bytes
      avatar(true, 10, "https://" + std::string(8'185, 'a')),   // 3: 8,193 bytes
      avatar(true, -1, "https://img.example/a.png"),             // 4
      avatar(true, 10, "https://img.example/a.png"),             // 5
      avatar(true, 5, "https://img.example/old.png"),            // 6: older, ignored
      avatar(false, 99, "https://ignored.example/"),             // 7
      avatar(true, 20, nullptr),                                 // 8
      avatar(true, 30, "https://"),                              // 9: 8 bytes
  });
  EXPECT_EQ(replies[0].result, empty);
  for (int i : {1, 2, 3, 4}) EXPECT_EQ(replies[i].error, "InvalidPage") << i;
  Json kept = {{"fetchedAt", 10}, {"owner", kOwner}, {"profileAvatar", "https://img.example/a.png"}};
  EXPECT_EQ(replies[5].result, kept);
  EXPECT_EQ(replies[6].result, kept);
  EXPECT_EQ(replies[7].result, kept);
  EXPECT_EQ(replies[8].result, Json({{"fetchedAt", 20}, {"owner", kOwner}, {"profileAvatar", nullptr}}));
  EXPECT_EQ(replies[9].result.at("profileAvatar"), "https://");
}

}  // namespace
}  // namespace ostrel::worker::testing
