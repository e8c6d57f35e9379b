// The pending-reply flush on a fake driver whose worker holds due reply
// operations.
#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/sources/interaction_sync/tests/fake_driver.h"
#include "desktop/sources/reply_sync/reply_flush.h"
#include "testing/run_task.h"

namespace ostrel::reply_sync {
namespace {

using interaction_sync::WriteAnswer;
using interaction_sync::testing::FakeDriver;
using json::Json;

Json due_row(int n, const std::string& op = "upsert", int attempts = 0) {
  Json row{{"threadId", "t" + std::to_string(n)}, {"version", n},         {"attempts", attempts},
              {"op", op},                           {"source", "imessage"}, {"personId", "p"},
              {"receivedAt", "2027-01-01T00:00:00Z"}};
  if (op == "resolve") row["reason"] = "responded";
  return row;
}

// Serves the due rows until each is finished.
void serve(FakeDriver& d, std::shared_ptr<std::vector<Json>> rows) {
  d.handlers["due_replies"] = [rows](const Json&) -> interaction_sync::JsonResult {
    return Json{{"rows", Json(*rows)}};
  };
  d.handlers["finish_reply"] = [rows](const Json& c) -> interaction_sync::JsonResult {
    std::erase_if(*rows, [&](const Json& r) { return r["threadId"] == c["thread_id"]; });
    return Json::object();
  };
}

void run_flush(FakeDriver& d) { ostrel::testing::run(flush(d, "messages", "imessage")); }

TEST(ReplyFlush, EachAnswerIsRecordedOnItsThread) {
  struct Case {
    const char* name;
    std::string op;
    int attempts;
    std::expected<WriteAnswer, std::string> answer;
    const char* outcome;                // nullptr: nothing recorded
    std::optional<std::int64_t> delay;  // of a "failed" record
  };
  auto status = [](std::uint16_t s, std::optional<std::string> code = std::nullopt,
                   std::optional<std::uint64_t> retry = std::nullopt) {
    return std::expected<WriteAnswer, std::string>(WriteAnswer{s, retry, code});
  };
  const Case cases[] = {
      {"accepted upsert", "upsert", 0, status(200), "synced", {}},
      {"accepted snooze", "snooze", 0, status(204), "snoozed", {}},
      {"responded elsewhere", "upsert", 0, status(409, "reply_responded"), "responded", {}},
      {"dismissed elsewhere", "resolve", 0, status(409, "reply_dismissed"), "dismissed", {}},
      {"reply gone", "upsert", 0, status(404, "reply_not_found"), "dropped", {}},
      {"not found without a code", "upsert", 0, status(404), "failed", 21'600},
      {"snooze not found", "snooze", 0, status(404), "snoozed", {}},
      {"snooze refused", "snooze", 0, status(422), "snoozed", {}},
      {"rate limited at once", "upsert", 0, status(429, {}, 0), "failed", 1},
      {"rate limited for long", "snooze", 0, status(429, {}, 7'200), "failed", 3'600},
      {"unavailable after three", "upsert", 3, status(503), "failed", 480},
      {"rejected after three", "upsert", 3, status(400), "failed", 3'840},
      {"rejected after eight", "upsert", 8, status(400), "failed", 86'400},
      {"unavailable after twelve", "upsert", 12, status(503), "failed", 21'600},
      {"offline", "upsert", 0, std::unexpected(std::string(ostrel_account::kUnreachableText)), "failed", 60},
      {"no grant", "upsert", 0, status(403), nullptr, {}},
      {"grant missing", "upsert", 0, std::unexpected(std::string(ostrel_account::kInteractionGrantRequired)), nullptr,
       {}},
      {"account changed", "upsert", 0, std::unexpected(std::string(ostrel_account::kAccountChangedText)), nullptr, {}},
  };
  for (const auto& c : cases) {
    FakeDriver d;
    auto rows = std::make_shared<std::vector<Json>>(std::vector<Json>{due_row(1, c.op, c.attempts), due_row(2)});
    serve(d, rows);
    d.reply_answers = {c.answer};
    run_flush(d);
    auto records = d.sent("finish_reply");
    if (c.outcome == nullptr) {
      EXPECT_TRUE(records.empty()) << c.name;
      EXPECT_EQ(d.reply_posts.size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(records.empty()) << c.name;
    EXPECT_EQ(records[0]["thread_id"], "t1");
    EXPECT_EQ(records[0]["version"], 1);
    EXPECT_EQ(records[0]["outcome"], c.outcome) << c.name;
    EXPECT_EQ(records[0]["retry_at"], c.delay ? Json(d.clock + *c.delay) : Json(nullptr)) << c.name;
    // A failure ends the flush; anything else goes on with the next row.
    EXPECT_EQ(d.reply_posts.size(), c.delay ? 1u : 2u) << c.name;
  }
}

TEST(ReplyFlush, TwentyPostsPerFlushAndUnbuildableRowsDoNotCount) {
  FakeDriver d;
  auto rows = std::make_shared<std::vector<Json>>();
  Json broken = due_row(0);
  broken.erase("personId");
  rows->push_back(broken);
  for (int i = 1; i <= 25; ++i) rows->push_back(due_row(i));
  serve(d, rows);
  run_flush(d);
  EXPECT_EQ(d.reply_posts.size(), 20u);
  auto records = d.sent("finish_reply");
  ASSERT_EQ(records.size(), 21u);
  EXPECT_EQ(records[0]["outcome"], "dropped");
  EXPECT_EQ(records[20]["thread_id"], "t20");
  EXPECT_EQ(rows->size(), 5u);
}

TEST(ReplyFlush, ABadRowOrAFailedQuestionEndsTheFlush) {
  FakeDriver d;
  auto rows = std::make_shared<std::vector<Json>>(std::vector<Json>{Json{{"threadId", 5}, {"version", 1}}, due_row(2)});
  serve(d, rows);
  run_flush(d);
  EXPECT_TRUE(d.reply_posts.empty());

  FakeDriver failing;
  failing.handlers["due_replies"] = [](const Json&) -> interaction_sync::JsonResult {
    return std::unexpected(std::string("Local storage operation failed; saved data was preserved"));
  };
  run_flush(failing);
  EXPECT_EQ(failing.sent("due_replies").size(), 1u);
  EXPECT_TRUE(failing.reply_posts.empty());
}

TEST(ReplyFlush, NothingIsAskedOnceTheSourceIsOff) {
  FakeDriver d;
  d.is_allowed = false;
  run_flush(d);
  EXPECT_TRUE(d.reply_reads.empty());
  EXPECT_TRUE(d.commands.empty());
}

TEST(ReplyFlush, AFailedCloudReadStillUploads) {
  FakeDriver d;
  auto rows = std::make_shared<std::vector<Json>>(std::vector<Json>{due_row(1)});
  serve(d, rows);
  d.cloud_replies = std::nullopt;
  run_flush(d);
  EXPECT_EQ(d.reply_reads, std::vector<std::string>{"imessage"});
  EXPECT_TRUE(d.sent("apply_reply_states").empty());
  EXPECT_EQ(d.reply_posts.size(), 1u);
}

}  // namespace
}  // namespace ostrel::reply_sync
