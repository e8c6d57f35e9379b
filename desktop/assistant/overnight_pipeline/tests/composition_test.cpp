#include <gtest/gtest.h>

#include "desktop/assistant/overnight_pipeline/cards.h"
#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/tests/scripted_host.h"

namespace ostrel::overnight::pipeline::testing {
namespace {

Json staged(std::string source, std::string key, std::string verdict, std::int64_t at, std::string summary = "s") {
  return item(source, "thread", key, verdict, summary, at, std::nullopt, Json::object());
}

void stage(ScriptedHost& host, const Json& item) { host.staged[{item["source"], item["key"]}] = item; }

TEST(Composition, EarlierDigestOfTheDayIsMergedAndCardStatesKept) {
  ScriptedHost host;
  stage(host, staged("messages", "a", "keep", kNow - 10, "new a"));
  const Json reply = {{"threadId", "t1"}, {"source", "messages"}, {"receivedAt", kNow - 100}, {"name", "Ann"}};
  const std::string card_id = cards::id("reply_owed", "t1");
  const Json earlier = {{"items", {staged("messages", "a", "keep", kNow - 500, "old a"),
                                   staged("gmail", "b", "keep", kNow - 20, "old b")}},
                        {"cards", {{{"id", card_id}, {"state", "done"}}}}};
  host.answers["overnight_digest"] = [&](const Json& action) {
    EXPECT_EQ(action["day"], "2025-03-01");
    return StoreAnswer(Json{{"digest", earlier}});
  };
  host.answers["reply_list"] = [&](const Json& action) {
    EXPECT_EQ(action["now"], kNow);
    return StoreAnswer(Json{{"items", {reply, Json{{"threadId", "t2"}, {"source", "messages"}, {"receivedAt", kNow},
                                                   {"name", "Bo"}, {"snoozeUntil", kNow + 10}}}}});
  };
  host.briefing = "A good day.";
  auto outcome = run_on(host, only({}));
  ASSERT_TRUE(outcome);
  const auto& completed = std::get<Completed>(*outcome);
  EXPECT_EQ(completed.items, 2u);
  EXPECT_EQ(completed.cards, 1u);

  const auto digest = host.sent_of("overnight_finish").at(0)["digest"];
  ASSERT_EQ(digest["items"].size(), 2u);
  EXPECT_EQ(digest["items"][0]["summary"], "new a");
  EXPECT_EQ(digest["items"][1]["summary"], "old b");
  ASSERT_EQ(digest["cards"].size(), 1u);
  EXPECT_EQ(digest["cards"][0]["state"], "done");
  EXPECT_EQ(digest["generatedAt"], kNow);
  EXPECT_NE(digest["markdown"].get<std::string>().find("\nA good day.\n"), std::string::npos);
  ASSERT_EQ(host.frontier_prompts.size(), 1u);
  EXPECT_NE(host.frontier_prompts[0].find("\n- new a\n- old b\n</data>"), std::string::npos);
}

TEST(Composition, KeepsTheTwoHundredNewestAndFillsWithFiltered) {
  ScriptedHost host;
  for (int i = 0; i < 250; ++i) stage(host, staged("messages", "k" + std::to_string(1000 + i), "keep", kNow - i));
  for (int i = 0; i < 100; ++i) stage(host, staged("gmail", "j" + std::to_string(1000 + i), "junk", kNow - i));
  ASSERT_TRUE(run_on(host, only({})));
  const auto finish = host.sent_of("overnight_finish").at(0);
  EXPECT_EQ(finish["digest"]["items"].size(), 200u);
  EXPECT_EQ(finish["digest"]["items"].back()["at"], kNow - 199);
  EXPECT_EQ(finish["stats"]["kept"], 200);
  EXPECT_EQ(finish["stats"]["junk"], 100);
  // The composition holds only kept items, so the junk line counts none.
  EXPECT_EQ(finish["digest"]["markdown"].get<std::string>().find("Filtered out"), std::string::npos);
  EXPECT_EQ(host.frontier_prompts.size(), 1u);
}

TEST(Composition, FilteredItemsFillTheCompositionWithoutTheirTexts) {
  ScriptedHost host;
  for (int i = 0; i < 150; ++i) stage(host, staged("messages", "k" + std::to_string(1000 + i), "keep", kNow - i));
  for (int i = 0; i < 100; ++i) {
    stage(host, staged("gmail", "s" + std::to_string(1000 + i), i < 50 ? "sensitive" : "junk", kNow - 300 - i, "secret"));
  }
  ASSERT_TRUE(run_on(host, only({})));
  const auto finish = host.sent_of("overnight_finish").at(0);
  const std::string markdown = finish["digest"]["markdown"];
  EXPECT_NE(markdown.find("_Kept private: 50 sensitive \u00B7 Filtered out: 0 automated or promotional_"),
            std::string::npos);
  EXPECT_EQ(markdown.find("secret"), std::string::npos);
  EXPECT_EQ(finish["stats"]["sensitive"], 50);
}

TEST(Composition, NoKeptItemAsksNoBriefing) {
  ScriptedHost host;
  stage(host, staged("gmail", "j", "junk", kNow));
  host.answers["overnight_digest"] = [](const Json&) { return StoreAnswer(std::unexpected("Local worker unavailable")); };
  host.answers["cached_context"] = [](const Json&) { return StoreAnswer(std::unexpected("Local worker unavailable")); };
  ASSERT_TRUE(run_on(host, only({})));
  EXPECT_TRUE(host.frontier_prompts.empty());
}

TEST(Composition, InnerCircleGivesReconnectCards) {
  ScriptedHost host;
  host.answers["cached_context"] = [](const Json&) {
    return StoreAnswer(Json{{"snapshot", {{"context", {{"inner_circle", {{{"name", "Mia"}, {"last_interaction_days", 45}}}}}}}}});
  };
  ASSERT_TRUE(run_on(host, only({})));
  const auto cards = host.sent_of("overnight_finish").at(0)["digest"]["cards"];
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["kind"], "reconnect");
}

TEST(Composition, FailedItemsOrFinishIsTheRunsError) {
  ScriptedHost items;
  items.answers["overnight_items"] = [](const Json&) { return StoreAnswer(std::unexpected("Local worker unavailable")); };
  EXPECT_EQ(run_on(items, only({})).error(), "Local worker unavailable");
  EXPECT_TRUE(items.sent_of("overnight_finish").empty());

  ScriptedHost finish;
  finish.answers["overnight_finish"] = [](const Json&) { return StoreAnswer(std::unexpected("Ostrel account changed")); };
  EXPECT_EQ(run_on(finish, only({})).error(), "Ostrel account changed");
}

}  // namespace
}  // namespace ostrel::overnight::pipeline::testing
