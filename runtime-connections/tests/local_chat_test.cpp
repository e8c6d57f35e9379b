#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime-connections/local_chat.h"
#include "runtime-connections/turn_progress.h"
#include "testing/fake_model_server.h"

namespace ostrel::runtimes::local {
namespace {

using json::Json;
using ostrel::testing::FakeModelServer;
using Framing = FakeModelServer::Framing;
using namespace std::chrono_literals;

constexpr char kPath[] = "/v1/chat/completions";
const std::vector<ChatMessage> kQuestion = {{"system", "Be brief."}, {"user", "Hi?"}};

struct Outcome {
  Result<LocalReply> reply;
  std::vector<std::string> pieces;
};

Outcome run_chat(const FakeModelServer& server, const std::atomic<bool>& cancel, Clock::duration budget = 5s,
                 std::string model = "llama3:8b", std::vector<ChatMessage> messages = kQuestion) {
  Outcome outcome{std::unexpected(std::string("not run")), {}};
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(
      io,
      chat(*Endpoint::parse(server.address()), std::move(model), std::move(messages), budget, cancel,
           [&](std::string_view piece) { outcome.pieces.emplace_back(piece); }),
      boost::asio::use_future);
  io.run();
  outcome.reply = future.get();
  return outcome;
}

Outcome run_chat(const FakeModelServer& server) {
  static const std::atomic<bool> never{false};
  return run_chat(server, never);
}

std::string event(const char* json_text) { return FakeModelServer::event(Json::parse(json_text)); }

TEST(LocalChat, StreamsVisibleTextAsItArrivesAndHoldsBackTags) {
  FakeModelServer server;
  server.stream(kPath,
                {FakeModelServer::content_event("Hel"), FakeModelServer::content_event("lo <th"),
                 FakeModelServer::content_event("ink>plan</think> world"),
                 event(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5}})"), "data: [DONE]\n\n"},
                Framing::Chunked, 20ms);
  auto outcome = run_chat(server);
  ASSERT_TRUE(outcome.reply) << outcome.reply.error();
  EXPECT_EQ(outcome.pieces, (std::vector<std::string>{"Hel", "lo ", " world"}));
  EXPECT_EQ(outcome.reply->text, "Hello  world");
  EXPECT_FALSE(outcome.reply->tool_calls);
  ASSERT_TRUE(outcome.reply->usage);
  EXPECT_EQ(*outcome.reply->usage, (usage::TurnUsage{12, 0, 0, 5, 0}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Hi?","role":"user"}],"model":"llama3:8b","stream":true})");
}

// The application runs chats on strands of a thread pool: a read's wait may
// end while the strand is busy, and the bytes that come next must still be
// read, not dropped with the read that lost the race.
TEST(LocalChat, BytesThatComeWhileTheStrandIsBusyAreStillRead) {
  FakeModelServer server;
  server.stream(kPath, {FakeModelServer::content_event("Hel"), FakeModelServer::content_event("lo"), "data: [DONE]\n\n"},
                Framing::UntilClose, 5 * kReadWait / 2);
  static const std::atomic<bool> never{false};
  boost::asio::thread_pool pool(2);
  auto strand = boost::asio::make_strand(pool.get_executor());
  std::vector<std::string> pieces;
  // After the first piece the strand is held past the next read's wait,
  // and the next piece comes while it is held.
  auto on_text = [&](std::string_view piece) {
    if (pieces.empty()) boost::asio::post(strand, [] { std::this_thread::sleep_for(4 * kReadWait); });
    pieces.emplace_back(piece);
  };
  auto reply = boost::asio::co_spawn(strand, chat(*Endpoint::parse(server.address()), "llama3:8b", kQuestion, 10s, never, on_text),
                                     boost::asio::use_future)
                   .get();
  pool.join();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Hello");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
}

TEST(LocalChat, ReadsEveryShapeOfAnswer) {
  const std::string e_acute = FakeModelServer::content_event("caf\xC3\xA9 ok");
  const std::size_t mid_e = e_acute.find("\xC3") + 1;
  struct Case {
    const char* name;
    std::vector<std::string> body;
    Framing framing;
    std::string text;  // or the error
    bool ok = true;
    bool tool_calls = false;
  };
  const Case cases[] = {
      {"until close", {FakeModelServer::content_event("one "), FakeModelServer::content_event("two")}, Framing::UntilClose,
       "one two"},
      {"UTF-8 split between reads", {e_acute.substr(0, mid_e), e_acute.substr(mid_e)}, Framing::Chunked,
       "caf\xC3\xA9 ok"},
      {"line split anywhere", {"da", "ta: {\"choices\":[{\"delta\":{\"con", "tent\":\"x\"}}]}\r", "\n\n"},
       Framing::UntilClose, "x"},
      {"invalid UTF-8 replaced", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n"}, Framing::Chunked,
       "a\xEF\xBF\xBD"},
      {"Unicode white space around an event", {"data:\xC2\xA0{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\xE2\x80\x83\n\n"},
       Framing::Chunked, "x"},
      {"invalid UTF-8 after an event", {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\xFF\n\n"},
       Framing::Chunked, kInvalidModelResponseText, false},
      {"names, ids and comments ignored",
       {"event: message\n", ": keep-alive\n", FakeModelServer::content_event("seen"), "id: 7\n", "retry: 10\n"},
       Framing::UntilClose, "seen"},
      {"unfinished last line dropped", {FakeModelServer::content_event("kept"), "data: {\"choices\":"},
       Framing::UntilClose, "kept"},
      {"message instead of delta", {event(R"({"choices":[{"message":{"content":" whole "}}]})")}, Framing::Chunked,
       "whole"},
      {"plain pretty answer",
       {"{\n  \"choices\": [\n    {\"message\": {\"role\": \"assistant\",\n", "  \"content\": \"plain\"}}\n  ]\n}"},
       Framing::UntilClose, "plain"},
      {"error null accepted", {event(R"({"error":null,"choices":[{"delta":{"content":"fine"}}]})")}, Framing::Chunked,
       "fine"},
      {"think only", {FakeModelServer::content_event("<think>still thinking")}, Framing::Chunked,
       kNoAnswerFromModelText, false},
      {"think and a tool call",
       {FakeModelServer::content_event("<think>use a tool"),
        event(R"({"choices":[{"delta":{"tool_calls":[{"id":"c1"}]}}]})")},
       Framing::Chunked, "", true, true},
      {"empty tool call list", {event(R"({"choices":[{"delta":{"tool_calls":[]}}]})")}, Framing::Chunked,
       kNoAnswerFromModelText, false},
      {"delta over an earlier message, choices in order",
       {event(R"({"choices":[{"message":{"content":"no"},"delta":{"content":"yes"}},{"delta":"x","message":{"content":"+m"}},{"delta":{},"message":{"content":"no"}}]})")},
       Framing::Chunked, "yes+m"},
      {"a choice's only text dropped for an empty delta, a later one kept",
       {event(R"({"choices":[{"message":{"content":"no"},"delta":{}},{"delta":{"content":"yes"}},{"delta":{}}]})")},
       Framing::Chunked, "yes"},
      {"duplicate key", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}\n\n"}, Framing::Chunked,
       kInvalidModelResponseText, false},
      {"duplicate key written with an escape",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"\\u0063ontent\":\"b\"}}]}\n\n"}, Framing::Chunked,
       kInvalidModelResponseText, false},
      {"escaped keys and text", {R"(data: {"ch\u006fices":[{"d\u0065lta":{"c\u006Fntent":"\u00e9t\u00E9 \"x\""}}]})" "\n\n"},
       Framing::Chunked, "\u00e9t\u00e9 \"x\""},
      {"error in an event that is not JSON", {"data: {\"error\":\"x\",}\n\n"}, Framing::Chunked, kInvalidModelResponseText,
       false},
      {"empty payload", {"data:\n\n"}, Framing::Chunked, kInvalidModelResponseText, false},
      {"payload not JSON", {"data: {oops}\n\n"}, Framing::Chunked, kInvalidModelResponseText, false},
      {"plain answer not JSON", {"<html>hello</html>\n"}, Framing::UntilClose, kInvalidModelResponseText, false},
      {"error text", {FakeModelServer::content_event("partial"), event(R"({"error":""})")}, Framing::Chunked,
       kModelErrorText, false},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.stream(kPath, c.body, c.framing);
    auto outcome = run_chat(server);
    if (c.ok) {
      ASSERT_TRUE(outcome.reply) << c.name << ": " << outcome.reply.error();
      EXPECT_EQ(outcome.reply->text, c.text) << c.name;
      EXPECT_EQ(outcome.reply->tool_calls, c.tool_calls) << c.name;
    } else {
      ASSERT_FALSE(outcome.reply) << c.name;
      EXPECT_EQ(outcome.reply.error(), c.text) << c.name;
    }
  }
}

