#include "desktop/assistant/overnight_pipeline/items.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace ostrel::overnight::pipeline {
namespace {

using json::Json;

TEST(ShortHash, JoinsThePartsWithNothing) {
  EXPECT_EQ(short_hash({"a", "bc"}), "ba7816bf8f01cfea4141");
  EXPECT_EQ(short_hash({"abc"}), "ba7816bf8f01cfea4141");
}

TEST(Item, RedactsSummaryAndPersonAndSortsKeys) {
  auto made = item("gmail", "email", "k", "keep", "Mail ann@example.com\nnow", 1'700'000'000, "  ", Json::object());
  EXPECT_EQ(json::dump(made),
            R"({"at":1700000000,"flags":{},"key":"k","kind":"email","person":"","source":"gmail","summary":"Mail [email] now","verdict":"keep"})");
  EXPECT_TRUE(item("gmail", "email", "k", "keep", "x", 1, std::nullopt, Json::object())["person"].is_null());
}

TEST(TriageItem, OnlyKeepCarriesSummaryFollowUpAndDeadline) {
  model::Triage sensitive{"private", "2025-03-02", "sensitive", true, true};
  auto a = triage_item("messages", "thread", "k", 5, "Ann", sensitive);
  EXPECT_EQ(a["summary"], "");
  EXPECT_EQ(a["flags"], (Json{{"followUp", false}, {"replyOwed", true}, {"deadline", nullptr}}));
  model::Triage keep{"Lunch", std::nullopt, "keep", true, false};
  auto b = triage_item("messages", "thread", "k", 5, std::nullopt, keep);
  EXPECT_EQ(b["summary"], "Lunch");
  EXPECT_EQ(b["flags"], (Json{{"followUp", true}, {"replyOwed", false}, {"deadline", nullptr}}));
}

TEST(EventItem, BuildsTheWeeksItemsAndSkipsRowsTheStoreRefuses) {
  const Json lunch = {{"id", "e1"}, {"title", " Lunch "}, {"event_date", "2025-03-01"}, {"event_time", "09:30:00"}};
  auto made = event_item(lunch, 1'700'000'000);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["summary"], "Lunch \u00B7 2025-03-01 09:30");
  EXPECT_EQ((*made)["at"], 1'700'000'000);
  EXPECT_EQ((*made)["flags"], (Json{{"deadline", "2025-03-01"}}));
  EXPECT_TRUE((*made)["person"].is_null());

  Json untimed = lunch;
  untimed.erase("event_time");
  EXPECT_EQ((*event_item(untimed, 1))["summary"], "Lunch \u00B7 2025-03-01");

  struct Odd {
    const char* name;
    const char* key;
    Json value;
  };
  const Odd odd[] = {{"blank title", "title", "   "},
                     {"numeric id", "id", 7},
                     {"empty id", "id", ""},
                     {"id with a line feed", "id", "a\nb"},
                     {"day-first date", "event_date", "01.03.2025"},
                     {"date with a time", "event_date", "2025-03-01T10:00"}};
  for (const auto& o : odd) {
    Json row = lunch;
    row[o.key] = o.value;
    EXPECT_FALSE(event_item(row, 1)) << o.name;
  }

  std::string long_id;
  for (int i = 0; i < 100; ++i) long_id += "\u00E9";
  Json wide = lunch;
  wide["id"] = long_id;
  EXPECT_EQ((*event_item(wide, 1))["key"], long_id.substr(0, 100));
}

TEST(Clock, LocalTimeOfDay) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(clock(0), "00:00");
  EXPECT_EQ(clock(3'600 * 13 + 60 * 5), "13:05");
  EXPECT_EQ(clock(std::numeric_limits<std::int64_t>::max()), "");
  ::setenv("TZ", "Asia/Singapore", 1);
  ::tzset();
  EXPECT_EQ(clock(0), "07:30");
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(ItemOrder, NewestFirstAndTimelessLast) {
  std::vector<Json> items = {{{"at", 5}, {"n", 1}}, {{"n", 2}}, {{"at", 9}, {"n", 3}}, {{"at", 5}, {"n", 4}},
                             {{"at", "7"}, {"n", 5}}, {{"at", 6.5}, {"n", 6}}};
  sort_items(items);
  std::vector<int> order;
  for (const auto& x : items) order.push_back(x["n"]);
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2, 5, 6}));
}

TEST(Lists, KeptAndSetAside) {
  std::vector<Json> items;
  for (int i = 0; i < 250; ++i) items.push_back({{"verdict", "keep"}, {"at", 1000 - i}, {"summary", "s"}});
  items.push_back({{"verdict", "junk"}, {"summary", "promo"}, {"person", "Shop"}});
  items.push_back({{"summary", "no verdict"}});
  const auto kept = kept_items(items);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.back()["at"], 801);
  const auto aside = set_aside_items(items);
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(aside[0]["summary"], "");
  EXPECT_TRUE(aside[0]["person"].is_null());
  EXPECT_EQ(aside[1]["summary"], "");
}

TEST(Lists, ReplyThreadsLeaveOutSnoozedAndUnreadable) {
  const Json list = {{"items",
                      {{{"source", "messages"}, {"threadId", "1"}},
                       {{"source", "messages"}, {"threadId", "2"}, {"snoozeUntil", 1}},
                       {{"source", "messages"}, {"threadId", "3"}, {"snoozeUntil", nullptr}},
                       {{"source", "telegram"}, {"threadId", "4"}},
                       {{"source", "whatsapp"}, {"threadId", "5"}},
                       {{"threadId", "6"}}}}};
  auto threads = reply_threads(list, [](std::string_view s) { return s != "whatsapp"; });
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0]["threadId"], "1");
  EXPECT_EQ(threads[1]["threadId"], "3");
  EXPECT_TRUE(reply_threads(Json::object(), [](std::string_view) { return true; }).empty());
}

