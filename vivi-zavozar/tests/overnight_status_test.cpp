// The overnight status and the photo summary through the real worker. The
// photo catalogue is filled directly in the store: its own commands are
// not part of this build.
#include <gtest/gtest.h>

#include "overnight_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace overnight;

constexpr std::int64_t kWeek = 604'800;

Json status() { return {{"command", "overnight_status"}}; }

Json photo_summary(std::int64_t from, std::int64_t to) {
  return {{"command", "overnight_photo_summary"}, {"from", from}, {"to", to}};
}

// A catalogue photo captured at `seconds` (stored in milliseconds), at the
// given position when there is one.
void add_photo(sqlite::Database& db, const std::string& id, std::int64_t captured_ms,
               std::optional<std::pair<double, double>> at = std::nullopt) {
  Json body = {{"id", id}, {"kind", "photo"}, {"createdAt", captured_ms}};
  if (at) body["location"] = {{"latitude", at->first}, {"longitude", at->second}};
  auto stmt = db.prepare("INSERT INTO photo_catalog(id,captured,body,scan) VALUES(?1,?2,?3,'scan')");
  ASSERT_TRUE(stmt && stmt->bind(1, std::string_view(id)) && stmt->bind(2, captured_ms) &&
              stmt->bind(3, std::string_view(json::dump(body))) && stmt->run());
}

void name_place(sqlite::Database& db, const std::string& cell, const std::string& name) {
  exec(db, "INSERT INTO photo_place_names(cell,name,saved_at) VALUES('" + cell + "','" + name + "',1)");
}

TEST(OvernightStatus, ANewStoreHasNothingButTheDefaults) {
  auto settings = answer({{"command", "overnight_settings"}, {"now", kNow}})["settings"];
  EXPECT_EQ(answer(status()), (Json{{"owner", kOwner},
                                    {"settings", settings},
                                    {"runs", Json::array()},
                                    {"cursors", Json::object()},
                                    {"latestDigest", nullptr}}));
}

TEST(OvernightStatus, ListsTheTwentyNewestRunsNewestFirst) {
  StoreSession session;
  std::vector<Json> actions;
  for (int i = 0; i < 23; ++i) actions.push_back(skip(numbered("s", i), "busy", kNow + i));
  actions.push_back(skip("same-second", "busy", kNow + 22));  // inserted after s22
  actions.push_back(begin("running", kNow + 30));
  actions.push_back(checkpoint("running", "messages", {item("messages", "a"), item("messages", "b")}, kNow + 31, "9"));
  session.run(actions);
  auto reply = session.result(status());
  ASSERT_EQ(reply["runs"].size(), 20u);
  EXPECT_EQ(reply["runs"][0]["id"], "running");
  EXPECT_EQ(reply["runs"][0]["state"], "running");
  EXPECT_EQ(reply["runs"][0]["finishedAt"], nullptr);
  EXPECT_EQ(reply["runs"][0]["staged"], 2);
  EXPECT_EQ(reply["runs"][1]["id"], "same-second");
  EXPECT_EQ(reply["runs"][2]["id"], "s22");
  EXPECT_EQ(reply["runs"][19]["id"], "s5");
  EXPECT_EQ(reply["cursors"], (Json{{"messages", {{"cursor", "9"}, {"updatedAt", kNow + 31}}}}));
}

TEST(OvernightStatus, SummarisesTheNewestDigest) {
  StoreSession session;
  session.run({begin("r1"), finish("r1", "completed", digest("2024-03-03", {card("a"), card("b")}), kNow + 5),
               begin("r2", kNow + 10), finish("r2", "completed", digest("2024-03-01", {card("c")}), kNow + 15),
               begin("r3", kNow + 20), finish("r3", "completed", digest("2024-03-02"), kNow + 25, false)});
  EXPECT_EQ(session.result(status())["latestDigest"],
            (Json{{"day", "2024-03-03"},
                  {"createdAt", kNow + 5},
                  {"sync", {{"state", "pending"}, {"attempts", 0}, {"retryAt", nullptr}, {"syncedAt", nullptr}}},
                  {"cards", 2}}));
}

TEST(OvernightPhotoSummary, TheWindowIsAtMostSevenDays) {
  struct Case {
    const char* name;
    std::int64_t from;
    std::int64_t to;
    bool answered;
  };
  const Case cases[] = {
      {"seven days", kNow, kNow + kWeek, true},
      {"one second more", kNow, kNow + kWeek + 1, false},
      {"empty", kNow, kNow, false},
      {"reversed", kNow, kNow - 1, false},
      {"from before 2000", 946'684'799, 946'684'900, false},
      {"to after 9999", 253'402'300'000, 253'402'300'800, false},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(photo_summary(c.from, c.to));
  auto replies = session(actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].answered) {
      EXPECT_EQ(replies[i], (Json{{"count", 0}, {"latest", nullptr}, {"places", Json::array()}})) << cases[i].name;
    } else {
      EXPECT_EQ(replies[i], error("InvalidPage")) << cases[i].name;
    }
  }
}

TEST(OvernightPhotoSummary, CountsMillisecondCapturesInTheWindowInSeconds) {
  StoreSession session;
  session.result(status());
  const std::int64_t from = kNow;
  const std::int64_t to = kNow + 86'400;
  {
    auto db = open_store_directly(session.store());
    add_photo(db, "before", from * 1000 - 1, std::make_pair(10.0, 10.0));
    add_photo(db, "at-from", from * 1000, std::make_pair(48.86, 2.34));
    add_photo(db, "inside", from * 1000 + 5'500, std::make_pair(48.94, 2.26));
    add_photo(db, "last", to * 1000 - 1);
    add_photo(db, "at-to", to * 1000, std::make_pair(52.5, 13.4));
    name_place(db, "48.9:2.3", "Paris");
    name_place(db, "10.0:10.0", "Before");
    name_place(db, "52.5:13.4", "Berlin");
    name_place(db, "0.0:0.0", "Null Island");
  }
  EXPECT_EQ(session.result(photo_summary(from, to)),
            (Json{{"count", 3}, {"latest", to - 1}, {"places", Json::array({"Paris"})}}));
}

TEST(OvernightPhotoSummary, GivesAtMostFiveDistinctPlaces) {
  StoreSession session;
  session.result(status());
  {
    auto db = open_store_directly(session.store());
    const char* names[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"};
    for (int place = 0; place < 7; ++place) {
      name_place(db, std::to_string(place) + ".0:1.0", names[place]);
      const int photos = place < 3 ? 4 : 1;  // twelve photos at the first three places
      for (int p = 0; p < photos; ++p) {
        add_photo(db, numbered("p", place * 10 + p), (kNow + place * 60 + p) * 1000, std::make_pair(double(place), 1.0));
      }
    }
  }
  EXPECT_EQ(session.result(photo_summary(kNow, kNow + 150))["places"], Json::array({"Alpha", "Bravo", "Charlie"}));
  auto all = session.result(photo_summary(kNow, kNow + 3600));
  EXPECT_EQ(all["count"], 16);
  EXPECT_EQ(all["places"], Json::array({"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
}

}  // namespace
}  // namespace ostrel::worker::testing
