// The practice and inbox commands as the interface sends them, through the
// command harness with the real worker and the fake account service:
// argument errors before any work, a reply saved, counted, exported and
// cleared, and the inbox read and cleaned.
#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"

namespace ostrel::practice {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::TempFolder;

TEST(PracticeRoad, CommandsAnswerThroughTheHarness) {
  TempFolder data{"store"};
  Service service;
  Json notifications = Json::array();
  for (int i = 0; i < 40; ++i) {
    Json item = {{"title", "Note"}};
    if (i >= 5) item["id"] = "n" + std::to_string(i);
    notifications.push_back(item);
  }
  service.serve_inbox(kOwner, {{"notifications", notifications}, {"unreadCount", 250000}});
  const Json turn_without_mine = Json::array({{{"text", "hi"}}});
  auto out = run_signed_in(
      data.path(), service,
      {command("practice_character", {{"expectedOwner", kOwner}, {"characterId", "maya"},
                                      {"conversation", turn_without_mine}, {"runtimeId", "claude"}}),
       command("practice_save", {{"expectedOwner", kOwner}, {"characterId", "maya"}, {"text", "  haha ok  "},
                                 {"ostrel", "haha ok"}}),
       command("practice_save", {{"expectedOwner", kOwner}, {"characterId", "dev"}, {"text", "will do"},
                                 {"ostrel", nullptr}}),
       command("practice_characters", {{"expectedOwner", kOwner}}),
       command("practice_export", {{"expectedOwner", kOwner}}),
       command("practice_clear", {{"expectedOwner", kOwner}}),
       command("practice_characters", {{"expectedOwner", kOwner}}),
       command("ostrel_inbox_feed", {{"expectedOwner", kOwner}})});
  ASSERT_EQ(out.size(), 8u);
  ASSERT_TRUE(out[0].contains("error")) << out[0];
  EXPECT_TRUE(out[0]["error"].get<std::string>().starts_with("invalid args")) << out[0];
  EXPECT_EQ(out[1]["ok"]["score"], 100) << out[1];
  EXPECT_EQ(out[2]["ok"]["score"], nullptr) << out[2];
  EXPECT_EQ(out[3]["ok"]["characters"].size(), 7u) << out[3];
  EXPECT_EQ(out[3]["ok"]["voice"], Json({{"friends", {{"count", 1}, {"score", 100}}},
                                         {"work", {{"count", 1}, {"score", nullptr}}}}))
      << out[3];
  EXPECT_EQ(out[4]["ok"]["voice"], Json({{"friends", {"haha ok"}}, {"work", {"will do"}}})) << out[4];
  EXPECT_EQ(out[5]["ok"]["voice"], Json::object()) << out[5];
  EXPECT_EQ(out[6]["ok"]["characters"].size(), 7u) << out[6];
  EXPECT_EQ(out[6]["ok"]["voice"], Json::object()) << out[6];
  const Json& feed = out[7]["ok"];
  EXPECT_EQ(feed["status"], "ok") << out[7];
  EXPECT_EQ(feed["unreadCount"], 100000);
  ASSERT_EQ(feed["notifications"].size(), 30u);
  EXPECT_EQ(feed["notifications"][0]["id"], "n5");
  EXPECT_TRUE(feed["fetchedAt"].is_number_unsigned());
}

}  // namespace
}  // namespace ostrel::practice
