// The upload flush and one source's sync on a fake driver whose worker holds
// a small interaction queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "desktop/sources/interaction_sync/source_sync.h"
#include "desktop/sources/interaction_sync/tests/fake_driver.h"
#include "testing/run_task.h"

namespace ostrel::interaction_sync {
namespace {

using json::Json;
using testing::FakeDriver;

// The worker's queue: due rows 200 at a time, taken out by any finish.
struct Queue {
  std::vector<Json> rows;
  std::set<std::string> known;

  void add(const std::string& person, int count, int attempts = 0) {
    for (int i = 0; i < count; ++i) {
      rows.push_back(Json{{"id", person + "-" + std::to_string(rows.size())},
                          {"personId", person},
                          {"source", "imessage"},
                          {"direction", "in"},
                          {"day", "2027-01-01"},
                          {"occurredAt", 1'800'000'000},
                          {"attempts", attempts}});
    }
  }

  void attach(FakeDriver& d) {
    d.handlers["due_interactions"] = [this](const Json&) -> JsonResult {
      Json out = Json::array();
      for (std::size_t i = 0; i < rows.size() && i < 200; ++i) out.push_back(rows[i]);
      return Json{{"rows", out}};
    };
    d.handlers["finish_interactions"] = [this](const Json& c) -> JsonResult {
      std::set<std::string> ids(c["ids"].begin(), c["ids"].end());
      std::erase_if(rows, [&](const Json& r) { return ids.contains(r["id"].get<std::string>()); });
      return Json::object();
    };
    d.handlers["known_contacts"] = [this](const Json&) -> JsonResult { return Json{{"known", Json(known)}}; };
  }
};

SyncOutcome run_flush(FakeDriver& d) { return ostrel::testing::run(flush(d, "messages", "imessage")); }

std::vector<std::string> finished(const FakeDriver& d, const std::string& outcome) {
  std::vector<std::string> out;
  for (const auto& c : d.sent("finish_interactions")) {
    if (c["outcome"] == outcome) out.insert(out.end(), c["ids"].begin(), c["ids"].end());
  }
  return out;
}

TEST(InteractionFlush, AnEmptyQueueIsDoneAfterOneQuestion) {
  FakeDriver d;
  Queue q;
  q.attach(d);
  EXPECT_EQ(describe(run_flush(d)), "Done(0)");
  EXPECT_EQ(d.commands.size(), 1u);
  EXPECT_EQ(d.commands[0], (Json{{"command", "due_interactions"}, {"source", "imessage"}, {"now", d.clock}}));
}

TEST(InteractionFlush, TwelveBatchesAtMostThenMore) {
  struct Case {
    int rows;
    const char* outcome;
  };
  for (auto c : {Case{12 * 200, "Done(2400)"}, Case{12 * 200 + 1, "Done(2400, more)"}, Case{450, "Done(450)"}}) {
    FakeDriver d;
    Queue q;
    q.add("p1", c.rows);
    q.attach(d);
    EXPECT_EQ(describe(run_flush(d)), c.outcome) << c.rows;
    EXPECT_EQ(d.posts.size(), std::min<std::size_t>(12, (c.rows + 199) / 200)) << c.rows;
    EXPECT_EQ(d.posts[0].size(), std::min(200, c.rows));
    EXPECT_EQ(d.posts[0][0], (Json{{"personId", "p1"}, {"source", "imessage"}, {"direction", "in"},
                                   {"day", "2027-01-01"}, {"occurredAt", 1'800'000'000}}));
  }
}

TEST(InteractionFlush, UnknownPersonsAreDroppedFirstThenPostedOneByOne) {
  FakeDriver d;
  Queue q;
  q.add("contact", 2);
  q.add("stranger", 3);
  q.add("lapsed", 1);
  q.known = {"contact", "lapsed"};
  q.attach(d);
  // The first refusal drops the stranger's rows; the second posts the rest
  // person by person, each kept or dropped by its own answer.
  d.post_answers = {post::UnknownPerson{}, post::UnknownPerson{}, post::Accepted{}, post::UnknownPerson{}};
  EXPECT_EQ(describe(run_flush(d)), "Done(2)");
  EXPECT_EQ(d.refreshes, 1);
  ASSERT_EQ(d.sent("known_contacts").size(), 1u);
  EXPECT_EQ(d.sent("known_contacts")[0]["ids"], Json::parse(R"(["contact","lapsed","stranger"])"));
  EXPECT_EQ(finished(d, "dropped"),
            (std::vector<std::string>{"stranger-2", "stranger-3", "stranger-4", "lapsed-5"}));
  EXPECT_EQ(finished(d, "synced"), (std::vector<std::string>{"contact-0", "contact-1"}));
  EXPECT_EQ(d.posts.size(), 4u);
  EXPECT_TRUE(q.rows.empty());
}

TEST(InteractionFlush, IsolationTakesEightPersonsPerCall) {
  FakeDriver d;
  Queue q;
  for (int p = 0; p < 9; ++p) q.add("p" + std::to_string(p), 1);
  q.known = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};
  q.attach(d);
  d.post_answers = {post::UnknownPerson{}, post::UnknownPerson{}};
  EXPECT_EQ(describe(run_flush(d)), "Done(8, more)");
  EXPECT_EQ(finished(d, "synced").size(), 8u);
  ASSERT_EQ(q.rows.size(), 1u);
  EXPECT_EQ(q.rows[0]["personId"], "p8");
}

TEST(InteractionFlush, AFailedContactCheckKeepsTheRows) {
  FakeDriver d;
  Queue q;
  q.add("p", 1);
  q.attach(d);
  d.post_answers = {post::UnknownPerson{}};
  d.refresh_answer = std::unexpected(std::string("Contacts are still syncing"));
  EXPECT_EQ(describe(run_flush(d)), "Failed(contacts_unavailable)");
  EXPECT_EQ(q.rows.size(), 1u);
}

TEST(InteractionFlush, FailedBatchesWaitByTheBackOffRules) {
  struct Case {
    PostResult answer;
    int attempts;
    const char* outcome;
    std::optional<std::int64_t> delay;  // none: the rows are not touched
  };
  const Case cases[] = {
      {post::Unavailable{}, 3, "Failed(server_unavailable)", 480},
      {post::Rejected{}, 3, "Failed(rejected)", 3'840},
      {post::Rejected{}, 12, "Failed(rejected)", 86'400},
      {post::Offline{}, 0, "Failed(offline)", 60},
      {post::Unavailable{}, 12, "Failed(server_unavailable)", 21'600},
      {post::RateLimited{0}, 0, "Failed(rate_limited)", 1},
      {post::RateLimited{7'200}, 0, "Failed(rate_limited)", 3'600},
      {post::NeedsConsent{}, 3, "Failed(needs_consent)", std::nullopt},
      {post::AccountChanged{}, 3, "Interrupted", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDriver d;
    Queue q;
    q.add("p", 2, c.attempts);
    q.attach(d);
    d.post_answers = {c.answer};
    EXPECT_EQ(describe(run_flush(d)), c.outcome);
    auto marks = d.sent("finish_interactions");
    if (!c.delay) {
      EXPECT_TRUE(marks.empty()) << c.outcome;
      continue;
    }
    ASSERT_EQ(marks.size(), 1u) << c.outcome;
    EXPECT_EQ(marks[0]["outcome"], "failed");
    EXPECT_EQ(marks[0]["retry_at"], d.clock + *c.delay) << c.outcome << " " << c.attempts;
  }
}

TEST(InteractionFlush, StopsWhenTheRunIsNoLongerLiveOrAllowed) {
  FakeDriver d;
  d.is_live = [] { return false; };
  EXPECT_EQ(describe(run_flush(d)), "Interrupted");
  FakeDriver off;
  off.is_allowed = false;
  EXPECT_EQ(describe(run_flush(off)), "NotAllowed");
  EXPECT_TRUE(d.commands.empty());
  EXPECT_TRUE(off.commands.empty());
}

SyncOutcome run_sync(FakeDriver& d) { return ostrel::testing::run(sync_source(d, "messages", "imessage")); }

TEST(SourceSync, ConsentAndContactFreshness) {
  struct Case {
    const char* name;
    std::expected<bool, std::string> grant;
    std::optional<std::int64_t> fetched_ago;  // none: unknown
    bool refresh_fails;
    const char* outcome;
    int refreshes;
  };
  const Case cases[] = {
      {"no grant", false, 0, false, "Failed(needs_consent)", 0},
      {"grant question fails", std::unexpected(std::string("x")), 0, false, "Interrupted", 0},
      {"fetched 86,399 s ago is fresh", true, 86'399, false, "Done(0)", 0},
      {"fetched 86,400 s ago is refreshed", true, 86'400, false, "Done(0)", 1},
      {"a fetch in the future is refreshed", true, -1, false, "Done(0)", 1},
      {"an unknown fetch is refreshed", true, std::nullopt, false, "Done(0)", 1},
      {"a failed refresh", true, std::nullopt, true, "Failed(contacts_unavailable)", 1},
  };
  for (const auto& c : cases) {
    FakeDriver d;
    d.grant = c.grant;
    if (c.refresh_fails) d.refresh_answer = std::unexpected(std::string("Contacts are still syncing"));
    auto fetched = c.fetched_ago;
    auto clock = d.clock;
    d.handlers["contacts_state"] = [fetched, clock](const Json&) -> JsonResult {
      return fetched ? Json{{"fetchedAt", clock - *fetched}} : Json{{"fetchedAt", nullptr}};
    };
    EXPECT_EQ(describe(run_sync(d)), c.outcome) << c.name;
    EXPECT_EQ(d.refreshes, c.refreshes) << c.name;
  }
}

TEST(SourceSync, ReaderAnswers) {
  struct Case {
    SourceRead read;
    const char* outcome;
  };
  const Case cases[] = {
      {read::Unreadable{"source_missing"}, "Failed(source_missing)"},
      {read::Unreadable{"Source database is unavailable"}, "Failed(source_unavailable)"},
      {read::Unreadable{"ACCESS_OFF"}, "Failed(source_unavailable)"},
      {read::Finished{outcome::Paused{"instagram_paused", Duration(30)}}, "Paused(instagram_paused)"},
      {read::Wait{Duration(40)}, "Deferred(0, 40.000000s)"},
  };
  for (const auto& c : cases) {
    FakeDriver d;
    d.handlers["contacts_state"] = [&d](const Json&) -> JsonResult { return Json{{"fetchedAt", d.clock}}; };
    d.source_read = c.read;
    EXPECT_EQ(describe(run_sync(d)), c.outcome);
  }
}

TEST(SourceSync, AWaitWithMoreRowsDueComesBackForTheUpload) {
  FakeDriver d;
  Queue q;
  q.add("p", 13 * 200);
  q.attach(d);
  d.handlers["contacts_state"] = [&d](const Json&) -> JsonResult { return Json{{"fetchedAt", d.clock}}; };
  d.source_read = read::Wait{Duration(40)};
  EXPECT_EQ(describe(run_sync(d)), "Done(2400, more)");
  EXPECT_TRUE(d.sent("due_replies").empty());
}

TEST(SourceSync, ADocumentWithoutKeysStillUploadsAndFlushesReplies) {
  FakeDriver d;
  Queue q;
  q.add("p", 3);
  q.attach(d);
  d.handlers["contacts_state"] = [&d](const Json&) -> JsonResult { return Json{{"fetchedAt", d.clock}}; };
  EXPECT_EQ(describe(run_sync(d)), "Done(3)");
  EXPECT_TRUE(d.sent("contact_matches").empty());
  EXPECT_TRUE(d.sent("enqueue_interactions").empty());
  EXPECT_EQ(d.sent("due_replies").size(), 1u);
}

TEST(SourceSync, InstagramMatchesGoFortyAtATimeAndMergeInOrder) {
  FakeDriver d;
  int call = 0;
  d.handlers["contact_matches"] = [&call](const Json& c) -> JsonResult {
    ++call;
    return Json{{"matches", Json{{c["keys"][0].get<std::string>(), call}}},
                {"links", Json{{"items", Json::array({call})}}}};
  };
  std::vector<std::string> keys, ids;
  for (int i = 0; i < 85; ++i) {
    keys.push_back("user" + std::to_string(i));
    ids.push_back(std::to_string(1000 + i));
  }
  auto merged = ostrel::testing::run(matches(d, "instagram", keys, ids));
  ASSERT_TRUE(merged);
  auto sent = d.sent("contact_matches");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["keys"].size(), 5u);
  EXPECT_EQ(sent[2]["instagram_ids"][0], "1080");
  EXPECT_EQ(sent[0]["kind"], "instagram");
  EXPECT_EQ((*merged)["links"]["items"], Json::parse("[1,2,3]"));
  EXPECT_EQ((*merged)["matches"]["user80"], 3);
}

}  // namespace
}  // namespace ostrel::interaction_sync
