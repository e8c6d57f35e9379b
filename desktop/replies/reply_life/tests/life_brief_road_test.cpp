// The reply brief as the drafting commands load it: the owner's context
// saved in the real worker, read back through the store bridge, its day
// plan written by the day-plan lines.
#include <ctime>

#include <gtest/gtest.h>

#include "desktop/assistant/agent/day_plan.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/replies/reply_life/life_brief.h"

namespace ostrel::reply_life {
namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char out[16];
  return std::string(out, std::strftime(out, sizeof out, "%Y-%m-%d", &local));
}

TEST(LifeBriefRoad, TheSavedDayIsWrittenByTheDayPlanLines) {
  local_store::testing::RealWorkerApp worker;
  const std::string day = today();
  const Json events = Json::array({
      {{"date", day}, {"title", "Déjeuner chez ÉLODIE"}, {"time", "12:30:00"}, {"location", "\u3000Café\u00a0Müller "}},
      {{"event_date", day}, {"title", "O\u2019Brien\u2019s party"}},
      {{"date", day}, {"title", "tab\tin the title"}},
      {{"date", "2000-01-01"}, {"title", "Another day"}},
  });
  const std::int64_t now = std::time(nullptr);
  auto saved = worker.request(kOwner, {{"command", "cache_context"}, {"fetched_at", now},
                                       {"context", {{"location", "Zürich"}, {"upcoming_events", events}}}});
  ASSERT_TRUE(saved) << saved.error();

  auto brief = worker.t.run(load(worker.t.app, kOwner, 0));
  ASSERT_TRUE(brief);

  // The brief lists exactly what the day-plan lines make of today's events.
  std::vector<std::string> terms = {"zürich"};
  auto lunch = ostrel_agent::plan_line(terms, events[0]);
  auto party = ostrel_agent::plan_line(terms, events[1]);
  ASSERT_TRUE(lunch && party);
  EXPECT_EQ(lunch->second, "- 12:30 Déjeuner chez ÉLODIE, at Café\u00a0Müller");
  const std::string plans = "Today's plans (the user's own Ostrel calendar):\n" + party->second + "\n" + lunch->second;
  EXPECT_NE(brief->text.find("Where the user is: Zürich\n" + plans + "\n"), std::string::npos) << brief->text;
  EXPECT_EQ(brief->terms, terms);
  EXPECT_EQ(brief->terms, (std::vector<std::string>{"zürich", "déjeuner", "chez", "élodie", "café", "müller",
                                                    "o\u2019brien\u2019s", "party"}));
  EXPECT_TRUE(mentions("See you at CAFÉ Müller!", brief->terms));
  EXPECT_FALSE(mentions("cafés", brief->terms));
}

}  // namespace
}  // namespace ostrel::reply_life
