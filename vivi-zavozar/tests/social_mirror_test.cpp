#include <gtest/gtest.h>

#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr char kMirror[] = "social_mirror_state";
constexpr char kRelationships[] = "instagram_relationships_state";

Json state(const char* store, const char* operation, Json key = nullptr, Json value = nullptr, std::int64_t now = 1) {
  Json action = {{"command", store}, {"operation", operation}, {"now", now}};
  if (!key.is_null()) action["key"] = std::move(key);
  if (!value.is_null()) action["value"] = std::move(value);
  return action;
}

// An object whose compact text is exactly `bytes` long.
Json sized(std::size_t bytes) { return Json{{"p", std::string(bytes - 8, 'x')}}; }

const Json kSaved = {{"saved", true}};

TEST(KeyedState, KeysFollowEachStoresForms) {
  struct Case {
    const char* store;
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {kMirror, "settings", true},
      {kMirror, "item:post:1", true},
      {kMirror, "item:story:00012", true},
      {kMirror, "item:post:" + std::string(80, '9'), true},
      {kMirror, "item:post:" + std::string(81, '9'), false},
      {kMirror, "item:reel:1", false},
      {kMirror, "item:post:", false},
      {kMirror, "item:post:12:3", false},
      {kMirror, "Settings", false},
      {kMirror, "scan:followers:3", false},
      {kRelationships, "settings", true},
      {kRelationships, "scan:followers:3", true},
      {kRelationships, "changes:following:1234567890", true},
      {kRelationships, "changes:following:12345678901", false},
      {kRelationships, "profile:following:some.user_1", true},
      {kRelationships, "profile:followers:" + std::string(30, 'a'), true},
      {kRelationships, "profile:followers:" + std::string(31, 'a'), false},
      {kRelationships, "profile:followers:", false},
      {kRelationships, "profile:followers:some-user", false},
      {kRelationships, "scan:fans:3", false},
      {kRelationships, "scan:followers:3:4", false},
      {kRelationships, "scan:followers:x", false},
      {kRelationships, "item:post:1", false},
  };
  for (const auto& c : cases) {
    auto a = session({state(c.store, "put", c.key, {{"v", 1}}), state(c.store, "get", c.key), state(c.store, "delete", c.key)});
    if (c.valid) {
      EXPECT_EQ(a[0], kSaved) << c.key;
      EXPECT_EQ(a[1], Json({{"value", {{"v", 1}}}})) << c.key;
      EXPECT_EQ(a[2], Json({{"deleted", true}})) << c.key;
    } else {
      for (const auto& reply : a) EXPECT_EQ(reply, error("InvalidPage")) << c.key;
    }
  }
}

