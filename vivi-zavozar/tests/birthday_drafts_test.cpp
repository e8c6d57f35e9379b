// Birthday drafts through the real worker: key and draft checks, the 4,096
// byte limit, the 200 drafts kept, the 14-day expiry, and that a request
// with an unusable time removes nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/json.h"
#include "worker_session.h"
#include "testing/json_edits.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using ::ostrel::testing::with;

constexpr std::int64_t kFortnight = 1'209'600;

std::string key(unsigned long long person = 0xab, const std::string& date = "2026-05-17") {
  char id[40];
  std::snprintf(id, sizeof id, "0123abcd-0123-4567-89ab-%012llx", person);
  return std::string("person:") + id + ":" + date;
}

Json draft(const std::string& text = "Happy birthday!", Json at = 1'700'000'000) { return {{"at", std::move(at)}, {"text", text}}; }

// A draft whose compact JSON text is exactly `bytes` long.
Json draft_of_size(std::size_t bytes) { return draft(std::string(bytes - json::dump(draft("")).size(), 't')); }

Json drafts(const std::string& operation, std::int64_t now, Json key_value = nullptr, Json value = nullptr) {
  Json action = {{"command", "birthday_drafts"}, {"operation", operation}, {"now", now}};
  if (!key_value.is_null()) action["key"] = std::move(key_value);
  if (!value.is_null()) action["value"] = std::move(value);
  return action;
}

Json put(const std::string& k, Json value, std::int64_t now = 1'000) { return drafts("put", now, k, std::move(value)); }
Json list(std::int64_t now = 1'000) { return drafts("list", now); }

TEST(BirthdayDrafts, ChecksKeysAndDrafts) {
  TempStore store;
  std::string upper = key(0xab);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(0, 7, "person:");
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"no key", drafts("put", 1'000, nullptr, draft()), "InvalidPage"},
      {"no value", drafts("put", 1'000, key()), "InvalidPage"},
      {"35-character id", put("person:0123abcd-0123-4567-89ab-0123456789a:2026-05-17", draft()), "InvalidPage"},
      {"a fourth part", put(key() + ":x", draft()), "InvalidPage"},
      {"a trailing colon", put(key() + ":", draft()), "InvalidPage"},
      {"a date without hyphens", put(key(0xab, "20260517xx"), draft()), "InvalidPage"},
      {"another word", put("people" + key().substr(6), draft()), "InvalidPage"},
      {"an extra member", put(key(), with(draft(), "note", "x")), "InvalidPage"},
      {"a blank text", put(key(), draft("   ")), "InvalidPage"},
      {"at 0", put(key(), draft("hi", 0)), "InvalidPage"},
      {"at 1.5", put(key(), draft("hi", 1.5)), "InvalidPage"},
      {"no at", put(key(), {{"text", "hi"}}), "InvalidPage"},
      {"channel 1", put(key(), with(draft(), "channel", 1)), "InvalidPage"},
      {"origin of 35 characters", put(key(), with(draft(), "origin", std::string(35, 'a'))), "InvalidPage"},
      {"origin with a g", put(key(), with(draft(), "origin", std::string(35, 'a') + "g")), "InvalidPage"},
      {"a text of 4,097 bytes", put(key(), draft_of_size(4'097)), "InvalidPage"},
      {"a text of 4,096 bytes", put(key(1), draft_of_size(4'096)), ""},
      {"an upper-case id", put(upper, draft()), ""},
      {"every member", put(key(2), {{"at", 5}, {"text", "hi"}, {"origin", "0123ABCD-0123-4567-89ab-0123456789ab"},
                                    {"summary", "s"}, {"channel", true}}),
       ""},
      {"origin null", put(key(3), with(draft(), "origin", nullptr)), ""},
      {"delete without a key", drafts("delete", 1'000), "InvalidPage"},
      {"delete with a bad key", drafts("delete", 1'000, "person:x:y"), "InvalidPage"},
      {"an unknown operation", drafts("rename", 1'000), "InvalidPage"},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  actions.push_back(drafts("delete", 1'000, key(9)));
  actions.push_back(list());
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
  EXPECT_EQ(replies[std::size(cases)].result, Json({{"deleted", true}}));
  const auto& kept = replies.back().result.at("drafts");
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.at(key(2)).at("origin"), "0123ABCD-0123-4567-89ab-0123456789ab");
}

TEST(BirthdayDrafts, PutListDeleteAndClear) {
  TempStore store;
  auto replies = run_actions(store, {
      put(key(1), draft("one")), put(key(2), draft("two")), put(key(1), draft("uno")),
      list(), drafts("delete", 1'000, key(2)), list(), drafts("clear", 1'000), list(),
  });
  EXPECT_EQ(replies[0].result, Json({{"saved", true}}));
  EXPECT_EQ(replies[3].result, Json({{"drafts", {{key(1), draft("uno")}, {key(2), draft("two")}}}}));
  EXPECT_EQ(replies[4].result, Json({{"deleted", true}}));
  EXPECT_EQ(replies[5].result, Json({{"drafts", {{key(1), draft("uno")}}}}));
  EXPECT_EQ(replies[6].result, Json({{"cleared", true}}));
  EXPECT_EQ(replies[7].result, Json({{"drafts", Json::object()}}));
}

TEST(BirthdayDrafts, KeepsTheTwoHundredWrittenLast) {
  for (bool same_time : {false, true}) {
    TempStore store;
    std::vector<Json> actions;
    for (int i = 0; i < 201; ++i) actions.push_back(put(key(i), draft(), same_time ? 5'000 : 1'000 + i));
    actions.push_back(list(5'000));
    auto kept = run_actions(store, actions).back().result.at("drafts");
    ASSERT_EQ(kept.size(), 200u) << same_time;
    // Written last survive; among equal times the lowest keys do.
    EXPECT_EQ(kept.contains(key(0)), same_time);
    EXPECT_EQ(kept.contains(key(200)), !same_time);
  }
}

TEST(BirthdayDrafts, ExpireFourteenDaysAfterTheirLastWrite) {
  TempStore store;
  auto replies = run_actions(store, {
      put(key(1), draft(), 1'000), put(key(2), draft(), 2'000),
      list(1'000 + kFortnight),          // 2: both still there
      drafts("rename", 1'000 + kFortnight + 1),  // 3: refused, yet expires key 1
      list(1'000),                       // 4: gone for good
  });
  EXPECT_EQ(replies[2].result.at("drafts").size(), 2u);
  EXPECT_EQ(replies[3].error, "InvalidPage");
  EXPECT_EQ(replies[4].result, Json({{"drafts", {{key(2), draft()}}}}));
}

// An unusable `now` is refused before anything is removed: a far-future time
// would otherwise expire every draft, and a very negative one overflow.
TEST(BirthdayDrafts, AnUnusableTimeRemovesNothing) {
  TempStore store;
  const std::int64_t refused[] = {0, -1, INT64_MIN, 253'402'300'800, INT64_MAX};
  std::vector<Json> actions = {put(key(1), draft(), 1'000)};
  for (auto now : refused) actions.push_back(list(now));
  actions.push_back(drafts("clear", INT64_MAX));
  actions.push_back(list(1'000));
  auto replies = run_actions(store, actions);
  for (std::size_t i = 1; i <= std::size(refused) + 1; ++i) EXPECT_EQ(replies[i].error, "InvalidPage") << i;
  EXPECT_EQ(replies.back().result, Json({{"drafts", {{key(1), draft()}}}}));
}

}  // namespace
}  // namespace ostrel::worker::testing
