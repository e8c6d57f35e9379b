#include "desktop/assistant/agent/day_plan.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_agent {
namespace {

using json::Json;

struct LineCase {
  std::string name;
  Json event;
  std::optional<std::string> key;  // nothing: no line
  std::string line;
};

TEST(PlanLine, BuildsTheLineAndSortKeyOfEachKindOfEvent) {
  const std::string long_title(90, 'x');
  const LineCase cases[] = {
      {"timed", {{"title", "Dentist"}, {"time", "09:30"}}, "09:30", "- 09:30 Dentist"},
      {"timed with location", {{"title", "Dentist"}, {"time", "09:30"}, {"location", "Main St"}}, "09:30",
       "- 09:30 Dentist, at Main St"},
      {"all day", {{"title", "Holiday"}}, "", "- (all day) Holiday"},
      {"all day with location", {{"title", "Holiday"}, {"location", "Rome"}}, "", "- (all day) Holiday, at Rome"},
      {"event_time when no time", {{"title", "Gym"}, {"event_time", "18:00"}}, "18:00", "- 18:00 Gym"},
      {"time wins over event_time", {{"title", "Gym"}, {"time", "07:00"}, {"event_time", "18:00"}}, "07:00",
       "- 07:00 Gym"},
      {"blank time falls back to event_time", {{"title", "Gym"}, {"time", "  "}, {"event_time", "18:00"}}, "18:00",
       "- 18:00 Gym"},
      {"seconds are dropped", {{"title", "Gym"}, {"event_time", "18:00:00"}}, "18:00", "- 18:00 Gym"},
      {"non-text time is all day", {{"title", "Gym"}, {"time", 1800}}, "", "- (all day) Gym"},
      {"values are trimmed", {{"title", "  Gym \t"}, {"time", " 07:00 "}, {"location", " Park "}}, "07:00",
       "- 07:00 Gym, at Park"},
      {"blank location is left out", {{"title", "Gym"}, {"location", "   "}}, "", "- (all day) Gym"},
      {"location with a control character is left out", {{"title", "Gym"}, {"location", "Park\nB"}}, "",
       "- (all day) Gym"},
      {"long title keeps 80 characters", {{"title", long_title}}, "", "- (all day) " + std::string(80, 'x')},
      {"non-ASCII title cut by characters", {{"title", [] {
                                               std::string s;
                                               for (int i = 0; i < 81; ++i) s += "é";
                                               return s;
                                             }()}},
       "", "- (all day) " + [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "é";
         return s;
       }()},
      {"no title", {{"time", "09:00"}}, std::nullopt, ""},
      {"blank title", {{"title", " \t "}}, std::nullopt, ""},
      {"title with a tab", {{"title", "Gym\tclass"}}, std::nullopt, ""},
      {"title with DEL", {{"title", "Gym\x7f"}}, std::nullopt, ""},
      {"title with a C1 control", {{"title", "Gym\xc2\x80" " class"}}, std::nullopt, ""},
      {"non-text title", {{"title", 42}}, std::nullopt, ""},
      {"not an object", Json::array({"title"}), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> terms;
    auto result = plan_line(terms, c.event);
    if (!c.key) {
      EXPECT_FALSE(result.has_value());
      EXPECT_TRUE(terms.empty());
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, *c.key);
    EXPECT_EQ(result->second, c.line);
  }
}

TEST(PlanLine, AddsTheWordsOfTitleAndLocationToTheTerms) {
  std::vector<std::string> terms = {"existing"};
  auto line = plan_line(terms, Json{{"title", "Dinner with Maria at Luigi's"}, {"location", "Harbour Street 12"}});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(terms, (std::vector<std::string>{"existing", "maria", "luigi's", "harbour", "street"}));

  // Words already listed are not added again.
  plan_line(terms, Json{{"title", "MARIA birthday"}});
  EXPECT_EQ(terms, (std::vector<std::string>{"existing", "maria", "luigi's", "harbour", "street", "birthday"}));
}

TEST(PlanLine, LeavesOutShortAndCommonWords) {
  std::vector<std::string> terms;
  reply_life::add_terms(terms, "Team meeting Tomorrow afternoon: call Zoë about Renée's plan, then lunch");
  // "Zoë" is four bytes but three characters.
  EXPECT_EQ(terms, (std::vector<std::string>{"team", "renée's", "plan", "then"}));
}

struct TermCase {
  std::string name;
  std::string text;
  std::vector<std::string> terms;
};

// Words are letters and digits of any script and the two apostrophes; every
// other character separates them, and letters of every script are lowered.
TEST(PlanLine, TermsFollowTheUnicodeWordRules) {
  const TermCase cases[] = {
      {"accented capitals lowered", "ÉCOLE Müller", {"école", "müller"}},
      {"greek and cyrillic lowered", "ΑΘΗΝΑ Москва", {"αθηνα", "москва"}},
      {"right single quotation mark kept", "O\u2019Brien\u2019s party", {"o\u2019brien\u2019s", "party"}},
      {"dash and ellipsis separate", "Tea\u2014Garden\u2026Kyoto", {"garden", "kyoto"}},
      {"no-break space separates", "Harbour\u00a0Street", {"harbour", "street"}},
      {"digits of other scripts", "Room \u0661\u0662\u0663\u0664", {"room", "\u0661\u0662\u0663\u0664"}},
      {"stop word in capitals", "DINNER MEETING", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> terms;
    reply_life::add_terms(terms, c.text);
    EXPECT_EQ(terms, c.terms) << c.name;
  }
}

TEST(PlanLine, FieldsAreTrimmedOfUnicodeWhiteSpace) {
  EXPECT_EQ(reply_life::field(Json("\u3000\u00a0Dentist\u2003")), "Dentist");
  EXPECT_EQ(reply_life::field(Json("\u2028\u3000")), std::nullopt);
  EXPECT_EQ(reply_life::field(Json("Dentist\u0085")), "Dentist");  // NEL is white space before it is a control
  EXPECT_EQ(reply_life::field(Json("Den\u0085tist")), std::nullopt);
}

}  // namespace
}  // namespace ostrel::ostrel_agent