TEST(KeyedState, PutTakesOnlyObjectsWithinTheStoresSize) {
  struct Case {
    const char* name;
    Json action;
    Json expected;
  };
  const Case cases[] = {
      {"array", state(kMirror, "put", "settings", Json::array({1})), error("InvalidPage")},
      {"string", state(kMirror, "put", "settings", "s"), error("InvalidPage")},
      {"no value", state(kMirror, "put", "settings"), error("InvalidPage")},
      {"no key", state(kMirror, "put", nullptr, {{"v", 1}}), error("InvalidPage")},
      {"mirror at its limit", state(kMirror, "put", "settings", sized(32'768)), kSaved},
      {"mirror over", state(kMirror, "put", "settings", sized(32'769)), error("InvalidPage")},
      {"relationships at its limit", state(kRelationships, "put", "settings", sized(16'384)), kSaved},
      {"relationships over", state(kRelationships, "put", "settings", sized(16'385)), error("InvalidPage")},
      {"unknown operation", state(kMirror, "merge", "settings", {{"v", 1}}), error("InvalidPage")},
      {"get of nothing", state(kMirror, "get", "item:post:5"), Json({{"value", nullptr}})},
      {"delete of nothing", state(kRelationships, "delete", "scan:followers:5"), Json({{"deleted", true}})},
      {"list without key", state(kRelationships, "list"), Json({{"items", Json::array()}})},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.action), c.expected) << c.name;
}

TEST(KeyedState, TheMirrorKeepsTheNewest2000ItemsAndListsThemNewestFirst) {
  std::vector<Json> actions{state(kMirror, "put", "settings", {{"s", 1}}, -50)};
  for (int i = 0; i < 2001; ++i) {
    actions.push_back(state(kMirror, "put", numbered("item:post:", i), {{"n", i}}, 100 + i));
  }
  // Older than every kept item: deleted by its own put, which still succeeds.
  actions.push_back(state(kMirror, "put", "item:story:1", {{"n", -1}}, 5));
  actions.push_back(state(kMirror, "list"));
  actions.push_back(state(kMirror, "get", "item:post:0"));
  actions.push_back(state(kMirror, "clear"));
  actions.push_back(state(kMirror, "list"));
  actions.push_back(state(kMirror, "get", "settings"));
  auto a = session(actions);
  std::size_t n = actions.size();
  EXPECT_EQ(a[n - 6], kSaved);
  const Json& items = a[n - 5]["items"];
  ASSERT_EQ(items.size(), 2000u);
  EXPECT_EQ(items.front(), Json({{"n", 2000}}));
  EXPECT_EQ(items.back(), Json({{"n", 1}}));
  EXPECT_EQ(a[n - 4], Json({{"value", nullptr}}));
  EXPECT_EQ(a[n - 3], Json({{"cleared", true}}));
  EXPECT_EQ(a[n - 2], Json({{"items", Json::array()}}));
  EXPECT_EQ(a[n - 1], Json({{"value", {{"s", 1}}}}));
}

TEST(KeyedState, RelationshipsKeep200RecordsAnd100ProfilesOldestListedFirst) {
  std::vector<Json> actions{state(kRelationships, "put", "settings", {{"s", 1}}, 999'999)};
  for (int i = 0; i < 201; ++i) {
    const char* kind = i % 2 == 0 ? "scan" : "changes";
    actions.push_back(state(kRelationships, "put", std::string(kind) + numbered(":followers:", i), {{"r", i}}, i));
  }
  for (int i = 0; i < 101; ++i) {
    actions.push_back(state(kRelationships, "put", numbered("profile:following:user", i), {{"p", i}}, 1000 + i));
  }
  actions.push_back(state(kRelationships, "list"));
  actions.push_back(state(kRelationships, "clear"));
  actions.push_back(state(kRelationships, "list"));
  actions.push_back(state(kRelationships, "get", "settings"));
  auto a = session(actions);
  std::size_t n = actions.size();
  const Json& items = a[n - 4]["items"];
  ASSERT_EQ(items.size(), 300u);
  EXPECT_EQ(items.front(), Json({{"r", 1}}));
  EXPECT_EQ(items[199], Json({{"r", 200}}));
  EXPECT_EQ(items[200], Json({{"p", 1}}));
  EXPECT_EQ(items.back(), Json({{"p", 100}}));
  EXPECT_EQ(a[n - 2], Json({{"items", Json::array()}}));
  EXPECT_EQ(a[n - 1], Json({{"value", {{"s", 1}}}}));
}

TEST(KeyedState, EqualTimesAreOrderedByKey) {
  auto a = session({
      state(kMirror, "put", "item:post:2", {{"k", 2}}, 7),
      state(kMirror, "put", "item:post:1", {{"k", 1}}, 7),
      state(kMirror, "put", "item:story:1", {{"k", 3}}, -3),
      state(kMirror, "list"),
  });
  EXPECT_EQ(a[3], Json({{"items", Json::array({{{"k", 1}}, {{"k", 2}}, {{"k", 3}}})}}));
}

}  // namespace
}  // namespace ostrel::worker::testing
