// The who-is-this command through a scripted drafting road: the order of
// its checks, the empty conversation that asks no model, access turned off
// while the model thinks, and the suggestions it answers.
#include "desktop/replies/who_is_this/who_is_this_command.h"

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"

namespace ostrel::who_is_this {
namespace {

using json::Json;

struct Script {
  bool readable = true;
  bool readable_after = true;
  int turns = 0;
  int reads = 0;
  std::vector<Message> thread = {{"hey it's Maya", 100, false}, {"oh hi!", 160, true}};
  practice::ModelReply answer{R"({"candidates":[{"id":"c1","reason":"said \"it's Maya\""}]})", false, "small-1"};

  practice::DraftingRoad road() {
    practice::DraftingRoad r = practice::drafting_road();
    r.readable = [this](app::AppHandle, const std::string&, const std::string&) {
      return turns == 0 ? readable : readable_after;
    };
    r.read_thread = [this](app::AppHandle, std::string, std::string, std::string,
                           std::size_t limit) -> practice::Async<std::vector<Message>> {
      ++reads;
      EXPECT_EQ(limit, 20u);
      co_return thread;
    };
    r.one_turn = [this](app::AppHandle, practice::TurnRequest request) -> practice::Async<practice::ModelReply> {
      ++turns;
      EXPECT_NE(request.prompt.find("{\"from\":\"them\",\"text\":\"hey it's Maya\"}"), std::string::npos);
      co_return answer;
    };
    return r;
  }
};

std::vector<Candidate> people(std::size_t count) {
  std::vector<Candidate> out;
  for (std::size_t i = 1; i <= count; ++i) out.push_back({"p-" + std::to_string(i), "Person " + std::to_string(i), {}});
  return out;
}

TEST(WhoIsThisCommand, ChecksInOrderBeforeReading) {
  ostrel_account::testing::AccountApp t;
  Script script;
  auto suggest = [&](std::string source, std::string peer, std::vector<Candidate> candidates) {
    return t.run(who_is_this_suggest(t.app, script.road(),
                                     {"owner-1", std::move(source), std::move(peer), "claude", std::nullopt,
                                      std::nullopt, std::move(candidates)}));
  };
  EXPECT_EQ(suggest("telegram", "", people(1)).error(), kChooseSourceText);
  EXPECT_EQ(suggest("instagram", "123", people(1)).error(), kChooseSourceText);
  EXPECT_EQ(suggest("messages", "", people(1)).error(), kChooseConversationText);
  EXPECT_EQ(suggest("messages", std::string(321, '1'), people(1)).error(), kChooseConversationText);
  EXPECT_EQ(suggest("messages", "+1555\n", people(1)).error(), kChooseConversationText);
  EXPECT_EQ(suggest("messages", "+15550100", people(61)).error(), kTooManyPeopleText);
  EXPECT_EQ(suggest("messages", "+15550100", {{"bad id", "X", {}}}).error(), kNoPeopleText);
  script.readable = false;
  EXPECT_EQ(suggest("messages", "+15550100", people(60)).error(), kNoAccessText);
  EXPECT_EQ(script.reads, 0);
  EXPECT_EQ(script.turns, 0);
}

TEST(WhoIsThisCommand, AnswersSuggestionsOrNothing) {
  ostrel_account::testing::AccountApp t;
  Script script;
  auto suggest = [&] {
    return t.run(who_is_this_suggest(t.app, script.road(),
                                     {"owner-1", "whatsapp", "+15550100", "claude", std::nullopt, std::nullopt,
                                      {{"p-9", "Maya Chen", "friend"}, {"p-3", "Tom", {}}}}));
  };
  auto got = suggest();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"owner", "owner-1"},
                        {"suggestions", {{{"personId", "p-9"}, {"name", "Maya Chen"}, {"reason", "said \"it's Maya\""}}}},
                        {"model", "small-1"}}));

  script.answer = {R"({"people":[]})", false, std::nullopt};
  EXPECT_EQ(suggest().error(), kUnreadableText);
  script.answer = {R"({"candidates":[]})", false, std::nullopt};
  EXPECT_EQ(*suggest(), Json({{"owner", "owner-1"}, {"suggestions", Json::array()}, {"model", nullptr}}));

  // Access turned off while the model was thinking: the answer is dropped.
  script.turns = 0;
  script.readable_after = false;
  script.answer = {R"({"candidates":[{"id":"c1","reason":"x"}]})", false, std::nullopt};
  EXPECT_EQ(suggest().error(), kNoAccessText);

  // Nothing to read: no model runs and no model key.
  script.turns = 0;
  script.readable_after = true;
  script.thread.clear();
  EXPECT_EQ(*suggest(), Json({{"owner", "owner-1"}, {"suggestions", Json::array()}}));
  EXPECT_EQ(script.turns, 0);
}

}  // namespace
}  // namespace ostrel::who_is_this