TEST(Lists, BriefingLinesAndSyncItems) {
  std::vector<Json> kept = {{{"person", "Ann"}}, {{"summary", "Lunch"}}, {{"person", 3}, {"summary", 4}}};
  EXPECT_EQ(briefing_lines(kept), (std::vector<std::string>{"Ann: ", "Lunch", ""}));
  std::vector<Json> many(70, Json{{"summary", "x"}});
  EXPECT_EQ(briefing_lines(many).size(), 60u);

  EXPECT_EQ(sync_item(Json{{"source", "gmail"}, {"kind", "email"}, {"at", 3}, {"extra", 1}}),
            (Json{{"source", "gmail"}, {"kind", "email"}, {"at", 3}, {"person", nullptr}, {"summary", ""}}));
  auto long_one = sync_item(Json{{"summary", "ann@example.com " + std::string(500, '.')}});
  const std::string summary = long_one["summary"];
  EXPECT_TRUE(summary.starts_with("[email] "));
  EXPECT_TRUE(summary.ends_with("\u2026"));
}

TEST(MailEntry, TakesTheTextPartWithAMessagesArray) {
  EXPECT_FALSE(content_messages(Json{{"type", "text"}, {"text", "Untrusted e-mail follows"}}));
  EXPECT_FALSE(content_messages(Json{{"text", R"({"messages":{}})"}}));
  EXPECT_FALSE(content_messages(Json{{"text", 5}}));
  auto found = content_messages(Json{{"text", R"({"messages":[{"id":"1"}]})"}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["messages"][0]["id"], "1");
}

TEST(RecentInbound, CountsTheLastDay) {
  const std::int64_t now = 1'700'000'000;
  EXPECT_EQ(recent_inbound_name({{"lastInboundAt", now - 86'400}, {"name", "Ann"}}, now), "Ann");
  EXPECT_FALSE(recent_inbound_name({{"lastInboundAt", now - 86'401}, {"name", "Ann"}}, now));
  EXPECT_EQ(recent_inbound_name({{"lastInboundAt", now + 500}, {"name", "Ann"}}, now), "Ann");
  EXPECT_FALSE(recent_inbound_name({{"lastInboundAt", "1700000000"}, {"name", "Ann"}}, now));
  EXPECT_FALSE(recent_inbound_name({{"lastInboundAt", 1.7e9}, {"name", "Ann"}}, now));
  EXPECT_FALSE(recent_inbound_name({{"lastInboundAt", now}}, now));
  EXPECT_FALSE(recent_inbound_name({{"lastInboundAt", std::numeric_limits<std::int64_t>::min()}, {"name", "A"}}, now));
}

}  // namespace
}  // namespace ostrel::overnight::pipeline
