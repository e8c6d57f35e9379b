#include "desktop/sources/instagram_dm_activity/activity_reply.h"

#include <gtest/gtest.h>

namespace ostrel::instagram_dm_activity {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'800'000'000;

Json row(const std::string& thread, const std::string& person, std::int64_t at, const char* sender = "other") {
  return Json{{"thread_id", thread}, {"other_pk", person}, {"other_username", "user_" + person},
              {"last_activity_at", at}, {"last_sender", sender}};
}

Json activity(Json threads, Json ambiguous = nullptr) {
  Json value{{"checkedAt", kNow}, {"partial", false}, {"threads", std::move(threads)}};
  if (!ambiguous.is_null()) value["ambiguous"] = std::move(ambiguous);
  return value;
}

TEST(ActivityReply, ReadsSkipsFailuresAndActivity) {
  struct Case {
    const char* name;
    Json reply;
    bool succeeded;
    std::string expected;
  };
  auto skip = [](Json retry, const char* reason = "fresh") {
    return Json{{"result", {{"activitySkipped", true}, {"reason", reason}, {"retryAt", std::move(retry)}}},
                {"inboxEnabled", true}};
  };
  const Case cases[] = {
      {"skip with a time", skip(kNow + 5.5), true, "skipped fresh 1800000005.500000 inbox 1"},
      {"a time past the year 3000", skip(32503680001.0), true, "skipped fresh none inbox 1"},
      {"a time below zero", skip(-1), true, "skipped fresh none inbox 1"},
      {"an unknown reason", skip(nullptr, "later"), true, "failed InvalidResponse"},
      {"activity", Json{{"result", {{"activity", activity(Json::array())}}}}, true, "activity"},
      {"neither", Json{{"result", {{"activity", 3}}}}, true, "failed InvalidResponse"},
      {"a named failure", Json{{"error", "ChallengeRequired"}}, false, "failed ChallengeRequired"},
      {"a name with a hyphen", Json{{"error", "Challenge-Required"}}, false, "failed ReadFailed"},
      {"a name of 81 letters", Json{{"error", std::string(81, 'A')}}, false, "failed ReadFailed"},
      {"no name", Json::array(), false, "failed ReadFailed"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_reply(c.reply, c.succeeded);
    std::string got;
    if (auto* s = std::get_if<reply::Skipped>(&parsed)) {
      got = "skipped " + s->reason + " " + (s->retry_at ? std::to_string(*s->retry_at) : "none") + " inbox " +
            (s->inbox ? std::to_string(*s->inbox) : "none");
    } else if (auto* f = std::get_if<reply::Failed>(&parsed)) {
      got = "failed " + f->error;
    } else {
      got = "activity";
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ActivitySnapshot, OneRowPerPersonInTheWindowDatedLocally) {
  // 04:30 UTC on 15 January 2027 is 23:30 on the 14th in New York.
  const std::int64_t late = 1'799'987'400;
  Json threads = Json::array({row("1", "7", kNow - 100, "owner"), row("2", "8", late), row("3", "7", kNow - 50),
                              row("4", "9", kNow - 31 * 86'400), row("5", "10", kNow - 100)});
  auto snapshot = snapshot_in_zone(activity(threads), kNow, date::locate_zone("America/New_York")).value();
  EXPECT_EQ(snapshot["schemaVersion"], 2);
  EXPECT_EQ(snapshot["checkedAt"], kNow);
  EXPECT_EQ(snapshot["windowDays"], 30);
  EXPECT_EQ(snapshot["coverage"], kCoverageText);
  const auto& rows = snapshot["rows"];
  ASSERT_EQ(rows.size(), 3u);
  // The first thread of a person wins; equal times keep their order.
  EXPECT_EQ(rows[0]["peer"], "7");
  EXPECT_EQ(rows[1]["peer"], "10");
  EXPECT_EQ(rows[0]["sent"], 1);
  EXPECT_EQ(rows[0]["received"], 0);
  EXPECT_EQ(rows[0]["lastOutboundAt"], kNow - 100);
  EXPECT_FALSE(rows[0].contains("lastInboundAt"));
  EXPECT_EQ(rows[2]["days"], Json::array({{{"day", "2027-01-14"}, {"in", true}, {"out", false}, {"firstInAt", late},
                                           {"firstOutAt", nullptr}}}));
  EXPECT_EQ(rows[2]["lastInboundAt"], late);
  auto utc = snapshot_in_zone(activity(threads), kNow, date::locate_zone("UTC")).value();
  EXPECT_EQ(utc["rows"][2]["days"][0]["day"], "2027-01-15");
}

TEST(ActivitySnapshot, RefusesWhatIsNotTheWorkersFormat) {
  const auto* zone = date::locate_zone("UTC");
  Json extra = activity(Json::array());
  extra["preview"] = "hi";
  Json extra_row = activity(Json::array({row("1", "7", kNow)}));
  extra_row["threads"][0]["text"] = "hello";
  Json future = activity(Json::array());
  future["checkedAt"] = kNow + 301;
  Json edge = activity(Json::array());
  edge["checkedAt"] = kNow + 300;
  Json many = Json::array();
  for (int i = 0; i < 201; ++i) many.push_back(row(std::to_string(i + 1), std::to_string(i + 1), kNow));
  const Json refused[] = {extra, extra_row, future, activity(many),
                          activity(Json::array({row("x", "7", kNow)})),
                          activity(Json::array({row("1", "7", kNow - 40 * 86'400, "someone")}))};
  for (const auto& value : refused) {
    auto snapshot = snapshot_in_zone(value, kNow, zone);
    ASSERT_FALSE(snapshot) << json::dump(value).substr(0, 200);
    EXPECT_EQ(snapshot.error(), kFormatText);
  }
  EXPECT_TRUE(snapshot_in_zone(edge, kNow, zone));
}

TEST(ActivityRoutes, OneThreadPerPersonAndNoneForTheAmbiguous) {
  Json threads = Json::array({row("1", "7", kNow), row("2", "8", kNow), row("3", "7", kNow),
                              row("4", "9", kNow - 31 * 86'400), row("5", "11", kNow)});
  auto found = routes(activity(threads, Json::array({"11"}))).value();
  EXPECT_EQ(found.routes, (std::vector<std::pair<std::string, std::string>>{{"8", "2"}, {"9", "4"}}));
  EXPECT_EQ(found.ambiguous, (std::vector<std::string>{"11", "7"}));
  EXPECT_FALSE(routes(activity(threads, Json::array({"eleven"}))));
}

}  // namespace
}  // namespace ostrel::instagram_dm_activity
