#include "desktop/assistant/overnight_pipeline/cards.h"

#include <set>

#include <gtest/gtest.h>

namespace ostrel::overnight::cards {
namespace {

using json::Json;
using namespace std::chrono;

constexpr std::int64_t kNow = 1'740'787'200;  // 2025-03-01T00:00:00Z
constexpr year_month_day kToday{year{2025}, month{3}, day{1}};

Json thread(std::string id, std::int64_t received, std::string name = "Ann", std::string source = "messages") {
  return {{"threadId", id}, {"source", source}, {"receivedAt", received}, {"name", name}};
}

Json event(std::string key, std::string title, std::string date) {
  return {{"verdict", "keep"}, {"kind", "event"}, {"source", "calendar"}, {"key", key},
          {"summary", title + " \u00B7 " + date}, {"flags", {{"deadline", date}}}};
}

Json person(std::string name, double days) { return {{"name", name}, {"person_id", "p-" + name}, {"last_interaction_days", days}}; }

std::vector<Json> from_threads(std::vector<Json> threads) { return build({}, threads, {}, kToday, kNow); }

TEST(Cards, EmptyInputsGiveNoCards) { EXPECT_TRUE(build({}, {}, {}, kToday, kNow).empty()); }

TEST(Cards, ReplyThreadsWithinAWeek) {
  EXPECT_EQ(from_threads({thread("t", kNow - 604'800)}).size(), 1u);
  EXPECT_TRUE(from_threads({thread("t", kNow - 604'801)}).empty());
  EXPECT_TRUE(from_threads({thread("t", kNow, "Ann", "telegram")}).empty());
  struct Age {
    std::int64_t age;
    const char* phrase;
    std::int64_t score;
  };
  const Age ages[] = {{0, "1 h ago", 60},        {7'199, "1 h ago", 60}, {86'399, "23 h ago", 60},
                      {86'400, "1 d ago", 56},   {-86'400, "1 h ago", 64}};
  for (const auto& a : ages) {
    auto cards = from_threads({thread("t", kNow - a.age)});
    ASSERT_EQ(cards.size(), 1u) << a.age;
    EXPECT_EQ(cards[0]["reason"], std::string("iMessage \u00B7 received ") + a.phrase) << a.age;
    EXPECT_EQ(cards[0]["score"], a.score) << a.age;
  }
  Json drafted = thread("t", kNow);
  drafted["draft"] = " hi ";
  auto cards = from_threads({drafted});
  EXPECT_EQ(cards[0]["reason"], "iMessage \u00B7 received 1 h ago \u00B7 draft ready");
  EXPECT_EQ(cards[0]["score"], 65);
  EXPECT_EQ(cards[0]["action"], (Json{{"type", "reply_draft"}, {"source", "messages"}, {"threadId", "t"}}));
  EXPECT_EQ(cards[0]["title"], "Reply to Ann");
  EXPECT_EQ(cards[0]["state"], "ready");
}

TEST(Cards, UnnamedThreadsShareOnePerson) {
  auto cards = from_threads({thread("a", kNow, " "), thread("b", kNow, "")});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["title"], "Reply to a contact");
}

TEST(Cards, BirthdaysAndDeadlinesFromEvents) {
  auto birthday = build({event("e", "Mia's birthday", "2025-03-03")}, {}, {}, kToday, kNow);
  ASSERT_EQ(birthday.size(), 1u);
  EXPECT_EQ(birthday[0]["kind"], "birthday");
  EXPECT_EQ(birthday[0]["score"], 38);
  EXPECT_EQ(birthday[0]["title"], "Birthday on 2025-03-03: Mia's birthday");

  EXPECT_TRUE(build({event("e", "Mia's birthday", "2025-03-04")}, {}, {}, kToday, kNow).empty());
  auto due = build({event("e", "Birthday gift payment", "2025-03-04")}, {}, {}, kToday, kNow);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0]["kind"], "upcoming_deadline");
  EXPECT_EQ(due[0]["score"], 32);
  EXPECT_EQ(due[0]["action"], (Json{{"type", "calendar"}, {"eventId", "e"}, {"date", "2025-03-04"}}));
  auto tomorrow = build({event("e", "Tax return", "2025-03-02")}, {}, {}, kToday, kNow);
  EXPECT_EQ(tomorrow[0]["title"], "Due tomorrow: Tax return");
  EXPECT_TRUE(build({event("e", "Pay rent", "01.03.2025")}, {}, {}, kToday, kNow).empty());
  Json junk = event("e", "Tax return", "2025-03-01");
  junk["verdict"] = "junk";
  EXPECT_TRUE(build({junk}, {}, {}, kToday, kNow).empty());
}

TEST(Cards, MentionedDeadlinesAndFollowUps) {
  Json mail = {{"verdict", "keep"}, {"kind", "email"}, {"source", "gmail"}, {"key", "m"}, {"person", "Bo"},
               {"summary", "Send the slides"}, {"at", kNow}, {"flags", {{"deadline", "2025-03-09"}, {"followUp", true}}}};
  auto late = build({mail}, {}, {}, kToday, kNow);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["kind"], "follow_up");
  EXPECT_EQ(late[0]["title"], "Follow up with Bo");
  EXPECT_EQ(late[0]["reason"], "Gmail \u00B7 Send the slides");
  EXPECT_EQ(late[0]["score"], 45);
  mail["flags"]["deadline"] = "2025-03-08";
  auto soon = build({mail}, {}, {}, kToday, kNow);
  EXPECT_EQ(soon[0]["kind"], "upcoming_deadline");
  EXPECT_EQ(soon[0]["score"], 15);
  EXPECT_EQ(soon[0]["reason"], "Gmail \u00B7 mentioned overnight");
  mail["flags"] = {{"followUp", true}};
  mail["at"] = kNow - 86'400;
  EXPECT_EQ(build({mail}, {}, {}, kToday, kNow)[0]["score"], 35);
}

TEST(Cards, ReconnectAfterThirtyDays) {
  EXPECT_TRUE(build({}, {}, {person("Ann", 29.9)}, kToday, kNow).empty());
  EXPECT_EQ(build({}, {}, {person("Ann", 30)}, kToday, kNow)[0]["score"], 23);
  auto long_ago = build({}, {}, {person("Ann", 400)}, kToday, kNow);
  EXPECT_EQ(long_ago[0]["score"], 38);
  EXPECT_EQ(long_ago[0]["reason"], "People \u00B7 last recorded interaction 400 days ago. You may have spoken since.");
}

TEST(Cards, OneOfEachKindBeforeSeconds) {
  std::vector<Json> threads;
  for (int i = 0; i < 6; ++i) threads.push_back(thread("t" + std::to_string(i), kNow, "R" + std::to_string(i)));
  Json mail = {{"verdict", "keep"}, {"kind", "thread"}, {"source", "whatsapp"}, {"key", "f"}, {"person", "Fay"},
               {"summary", "Call back"}, {"at", kNow}, {"flags", {{"followUp", true}}}};
  auto cards = build({event("b", "Bea bday", "2025-03-01"), event("d", "Exam", "2025-03-02"), mail}, threads,
                     {person("Ned", 90)}, kToday, kNow);
  ASSERT_EQ(cards.size(), 5u);
  std::set<std::string> kinds;
  for (const auto& c : cards) kinds.insert(c["kind"]);
  EXPECT_EQ(kinds.size(), 5u);
  for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_GE(cards[i - 1]["score"], cards[i]["score"]);
}

TEST(Cards, OnePersonIsNamedOnce) {
  auto cards = build({}, {thread("t", kNow, "Ann")}, {person("ann", 90)}, kToday, kNow);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["kind"], "reply_owed");
}

TEST(Cards, IdsStayTheSameAcrossNights) {
  auto first = from_threads({thread("t", kNow)});
  auto second = build({}, {thread("t", kNow + 86'400)}, {}, kToday, kNow + 86'400);
  EXPECT_EQ(first[0]["id"], second[0]["id"]);
  EXPECT_EQ(id("reply_owed", "t").size(), 24u);
  EXPECT_NE(id("reply_owed", "t"), id("reply_owe", "dt"));
}

TEST(Cards, SyncFormKeepsFiveKeys) {
  auto card = from_threads({thread("t", kNow)})[0];
  auto sync = for_sync(card);
  EXPECT_EQ(sync.size(), 5u);
  EXPECT_FALSE(sync.contains("action"));
  EXPECT_TRUE(for_sync(Json::object())["state"].is_null());
}

}  // namespace
}  // namespace ostrel::overnight::cards
