// How the ledger, assisted-draft and reply-tracking requests decode: one
// table of request lines, each refused whole or served, and the line after a
// refused one still served.
#include <gtest/gtest.h>

#include "worker_process.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr char kDraft[] =
    R"({"id":"00000000-0000-4000-8000-000000000001","source":"messages","peer":"+1555","route":"","text":"hi","created_at":5})";

std::string line(std::string_view action) {
  return R"({"id":"r","owner":")" + std::string(kOwner) + R"(","action":)" + std::string(action) + "}\n";
}

TEST(ReplyRequests, RefusedLinesAnswerInvalidRequestAndTheNextIsServed) {
  struct Case {
    const char* action;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"command":"reply_list","now":5})", true},
      {R"(["reply_list",5])", true},
      {R"(["reply_list",5,6])", false},
      {R"({"command":"reply_list","now":5,"limit":1})", false},
      {R"({"command":"reply_list","now":5.0})", false},
      {R"({"command":"reply_list","now":1e3})", false},
      {R"({"command":"reply_list","now":"5"})", false},
      {R"({"command":"reply_list","now":9223372036854775808})", false},
      {R"({"command":"reply_list","now":5,"now":5})", false},
      {R"({"command":"reply_list","Now":5})", false},
      {R"({"command":"reply_thread_id","source":"imessage","peer":"a","now":5})", false},
      {R"({"command":"snooze_reply","thread_id":"x","until":null,"now":5})", true},
      {R"({"command":"save_reply_draft","source":"imessage","peer":"a","draft":null,"now":5})", false},
      {R"({"command":"conversation_counts","operation":"digest","now":5})", false},
      {R"({"command":"conversation_counts","operation":"digest","args":null,"now":5})", true},
      {R"({"command":"reply_nudge","sources":[],"now":5,"local_hour":-1})", false},
      {R"({"command":"reply_nudge","sources":[],"now":5,"local_hour":4294967296})", false},
      {R"({"command":"reply_nudge","sources":[],"now":5,"local_hour":24})", true},
      {R"({"command":"hide_reply_peer","now":5})", false},
      {R"({"command":"observe_replies","source":"imessage","observations":[{"peer":"a"}],"now":5})", true},
      {R"({"command":"observe_replies","source":"imessage","observations":[{"peer":"a","peer":"b"}],"now":5})", false},
      {R"({"command":"observe_replies","source":"imessage","observations":[{"peer":"a","seen":1}],"now":5})", false},
      {R"({"command":"apply_reply_states","source":"imessage","states":[["x","pending",5]],"now":5})", true},
      {R"({"command":"apply_reply_states","source":"imessage","states":[["x","pending"]],"now":5})", false},
      {R"({"command":"prepare_message","draft":)" "" R"(["00000000-0000-4000-8000-000000000001","messages","+1555","","hi",5]})", true},
      {R"({"command":"prepare_message","draft":["a","messages","+1555","","hi"]})", false},
      {R"({"command":"prepare_message","draft":{"id":"a","source":"messages","peer":"p","route":"","text":"t","created_at":1,"x":1}})", false},
      {R"({"command":"claim_message","id":"a"})", false},
      {R"({"command":"finish_message","id":"a","state":"unknown"})", true},
      {R"({"command":"finish_message","id":"a","state":"unknown","now":1.5})", false},
      {R"({"command":"assistance","operation":"lookup","now":5})", false},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(line(c.action));
    lines.push_back(line(R"({"command":"reply_list","now":5})"));
  }
  lines.push_back(line(std::string(R"({"command":"prepare_message","draft":)") + kDraft + "}"));
  auto replies = replies_to(lines);
  ASSERT_EQ(replies.size(), 2 * std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& reply = replies[2 * i];
    if (cases[i].decodes) {
      EXPECT_NE(reply, R"({"error":"invalid_request"})") << cases[i].action;
    } else {
      EXPECT_EQ(reply, R"({"error":"invalid_request"})") << cases[i].action;
    }
    EXPECT_NE(replies[2 * i + 1].find("\"result\""), std::string::npos) << cases[i].action;
  }
  EXPECT_NE(replies.back().find("\"prepared\""), std::string::npos);
}

}  // namespace
}  // namespace ostrel::worker::testing