TEST(LocalChat, AStreamPastTheLimitEndsTheChat) {
  FakeModelServer server;
  std::vector<std::string> body;
  const std::string piece = FakeModelServer::content_event(std::string(200, 'a'));
  for (std::size_t total = 0; total <= kMaxReplyBytes; total += piece.size()) body.push_back(piece);
  server.stream(kPath, body, Framing::Chunked);
  auto outcome = run_chat(server);
  ASSERT_FALSE(outcome.reply);
  EXPECT_EQ(outcome.reply.error(), kTooLargeText);
}

TEST(LocalChat, RefusedChatsBecomeSentences) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {404, R"({"error":{"message":"model 'x' not found"}})", kModelMissingText},
      {500, R"({"error":{"message":"boom"}})", "The local model server could not answer (HTTP 500): boom"},
      {500, "<html>Internal error</html>", "The local model server could not answer (HTTP 500)"},
      {400, R"({"error":"bad\u0007 input\u0085!"})", "The local model server could not answer (HTTP 400): bad input!"},
      {503, R"({"error":{"message":"\n\t"}})", "The local model server could not answer (HTTP 503)"},
      {500, R"({"error":{"message":7}})", "The local model server could not answer (HTTP 500)"},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.answer_json(kPath, c.body, c.status);
    auto outcome = run_chat(server);
    ASSERT_FALSE(outcome.reply) << c.body;
    EXPECT_EQ(outcome.reply.error(), c.text) << c.body;
  }
  std::string long_message(200, 'm');
  EXPECT_EQ(server_error(418, R"({"error":")" + long_message + R"("})"),
            "The local model server could not answer (HTTP 418): " + std::string(kMaxServerMessageChars, 'm'));
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(server_error(418, R"({"error":")" + accented + R"("})"),
            "The local model server could not answer (HTTP 418): " + accented.substr(0, 2 * kMaxServerMessageChars));
}

