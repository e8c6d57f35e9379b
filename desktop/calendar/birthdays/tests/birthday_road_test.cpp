// The birthday and timeline commands as the interface sends them, through
// the command harness with the real worker: argument errors before any
// work, a draft saved and listed, and a timeline the session is not offered.
#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"

namespace ostrel::birthdays {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::TempFolder;

TEST(BirthdayRoad, CommandsAnswerThroughTheHarness) {
  TempFolder data{"store"};
  Service service;
  const std::string key = "person:0a1b2c3d-aaaa-4bbb-8ccc-dddddddddddd:1990-07-04";
  const Json draft = {{"text", "Happy birthday!"}, {"at", 5}};
  auto out = run_signed_in(
      data.path(), service,
      {command("birthday_channels", {{"expectedOwner", kOwner}, {"personIds", "ada"}}),
       command("birthday_draft_save", {{"expectedOwner", kOwner}, {"draft", draft}}),
       command("ostrel_timeline", {{"expectedOwner", kOwner}, {"days", -1}}),
       command("birthday_draft_save", {{"expectedOwner", kOwner}, {"key", key}, {"draft", draft}}),
       command("birthday_drafts", {{"expectedOwner", kOwner}}),
       command("birthday_channels", {{"expectedOwner", kOwner}, {"personIds", Json::array({"ada"})}}),
       command("ostrel_timeline", {{"expectedOwner", kOwner}, {"days", 15}}),
       command("ostrel_timeline", {{"expectedOwner", kOwner}, {"end", "2025-03-09"}})});
  ASSERT_EQ(out.size(), 8u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(out[i].contains("error")) << out[i];
    EXPECT_TRUE(out[i]["error"].get<std::string>().starts_with("invalid args")) << out[i];
  }
  EXPECT_EQ(out[3], Json({{"ok", {{"owner", kOwner}, {"saved", true}}}}));
  EXPECT_EQ(out[4], Json({{"ok", {{"owner", kOwner}, {"drafts", {{key, draft}}}}}}));
  EXPECT_EQ(out[5], Json({{"ok", {{"owner", kOwner}, {"channels", Json::object()}}}}));
  EXPECT_EQ(out[6], Json({{"error", "Invalid timeline length"}}));
  EXPECT_EQ(out[7], Json({{"ok", {{"owner", kOwner}, {"status", "unavailable"}}}})) << "the service does not offer it";
  auto asked = service.requests_to("GET", "/api/v1/desktop/timeline");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "end=2025-03-09");
}

}  // namespace
}  // namespace ostrel::birthdays
