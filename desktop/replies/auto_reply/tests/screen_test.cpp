// The screening rules: normalised words, whole-word phrases, the patterns,
// each hold reason on its own and the style-example filter.
#include "desktop/replies/auto_reply/screen.h"

#include <gtest/gtest.h>

namespace ostrel::auto_reply {
namespace {

Draft confident(std::string text) {
  Draft d;
  d.text = std::move(text);
  d.confident = true;
  return d;
}

std::vector<Message> them(std::string text) { return {{"earlier", 1, true}, {std::move(text), 2, false}}; }

std::vector<std::string> reasons(std::string draft, std::string their) {
  return screen(confident(std::move(draft)), them(std::move(their)));
}

bool holds(const std::vector<std::string>& list, std::string_view reason) {
  return std::find(list.begin(), list.end(), reason) != list.end();
}

TEST(AutoReplyScreen, WordsAndPhrases) {
  EXPECT_EQ(words("Hey!! I\xE2\x80\x99ll be there at 7pm."), " hey i'll be there at 7pm ");
  EXPECT_EQ(words("Don\xE2\x80\x99t"), " don't ");
  EXPECT_EQ(words(""), " ");
  EXPECT_EQ(words("?!"), " ");
  EXPECT_EQ(words("\xC3\x84PFEL\xE5\x90\x83"), " \xC3\xA4pfel\xE5\x90\x83 ");
  EXPECT_TRUE(has_any(" can you pay me ", phrases::kMoney));
  EXPECT_FALSE(has_any(" payday ", phrases::kMoney));
  EXPECT_TRUE(has_any(" lets split the bill ", phrases::kMoney));
}

TEST(AutoReplyScreen, Patterns) {
  struct Case {
    const char* text;
    bool number, clock, street;
  };
  const Case cases[] = {
      {"+1 555-123 4567", true, false, false},
      {"ref 2024", true, false, false},
      {"12 34 5", true, false, false},
      {"7pm", false, true, false},
      {"7:30 pm works", false, true, false},
      {"see you 19:30", false, true, false},
      {"Call 555-0123", true, false, false},
      {"Room 12", false, false, false},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94", true, false, false},  // full-width 1234
      {"I live at 12B Baker Street now", false, false, true},
      {"12 days", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_long_number(c.text), c.number) << c.text;
    EXPECT_EQ(has_clock_time(c.text), c.clock) << c.text;
    EXPECT_EQ(has_street_address(c.text), c.street) << c.text;
  }
  EXPECT_TRUE(localized_plan("\xE6\x98\x8E\xE5\xA4\xA9\xE8\xA7\x81"));        // 明天见
  EXPECT_FALSE(localized_plan("\xE6\x98\x8E\xE5\xA4\xA9"));                   // 明天
  EXPECT_TRUE(localized_plan("\xE6\x88\x91\xE5\x8F\xAF\xE4\xBB\xA5"));        // 我可以
}

TEST(AutoReplyScreen, EachRuleOnItsOwn) {
  struct Case {
    const char* draft;
    const char* their;
    const char* reason;
    bool held;
  };
  const Case cases[] = {
      {"ok", "ok", kRepeatReason, false},
      {"see you soon then", "See you soon then!", kRepeatReason, true},
      {"you ok?", "you ok?", kRepeatReason, true},
      {"haha", "He lives rent free in my head", kMoneyReason, false},
      {"haha", "rent is due", kMoneyReason, true},
      {"haha nice", "got it for \xE2\x82\xAC" "5", kMoneyReason, true},
      {"I'll call you later", "hey", kPlansReason, true},
      {"I'll call you later", "hey", kAboutYouReason, false},
      {"haha", "\xE6\x98\x8E\xE5\xA4\xA9\xE8\xA7\x81", kPlansReason, true},
      {"nice", "come by at 7pm", kPlansReason, true},
      {"take care", "at the hospital", kSensitiveReason, true},
      {"miss you", "hey", kSensitiveReason, true},
      {"nice", "Call 555-0123", kNumberReason, true},
      {"look https://example.com", "hey", kLinkReason, true},
      {"hi [name]", "hey", kBlankReason, true},
      {"hi [name", "hey", kBlankReason, false},
      {"same", "have you eaten", kFactReason, true},
      {"me too", "have you eaten", kFactReason, true},
      {"me too", "have you eaten", kAboutYouReason, false},
      {"yes", "nice weather", kFactReason, false},
      {"mum says hi", "hey", kFactReason, true},
      {"busy today", "hey", kAboutYouReason, true},
      {"haha", "where are you", kAboutYouReason, true},
      {"haha", "\xE5\x90\x83\xE4\xBA\x86\xE5\x90\x97", kFactReason, false},
      {"ya", "\xE5\x90\x83\xE4\xBA\x86\xE5\x90\x97", kFactReason, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds(reasons(c.draft, c.their), c.reason), c.held) << c.draft << " / " << c.their << " / " << c.reason;
  }
}

TEST(AutoReplyScreen, LengthDayUnsureOrderAndNoTurn) {
  EXPECT_FALSE(holds(reasons(std::string(300, 'a'), "hey"), kLengthReason));
  EXPECT_TRUE(holds(reasons(std::string(301, 'a'), "hey"), kLengthReason));

  Draft d = confident("haha nice");
  EXPECT_TRUE(screen(d, them("so cute")).empty());
  d.used_my_day = true;
  d.confident = false;
  EXPECT_EQ(screen(d, them("so cute")), (std::vector<std::string>{kWhereaboutsReason, kUnsureReason}));

  // Money before plans before number before about you, each once.
  EXPECT_EQ(reasons("I owe you $5 tomorrow, ref 12345", "ok"),
            (std::vector<std::string>{kMoneyReason, kPlansReason, kNumberReason, kAboutYouReason}));

  // The owner wrote last: their turn is empty and cannot be repeated.
  std::vector<Message> mine = {{"hello there friend", 1, false}, {"hey", 2, true}};
  EXPECT_TRUE(screen(confident("hello there friend"), mine).empty());
}

TEST(AutoReplyScreen, PlainStyleExamples) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {{"haha same", true},   {"ok", true},         {"k", false},
                        {"see you at 5", false}, {"lunch?", false},   {"mail me@x", false},
                        {"two\nlines", false},  {"\xC2\xA3 ok", false}, {"7pm?", false},
                        {"www.example.com", false}};
  for (const auto& c : cases) EXPECT_EQ(plain_style(c.text), c.plain) << c.text;
  EXPECT_TRUE(plain_style(std::string(80, 'a')));
  EXPECT_FALSE(plain_style(std::string(81, 'a')));
}

}  // namespace
}  // namespace ostrel::auto_reply