TEST(LocalChat, RefusesABadRequestBeforeAskingTheServer) {
  FakeModelServer server;
  std::atomic<bool> never{false};
  struct Case {
    std::string model;
    std::vector<ChatMessage> messages;
    const char* text;
  };
  const Case cases[] = {
      {"two words", kQuestion, kChooseModelText},
      {"", kQuestion, kChooseModelText},
      {"llama3", {{"tool", "x"}}, kInvalidRequestText},
      {"llama3", {{"User", "x"}}, kInvalidRequestText},
      {"llama3", {{"user", "bad \xC3"}}, kCannotPrepareText},
  };
  for (const auto& c : cases) {
    auto outcome = run_chat(server, never, 5s, c.model, c.messages);
    ASSERT_FALSE(outcome.reply) << c.model;
    EXPECT_EQ(outcome.reply.error(), c.text) << c.model;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(LocalChat, ASilentServerEndsAtTheDeadlineOrSoonAfterCancelling) {
  FakeModelServer server;
  server.stream(kPath, {FakeModelServer::content_event("thinking")}, Framing::Chunked, 0ms, true);
  std::atomic<bool> never{false};
  auto timed_out = run_chat(server, never, 400ms);
  ASSERT_FALSE(timed_out.reply);
  EXPECT_EQ(timed_out.reply.error(), kTimedOutText);

  std::atomic<bool> cancel{false};
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled_at = Clock::now();
    cancel = true;
  });
  auto cancelled = run_chat(server, cancel, 10s);
  auto ended = Clock::now();
  canceller.join();
  ASSERT_FALSE(cancelled.reply);
  EXPECT_EQ(cancelled.reply.error(), kCancelledText);
  EXPECT_EQ(cancelled.pieces, std::vector<std::string>{"thinking"});
  // Reads wait at most 200 ms before they look at the flag again.
  EXPECT_LT(ended - cancelled_at, 600ms);
}

TEST(TurnProgress, ReportsWritingThenEachPieceWhileTheTurnIsCurrent) {
  std::vector<Json> events;
  EventSink sink = [&](std::string_view name, const Json& payload) {
    EXPECT_EQ(name, kAgentTurnEvent);
    events.push_back(payload);
  };
  std::atomic<std::uint64_t> current{4};
  std::atomic<bool> cancelled{false};
  auto callback = turn_progress(sink, {"run-1", "owner-1", 4, &current, &cancelled});
  callback("Hel");
  callback("lo");
  auto event_of = [](const char* phase, const char* text) {
    return Json{{"owner", "owner-1"}, {"phase", phase}, {"runId", "run-1"}, {"text", text}};
  };
  EXPECT_EQ(events, (std::vector<Json>{event_of("status", "Writing"), event_of("text", "Hel"), event_of("text", "lo")}));
  EXPECT_EQ(json::dump(events[1]), R"({"owner":"owner-1","phase":"text","runId":"run-1","text":"Hel"})");

  current = 5;
  callback("stale");
  current = 4;
  cancelled = true;
  callback("stopped");
  EXPECT_EQ(events.size(), 3u);

  // A failing sink does not stop the turn.
  cancelled = false;
  auto failing = turn_progress([](std::string_view, const Json&) { throw std::runtime_error("window gone"); },
                               {"run-2", "owner-1", 4, &current, &cancelled});
  EXPECT_NO_THROW(failing("text"));
}

}  // namespace
}  // namespace ostrel::runtimes::local
