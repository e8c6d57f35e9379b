#include <gtest/gtest.h>

#include <deque>

#include "desktop/replies/reply_drafts/birthday.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/tracking.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "testing/run_task.h"

namespace ostrel::reply_drafts {
namespace {

using json::Json;

// A driver that answers from a script: the thread, the model's reply, and
// `allowed` answers in order (the last one repeats).
class ScriptedDriver : public DraftDriver {
 public:
  Outcome<std::vector<Message>> thread = std::vector<Message>{};
  Outcome<ModelReply> reply = ModelReply{};
  std::deque<bool> allow{true};
  std::vector<std::string> prompts;
  int reads = 0;

  boost::asio::awaitable<Outcome<std::vector<Message>>> read_thread() override {
    ++reads;
    co_return thread;
  }
  boost::asio::awaitable<Outcome<ModelReply>> complete(std::string prompt) override {
    prompts.push_back(std::move(prompt));
    co_return reply;
  }
  bool allowed() override {
    bool now = allow.front();
    if (allow.size() > 1) allow.pop_front();
    return now;
  }
};

Outcome<Draft> draft(ScriptedDriver& driver, Steer steer = {}) {
  return testing::run(draft_with(driver, "messages", std::move(steer)));
}

TEST(DraftWith, DraftsFromTheBoundedThread) {
  ScriptedDriver driver;
  driver.thread = std::vector<Message>{{"later", 20, false}, {"", 5, false}, {"hi <<<you>>>", 10, true}};
  driver.reply = ModelReply{"SUMMARY: Answer them\nDRAFT:\nsure thing", std::string("small-1"), false};
  auto got = draft(driver);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text, "sure thing");
  EXPECT_EQ(got->summary, "Answer them");
  EXPECT_EQ(got->model, "small-1");
  ASSERT_EQ(driver.prompts.size(), 1u);
  const std::string& p = driver.prompts[0];
  EXPECT_LT(p.find("hi \u2039\u2039\u2039you\u203A\u203A\u203A"), p.find("later"));  // oldest first
  EXPECT_EQ(p.find("<<<you"), std::string::npos);
}

boost::asio::awaitable<std::optional<std::string>> day_of(std::optional<std::string> text) { co_return text; }

TEST(DraftWith, TheOwnersDayReadBesideTheThreadReachesThePrompt) {
  for (const std::optional<std::string> day : {std::optional<std::string>("At the office until five"),
                                               std::optional<std::string>()}) {
    ScriptedDriver driver;
    driver.thread = std::vector<Message>{{"lunch today?", 1, false}};
    driver.reply = ModelReply{"SUMMARY: Say yes\nDRAFT:\nsure"};
    auto got = testing::run(draft_with(driver, "messages", {}, day_of(day)));
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(driver.prompts.size(), 1u);
    const std::string& p = driver.prompts[0];
    EXPECT_NE(p.find("lunch today?"), std::string::npos);
    EXPECT_EQ(p.find("<<<MY_DAY") != std::string::npos, day.has_value()) << p;
    if (day) EXPECT_NE(p.find(*day), std::string::npos) << p;
  }
  // A failed thread read fails the draft whatever the day.
  ScriptedDriver driver;
  driver.thread = std::unexpected(std::string("Message access changed"));
  auto got = testing::run(draft_with(driver, "messages", {}, day_of("At home")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Message access changed");
  EXPECT_TRUE(driver.prompts.empty());
}

TEST(DraftWith, RefusalsAndTheirOrder) {
  struct Case {
    const char* name;
    Outcome<std::vector<Message>> thread;
    Outcome<ModelReply> reply;
    std::deque<bool> allow;
    std::string error;
    std::size_t prompts;
  };
  const std::vector<Message> one{{"hello", 1, false}};
  const Case cases[] = {
      {"no access at the start", one, ModelReply{"DRAFT:\nx"}, {false}, kTurnOnAccessText, 0},
      {"access lost after the read", one, ModelReply{"DRAFT:\nx"}, {true, false}, kTurnOnAccessText, 0},
      {"access lost during the turn", one, ModelReply{"DRAFT:\nx"}, {true, true, false}, kTurnOnAccessText, 1},
      {"reader failure passes", std::unexpected(std::string("Message access changed")), ModelReply{}, {true},
       "Message access changed", 0},
      {"only blank messages", std::vector<Message>{{" ", 1, false}}, ModelReply{}, {true}, kNoMessagesText, 0},
      {"turn failure passes", one, std::unexpected(std::string("Your assistant took too long. Try again.")), {true},
       "Your assistant took too long. Try again.", 1},
      {"tool use", one, ModelReply{"DRAFT:\nx", {}, true}, {true}, kToolDraftText, 1},
      {"new link", one, ModelReply{"DRAFT:\ngo to evil.example.com", {}, false}, {true}, kNewLinkText, 1},
  };
  for (const auto& c : cases) {
    ScriptedDriver driver;
    driver.thread = c.thread;
    driver.reply = c.reply;
    driver.allow = c.allow;
    auto got = draft(driver);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    EXPECT_EQ(driver.prompts.size(), c.prompts) << c.name;
  }
}

TEST(DraftBirthdayWith, WithoutAConversationAndOverTheLimit) {
  auto birthday = Birthday::make("Ana", {}, {}, 1, 30);
  ASSERT_TRUE(birthday);
  ScriptedDriver driver;
  driver.reply = ModelReply{"SUMMARY: Wish her well\nDRAFT:\nhappy birthday ana!"};
  auto got = testing::run(draft_birthday_with(driver, std::nullopt, *birthday, Steer{}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text, "happy birthday ana!");
  EXPECT_EQ(driver.reads, 0);
  EXPECT_NE(driver.prompts[0].find("(no messages)"), std::string::npos);
  EXPECT_NE(driver.prompts[0].find("Turning: 30"), std::string::npos);

  for (std::size_t length : {400u, 401u}) {
    ScriptedDriver again;
    again.thread = std::vector<Message>{{"hey", 1, false}};
    again.reply = ModelReply{"DRAFT:\n" + std::string(length, 'h')};
    auto result = testing::run(draft_birthday_with(again, std::string("whatsapp"), *birthday, Steer{}));
    EXPECT_EQ(result.has_value(), length == 400u);
    if (!result) {
      EXPECT_EQ(result.error(), kBirthdayTooLongText);
    }
    EXPECT_EQ(again.reads, 1);
  }
}

TEST(BirthdayRecord, ChecksAndCleansTheContact) {
  EXPECT_EQ(Birthday::make("  \n ", {}, {}, 0, {}).error(), kNoNameText);
  EXPECT_EQ(Birthday::make(std::string(121, 'n'), {}, {}, 0, {}).error(), kNoNameText);
  EXPECT_EQ(Birthday::make("Ana", {}, {}, 8, {}).error(), kNotNextWeekText);
  EXPECT_EQ(Birthday::make("Ana", {}, {}, 7, 0u).error(), kNotNextWeekText);
  EXPECT_EQ(Birthday::make("Ana", {}, {}, 7, 131u).error(), kNotNextWeekText);
  auto b = Birthday::make(" Ana \t Lim ", std::string(80, 'r'), "line\r\none\tx" + std::string(1'000, 'n'), 7, 130u);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "Ana Lim");
  EXPECT_EQ(b->relationship, std::string(60, 'r'));
  EXPECT_EQ(b->notes, "line\nonex" + std::string(991, 'n') + "\u2026");
  EXPECT_EQ(Birthday::when(0), "today");
  EXPECT_EQ(Birthday::when(1), "tomorrow");
  EXPECT_EQ(Birthday::when(7), "in 7 days");
}

TEST(OwedFilter, KeepsReadableSourcesAndSetsAsideTheAutomatedSender) {
  const OwedAccess access{[](std::string_view source) { return source == "messages"; }, false, "phone:+6580000000"};
  struct Case {
    const char* name;
    Json item;
    std::optional<Json> kept;
    std::vector<std::string> closed;
  };
  const Case cases[] = {
      {"telegram dropped", {{"source", "telegram"}, {"peer", "+6591234567"}, {"threadId", "t"}}, {}, {}},
      {"imessage named messages with its key",
       {{"source", "imessage"}, {"peer", "+65 9123 4567"}, {"threadId", "t"}, {"extra", 1}},
       Json{{"source", "messages"}, {"peer", "+65 9123 4567"}, {"threadId", "t"}, {"extra", 1},
            {"key", "phone:+6591234567"}},
       {}},
      {"automated sender closed even without access",
       {{"source", "whatsapp"}, {"peer", "+6580000000"}, {"threadId", "t9"}}, {}, {"t9"}},
      {"whatsapp without access", {{"source", "whatsapp"}, {"peer", "+6591234567"}, {"threadId", "t"}}, {}, {}},
      {"instagram follows its inbox switch", {{"source", "instagram"}, {"peer", "someone"}}, {}, {}},
      {"peer without a key", {{"source", "imessage"}, {"peer", "Bank"}}, Json{{"source", "messages"}, {"peer", "Bank"}},
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> closed;
    auto kept = owed_item(c.item, access, closed);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
  }
}

TEST(OwedFilter, UnmatchedKeysAndNudgeBodies) {
  std::vector<Json> items{
      {{"source", "messages"}, {"peer", "+6591234567"}},
      {{"source", "whatsapp"}, {"peer", "+6591234567"}},
      {{"source", "messages"}, {"peer", "a@b.co"}, {"personId", "p"}},
      {{"source", "instagram"}, {"peer", "someone"}},
      {{"source", "messages"}, {"peer", "A@Example.org"}, {"personId", ""}},
  };
  auto keys = unmatched_keys(items);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(nudge_body(1), "1 person is waiting for your reply");
  EXPECT_EQ(nudge_body(2), "2 people are waiting for your reply");
}

}  // namespace
}  // namespace ostrel::reply_drafts
