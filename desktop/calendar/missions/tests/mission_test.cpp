// The mission record and its helpers: goals, the prompt block, offer
// lookup, the model's verdict, and upcoming-event options.
#include "desktop/replies/auto_reply/mission.h"

#include <gtest/gtest.h>

namespace ostrel::missions {
namespace {

using json::Json;
using namespace date::literals;

constexpr date::sys_days kDay = date::sys_days{2025_y / date::March / 14};

TEST(MissionGoal, Sentences) {
  EXPECT_EQ(goal("meeting", " Ana ", 30, 7, std::nullopt), "Get a 30-minute meeting with Ana in the next 7 days");
  EXPECT_EQ(goal("meeting", "   ", 15, 1, std::nullopt), "Get a 15-minute meeting with them in the next 1 days");
  EXPECT_EQ(goal("invite", "Ana", 30, 7, std::string_view(" Friday dinner")), "Invite Ana to  Friday dinner");
  EXPECT_EQ(goal("invite", "Ana", 30, 7, std::nullopt), "Get a 30-minute meeting with Ana in the next 7 days");
  EXPECT_EQ(goal("Invite", "Ana", 30, 7, std::string_view("Dinner")),
            "Get a 30-minute meeting with Ana in the next 7 days");
}

TEST(MissionRecord, ReadsWhatTheWorkerKeepsAndRefusesAnyWrongField) {
  const Json full = {{"id", "m-1"},     {"threadId", "t"},  {"personId", "p"}, {"name", "Ana"},
                     {"peer", "+4915112345678"}, {"kind", "meeting"}, {"goal", "Get a …"},
                     {"offers", {{{"id", "A"}, {"label", "Mon 3 Mar, 10:00–10:30"}, {"start", "2025-03-03T10:00"},
                                  {"end", "2025-03-03T10:30"}},
                                 {{"id", "B"}, {"label", "Tue"}, {"start", nullptr}}}},
                     {"state", "active"}, {"opened", true}, {"createdAt", 1'700'000'000}, {"outcome", nullptr}};
  auto m = Mission::from(full);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Ana");
  EXPECT_TRUE(m->opened);
  EXPECT_EQ(m->offers[1], (Offer{"B", "Tue", std::nullopt, std::nullopt}));
  EXPECT_EQ(m->block(),
            "Goal: Get a …\nOptions you may offer or confirm (only these, written exactly as here):\n"
            "[A] Mon 3 Mar, 10:00–10:30\n[B] Tue");
  EXPECT_EQ(m->offer("B")->label, "Tue");
  EXPECT_FALSE(m->offer("a"));

  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool readable;
  };
  const Case cases[] = {
      {"no opened", [](Json& j) { j.erase("opened"); }, true},
      {"null name", [](Json& j) { j["name"] = nullptr; }, true},
      {"no name", [](Json& j) { j.erase("name"); }, true},
      {"createdAt as text", [](Json& j) { j["createdAt"] = "1700000000"; }, false},
      {"fractional createdAt", [](Json& j) { j["createdAt"] = 1.5; }, false},
      {"createdAt past int64", [](Json& j) { j["createdAt"] = std::uint64_t{1} << 63; }, false},
      {"opened as text", [](Json& j) { j["opened"] = "true"; }, false},
      {"no goal", [](Json& j) { j.erase("goal"); }, false},
      {"numeric name", [](Json& j) { j["name"] = 5; }, false},
      {"offer without label", [](Json& j) { j["offers"][0].erase("label"); }, false},
      {"offers not an array", [](Json& j) { j["offers"] = Json::object(); }, false},
  };
  for (const auto& c : cases) {
    Json j = full;
    c.edit(j);
    EXPECT_EQ(Mission::from(j).has_value(), c.readable) << c.name;
  }
  EXPECT_FALSE(Mission::read(R"({"id":"a","id":"b"})"));
  EXPECT_TRUE(Mission::read(full.dump()));
  Mission none = *m;
  none.offers.clear();
  EXPECT_EQ(none.block(), "Goal: Get a …\nOptions you may offer or confirm (only these, written exactly as here):");
}

TEST(MissionOutcome, Verdicts) {
  struct Case {
    std::optional<std::string_view> verdict;
    std::string expected;  // "none", "stuck" or the accepted id
  };
  const Case cases[] = {
      {std::nullopt, "none"}, {" STUCK ", "stuck"}, {"Done: A", "A"}, {"done:A", "A"},   {"done:", "none"},
      {"done A", "none"},     {"finished: A", "none"}, {"open", "none"}, {"done: A: B", "A: B"},
  };
  for (const auto& c : cases) {
    const Outcome got = outcome(c.verdict);
    std::string seen = std::holds_alternative<Stuck>(got) ? "stuck"
                       : std::holds_alternative<Done>(got) ? std::get<Done>(got).offer
                                                            : "none";
    EXPECT_EQ(seen, c.expected) << (c.verdict ? *c.verdict : "(nothing)");
  }
}

TEST(UpcomingOption, Rows) {
  const Json base = {{"id", "ev-1"}, {"title", "Lunch with Sam"}, {"date", "2025-03-14"}};
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string label;  // empty: dropped
  };
  const Case cases[] = {
      {"plain", [](Json&) {}, "Lunch with Sam, Fri 14 Mar"},
      {"time and place",
       [](Json& e) {
         e["time"] = "12:30";
         e["location"] = "Café Nord";
       },
       "Lunch with Sam, Fri 14 Mar 12:30, at Café Nord"},
      {"day before", [](Json& e) { e["date"] = "2025-03-13"; }, ""},
      {"later day", [](Json& e) { e["date"] = "2025-04-01"; }, "Lunch with Sam, Tue 1 Apr"},
      {"empty id", [](Json& e) { e["id"] = ""; }, ""},
      {"101-byte id", [](Json& e) { e["id"] = std::string(101, 'i'); }, ""},
      {"numeric id", [](Json& e) { e["id"] = 5; }, ""},
      {"title of spaces", [](Json& e) { e["title"] = "   "; }, ""},
      {"tab in title", [](Json& e) { e["title"] = "Lunch\twith"; }, ""},
      {"spaces around title", [](Json& e) { e["title"] = "  Lunch  "; }, "Lunch, Fri 14 Mar"},
      {"event_date instead",
       [](Json& e) {
         e.erase("date");
         e["event_date"] = "2025-03-15";
       },
       "Lunch with Sam, Sat 15 Mar"},
      {"numeric date",
       [](Json& e) {
         e["date"] = 20250315;
         e["event_date"] = "2025-03-15";
       },
       "Lunch with Sam, Sat 15 Mar"},
      {"no day", [](Json& e) { e.erase("date"); }, ""},
      {"seconds in time", [](Json& e) { e["time"] = "09:05:00"; }, "Lunch with Sam, Fri 14 Mar 09:05"},
      {"short time", [](Json& e) { e["time"] = "9:5"; }, "Lunch with Sam, Fri 14 Mar"},
      {"numeric time",
       [](Json& e) {
         e["time"] = 930;
         e["event_time"] = "09:30";
       },
       "Lunch with Sam, Fri 14 Mar 09:30"},
      {"control in location", [](Json& e) { e["location"] = "Room\x01"; }, "Lunch with Sam, Fri 14 Mar"},
  };
  for (const auto& c : cases) {
    Json e = base;
    c.edit(e);
    auto row = upcoming_option(e, kDay);
    EXPECT_EQ(row ? (*row)["label"].get<std::string>() : std::string(), c.label) << c.name;
  }
  Json long_title = base;
  long_title["title"] = std::string(120, 'T');
  auto row = upcoming_option(long_title, kDay);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["title"].get<std::string>().size(), 100u);
  EXPECT_EQ((*row)["label"].get<std::string>(), std::string(120, 'T') + ", Fri 14 Mar");
  long_title["title"] = std::string(160, 'T');
  EXPECT_EQ(upcoming_option(long_title, kDay).value()["label"].get<std::string>(), std::string(150, 'T'));
}

TEST(UpcomingEvents, TheFirstThirtyInOrderAndTheFirstOfAnId) {
  Json events = Json::array();
  for (int i = 0; i < 50; ++i) events.push_back({{"id", "e" + std::to_string(i)}, {"title", "T"}, {"date", "2025-03-20"}});
  auto rows = upcoming_events({{"upcoming_events", events}}, kDay);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front()["id"], "e0");
  EXPECT_EQ(rows.back()["id"], "e29");
  EXPECT_TRUE(upcoming_events({{"upcoming_events", Json::object()}}, kDay).empty());
  EXPECT_TRUE(upcoming_events(Json(), kDay).empty());

  std::vector<Json> shared = {{{"id", 7}}, {{"id", "x"}, {"label", "first"}}, {{"id", "x"}, {"label", "second"}}};
  EXPECT_EQ(find_option(shared, "x").value()["label"], "first");
  EXPECT_FALSE(find_option(shared, "7"));
}

}  // namespace
}  // namespace ostrel::missions
