// The read-back query, the search for the written event and the `readback`
// member with what `verified` makes of it.
#include "desktop/calendar/calendar_tools/readback.h"

#include <regex>

#include <gtest/gtest.h>

namespace ostrel::calendar_tools {
namespace {

using json::Json;

constexpr char kA[] = "0a0a0a0a-0000-4000-8000-00000000000a";
constexpr char kB[] = "0b0b0b0b-0000-4000-8000-00000000000b";

TEST(ReadbackQuery, SpansTheEventsDaysAndCutsTheTitle) {
  struct Case {
    const char* name;
    Json event;
    std::optional<Json> query;
  };
  auto q = [](const char* from, const char* to, std::string title) {
    return Json{{"from", from}, {"to", to}, {"query", title}, {"limit", 100}};
  };
  const Case cases[] = {
      {"span", {{"title", " Trip "}, {"event_date", "2024-05-01T10:00:00"}, {"end_date", "2024-05-03"}},
       q("2024-05-01", "2024-05-03", "Trip")},
      {"end before start", {{"title", "T"}, {"event_date", "2024-05-01"}, {"end_date", "2024-04-30"}},
       q("2024-05-01", "2024-05-01", "T")},
      {"93 days", {{"title", "T"}, {"event_date", "2024-01-01"}, {"end_date", "2024-04-03"}},
       q("2024-01-01", "2024-04-03", "T")},
      {"94 days", {{"title", "T"}, {"event_date", "2024-01-01"}, {"end_date", "2024-04-04"}},
       q("2024-01-01", "2024-01-01", "T")},
      {"bad end", {{"title", "T"}, {"event_date", "2024-01-01"}, {"end_date", "2024-02-30"}},
       q("2024-01-01", "2024-01-01", "T")},
      {"blank title", {{"title", "  "}, {"event_date", "2024-01-01"}}, {}},
      {"no title", {{"event_date", "2024-01-01"}}, {}},
      {"no date", {{"title", "T"}}, {}},
      {"impossible date", {{"title", "T"}, {"event_date", "2024-02-30"}}, {}},
      {"short date", {{"title", "T"}, {"event_date", "2024-5-1"}}, {}},
      {"long title", {{"title", std::string(250, 'x')}, {"event_date", "2024-01-01"}},
       q("2024-01-01", "2024-01-01", std::string(200, 'x'))},
  };
  for (const auto& c : cases) EXPECT_EQ(readback_query(c.event), c.query) << c.name;
}

TEST(FindEvent, MatchesIdTitleAndDay) {
  const Json events = {{"events",
                        {{{"id", "evt-1"}, {"title", "Dentist"}, {"event_date", "2024-05-01"}},
                         {{"id", kA}, {"title", "Dentist "}, {"event_date", "2024-05-01T09:00"}},
                         {{"id", kB}, {"title", "dentist"}, {"event_date", "2024-05-02"}}}}};
  struct Case {
    const char* name;
    std::optional<std::string> id;
    Json expected;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"title folded and day", {}, {{"title", "dentist"}, {"event_date", "2024-05-01"}}, kA},
      {"by id", std::string(kB), {{"title", "DENTIST"}}, kB},
      {"id not a uuid never matches", std::string("evt-1"), Json::object(), {}},
      {"other title", {}, {{"title", "Dentist appointment"}}, {}},
      {"no date expected matches any", {}, {{"title", "Dentist"}}, kA},
      {"other day", {}, {{"event_date", "2024-05-03"}}, {}},
      {"missing title counts as empty", {}, {{"title", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    auto got = find_event(events, c.id, c.expected);
    EXPECT_EQ(got ? std::optional<std::string>((*got)["id"]) : std::nullopt, c.found) << c.name;
  }
  const Json undated = {{"events", {{{"id", kA}, {"title", "x"}}}}};
  EXPECT_TRUE(find_event(undated, {}, {{"event_date", "soon"}})) << "both without a day";
  EXPECT_FALSE(find_event(Json{{"events", "x"}}, {}, Json::object()));
}

TEST(WithReadback, RecordsTheOutcomeThatVerifiedReads) {
  const Json event = {{"id", kA}, {"title", "T"}};
  Json found = with_readback({{"isError", false}}, event, true);
  EXPECT_TRUE(verified(found));
  EXPECT_EQ(found["readback"]["event"], event);
  EXPECT_EQ(found["readback"]["adopted"], true);
  EXPECT_TRUE(std::regex_match(found["readback"]["checked_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << found["readback"]["checked_at"];

  Json missing = with_readback(found, std::nullopt, false);
  EXPECT_FALSE(verified(missing));
  EXPECT_EQ(missing["readback"].size(), 2u) << "verified and checked_at only";

  EXPECT_EQ(with_readback("text", event, false), Json("text"));
  EXPECT_EQ(with_readback(Json::array({1}), event, false), Json::array({1}));
  EXPECT_FALSE(verified(Json::array({1})));
  EXPECT_FALSE(verified({{"readback", {{"verified", true}, {"event", {{"title", "T"}}}}}})) << "no id";
  EXPECT_FALSE(verified({{"readback", {{"verified", true}, {"event", {{"id", "evt-1"}}}}}}));
}

}  // namespace
}  // namespace ostrel::calendar_tools
