#include "desktop/sources/instagram_dm_store/saved_pages.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram_dm_store {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr char kAccount[] = "42";

Json person(const char* id) { return Json{{"id", id}, {"username", std::string("u") + id}, {"name", "N"}}; }

TEST(SavedPages, OnlyOneToOneConversationsHaveAnOtherPerson) {
  struct Case {
    const char* name;
    Json participants;
    std::optional<std::string> other;
  };
  const Case cases[] = {
      {"the other alone", Json::array({person("7")}), "7"},
      {"owner first", Json::array({person(kAccount), person("7")}), "7"},
      {"owner last", Json::array({person("7"), person(kAccount)}), "7"},
      {"a group", Json::array({person("7"), person("8")}), std::nullopt},
      {"the owner alone", Json::array({person(kAccount)}), std::nullopt},
      {"a leading zero", Json::array({person("0123")}), "0123"},
      {"not digits", Json::array({person("12a")}), std::nullopt},
      {"81 digits", Json::array({Json{{"id", std::string(81, '1')}}}), std::nullopt},
      {"no list", Json("7"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = other_person(Json{{"participants", c.participants}}, kAccount);
    EXPECT_EQ(found ? std::optional<std::string>((*found)["id"].get<std::string>()) : std::nullopt, c.other)
        << c.name;
  }
}

TEST(SavedPages, TimesAreRfc3339InMilliseconds) {
  const std::pair<Json, std::int64_t> cases[] = {
      {Json("2027-01-15T10:00:00+00:00"), 1'800'007'200'000},
      {Json("2027-01-15T12:00:00.250+02:00"), 1'800'007'200'250},
      {Json("2027-01-15T10:00:00.123456Z"), 1'800'007'200'123},
      {Json(nullptr), 0},
      {Json("2027-02-30T10:00:00Z"), 0},
      {Json("2027-01-15 10:00:00"), 0},
      {Json("2027-01-15T10:00:00+0200"), 0},
  };
  for (const auto& [value, ms] : cases) EXPECT_EQ(time_ms(value), ms) << json::dump(value);
}

TEST(SavedPages, APageKeepsOnlyMessagesThatMayBeStored) {
  Json thread{{"id", "555"},
              {"title", "T"},
              {"disappearing", false},
              {"participants", Json::array({person("7")})},
              {"messages", Json::array({
                               Json{{"id", "a"}, {"publishedAt", "2027-01-15T10:00:00+00:00"}, {"expiring", false},
                                    {"text", "kept"}},
                               Json{{"id", "b"}, {"publishedAt", "2027-01-15T10:00:01+00:00"}},
                               Json{{"id", "c"}, {"expiring", true}},
                               Json{{"id", "d"}, {"expiring", false}, {"media", {{"kind", "disappearing"}}}},
                               Json{{"id", 5}, {"expiring", false}},
                           })}};
  auto page = thread_page(thread, "", std::nullopt, kAccount).value();
  EXPECT_EQ(page.peer, "7");
  EXPECT_EQ(page.thread, (Json{{"id", "555"}, {"peer", "7"}, {"title", "T"}, {"lastAt", nullptr},
                               {"lastFromThem", nullptr}, {"participants", {{{"id", "7"}, {"username", "u7"}}}}}));
  EXPECT_EQ(page.page["cursor"], "");
  EXPECT_TRUE(page.page["nextCursor"].is_null());
  EXPECT_EQ(page.page["seen"], Json::parse(R"([["a",1800007200000],["b",1800007201000],["c",0],["d",0]])"));
  ASSERT_EQ(page.page["messages"].size(), 1u);
  EXPECT_EQ(page.page["messages"][0]["at"], 1'800'007'200'000);
  EXPECT_EQ(page.page["messages"][0]["text"], "kept");
  EXPECT_FALSE(thread_page(Json{{"id", std::string(101, '1')}, {"participants", Json::array({person("7")})},
                                {"messages", Json::array()}},
                           "", std::nullopt, kAccount));

  Json marked = thread;
  strip_marks(marked);
  EXPECT_FALSE(marked.contains("disappearing"));
  EXPECT_FALSE(marked["messages"][0].contains("expiring"));
  Json bare{{"disappearing", true}, {"id", "1"}};
  strip_marks(bare);
  EXPECT_EQ(bare, (Json{{"id", "1"}}));
}

TEST(SavedPages, AnUnconfirmedForgetHidesTheSavedPagesAndIsRetried) {
  instagram::testing::InstagramApp t;
  t.sign_in();
  const auto root = instagram::account_root(t.app, instagram::testing::kOwner).value();
  ASSERT_TRUE(instagram::session_store(t.app)->save(instagram::testing::kOwner, root,
                                                    crypto::as_bytes(R"({"authorization_data":{"a":"b"}})")));
  // No local store runs here: the forget is not confirmed.
  EXPECT_FALSE(t.run(forget(t.app, instagram::testing::kOwner, root, ostrel_account::account_generation(t.app))));
  EXPECT_TRUE(forget_pending(root));
  EXPECT_EQ(t.run(instagram_inbox_saved(t.app, instagram::testing::kOwner)).value(),
            (Json{{"owner", instagram::testing::kOwner}, {"inboxEnabled", false}, {"threads", Json::array()},
                  {"previews", Json::object()}, {"listReadAt", 0}}));
  EXPECT_EQ(t.run(instagram_thread_saved(t.app, instagram::testing::kOwner, "7")).value(),
            (Json{{"owner", instagram::testing::kOwner}, {"thread", nullptr}}));
  EXPECT_EQ(t.run(instagram_thread_saved(t.app, instagram::testing::kOwner, "7a")).error(), kInvalidConversationText);
  EXPECT_TRUE(forget_pending(root));
}

}  // namespace
}  // namespace ostrel::instagram_dm_store
