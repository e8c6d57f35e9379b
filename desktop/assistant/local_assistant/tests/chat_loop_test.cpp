// The chat loop against a stand-in Ollama server on 127.0.0.1: what it
// sends, how it reads the streamed lines, the tool rounds and their events,
// the request limit and the failure texts.
#include "desktop/assistant/local_assistant/chat_loop.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/assistant/local_db/analytics_db.h"
#include "desktop/assistant/local_db/chat_db.h"
#include "desktop/assistant/local_assistant/tests/chat_fixture.h"

namespace ostrel::local_assistant {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::Chat;
using testing::Framing;
using testing::line;
using testing::tool_call;

TEST(ChatLoop, SendsTheSystemPromptHistoryAndQuestionAndStreamsEachLine) {
  Chat c;
  ASSERT_TRUE(local_db::save_chat_message(c.db, "s", "user", "earlier"));
  ASSERT_TRUE(local_db::save_chat_message(c.db, "s", "assistant", "reply"));
  ASSERT_TRUE(local_db::save_chat_message(c.db, "s", "user", "hello"));
  c.server.stream("/api/chat", {line("Here "), line("it is") + line("", true)}, Framing::UntilClose);
  auto answer = c.ask("hello", "llama3:8b");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Here it is");

  auto bodies = c.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "llama3:8b");
  EXPECT_EQ(bodies[0]["stream"], true);
  const Json& messages = bodies[0]["messages"];
  ASSERT_EQ(messages.size(), 4u) << "the stored copy of the question is left out";
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "earlier"}}));
  EXPECT_EQ(messages[3], (Json{{"role", "user"}, {"content", "hello"}}));
  EXPECT_EQ(c.server.requests()[0].body.rfind(R"({"model":"llama3:8b","messages":[{"role":"system")", 0), 0u);

  EXPECT_EQ(c.names(), (std::vector<std::string>{"ai-stream-chunk", "ai-stream-chunk", "ai-stream-chunk", "ai-stream-done"}));
  EXPECT_EQ(c.events[0].second, (Json{{"session_id", "s"}, {"content", "Here "}}));
  EXPECT_EQ(c.events[3].second, (Json{{"session_id", "s"}}));
  EXPECT_EQ(c.saved().back(), "Here it is");
}

TEST(ChatLoop, ReadsLinesAcrossBlocksAndSkipsWhatDoesNotRead) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
    std::string answer;
    int chunks;
  };
  const std::string euro = line("\xE2\x82\xAC", true);
  const std::size_t cut = euro.find('\xE2') + 1;
  const Case cases[] = {
      {"a character split over two blocks arrives whole", {euro.substr(0, cut), euro.substr(cut)}, "\xE2\x82\xAC", 1},
      {"two lines in one block", {line("a") + line("b", true)}, "ab", 2},
      {"a line without done is skipped", {"{\"message\":{\"role\":\"assistant\",\"content\":\"x\"}}\n", line("y", true)}, "y", 1},
      {"an error line is skipped", {"{\"error\":\"boom\"}\n", "\r\n", line("z", true)}, "z", 1},
      {"done without a message emits nothing", {line("a"), "{\"done\":false}\n", line("", true)}, "a", 2},
      {"no done: the answer so far", {line("a"), line("b")}, "ab", 2},
      {"an open tail is not read", {line("a"), line("b", true).substr(0, line("b", true).size() - 1)}, "a", 1},
      {"lines after done are not read", {line("a", true), line("b")}, "a", 1},
  };
  for (const auto& k : cases) {
    Chat c;
    c.server.stream("/api/chat", k.body, Framing::Chunked, std::chrono::milliseconds(20));
    auto answer = c.ask();
    ASSERT_TRUE(answer) << k.name << ": " << answer.error();
    EXPECT_EQ(*answer, k.answer) << k.name;
    EXPECT_EQ(c.count("ai-stream-chunk"), k.chunks) << k.name;
  }
}

TEST(ChatLoop, TheFinishMarkerEndsTheCallTrimmedAndRunsNoTool) {
  Chat c;
  c.server.stream("/api/chat",
                  {line("Here it is <done/>  " + tool_call("write_file", {{"path", "x"}, {"content", "y"}}) + " ", true)},
                  Framing::UntilClose);
  auto answer = c.ask();
  EXPECT_EQ(answer.value(), "Here it is   " + tool_call("write_file", {{"path", "x"}, {"content", "y"}}));
  EXPECT_FALSE(fs::exists(c.workspace / "x"));

  Chat plain;
  plain.server.stream("/api/chat", {line("spaces kept  ", true)}, Framing::UntilClose);
  EXPECT_EQ(plain.ask().value(), "spaces kept  ");
  EXPECT_EQ(plain.saved().back(), "spaces kept  ");
}

TEST(ChatLoop, RunsEachToolInTurnAndSendsTheirOutcomesBack) {
  Chat c;
  std::ofstream(c.workspace / "a.txt") << "x";
  c.server.stream("/api/chat",
                  {line(tool_call("read_file", {{"path", "a.txt"}}) + tool_call("read_file", {{"path", "../y"}}), true)},
                  Framing::UntilClose);
  c.server.stream_when("/api/chat", "Continue:", {line("All read.", true)}, Framing::UntilClose);
  auto answer = c.ask();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "All read.");
  EXPECT_EQ(c.names(), (std::vector<std::string>{"ai-stream-chunk", "agent-tool-call", "agent-tool-result",
                                                 "agent-tool-call", "agent-tool-result", "ai-stream-chunk",
                                                 "ai-stream-done"}));
  EXPECT_EQ(c.events[1].second,
            (Json{{"name", "read_file"}, {"parameters", {{"path", "a.txt"}}}, {"session_id", "s"}}));
  EXPECT_EQ(c.events[2].second, (Json{{"error", nullptr}, {"result", "x"}, {"session_id", "s"}, {"success", true}}));
  EXPECT_EQ(c.events[4].second, (Json{{"error", "Path must be within workspace"}, {"result", nullptr},
                                      {"session_id", "s"}, {"success", false}}));
  auto bodies = c.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& second = bodies[1]["messages"];
  EXPECT_EQ(second[second.size() - 2]["role"], "assistant");
  EXPECT_EQ(second.back()["content"],
            "Tool Results:\n\nTool: read_file\nSuccess: x\n\nTool: read_file\nError: Path must be within workspace"
            "\n\nContinue:");
  auto logged = local_db::get_recent_events(c.db, 4);
  EXPECT_EQ((*logged)[0]["event_type"], "AGENT_TOOL_RESULT");
  EXPECT_EQ((*logged)[0]["metadata"],
            (Json{{"agent", "Ostrel-Agent"}, {"tool", "read_file"}, {"success", false}, {"error", "Path must be within workspace"}}));
  EXPECT_EQ((*logged)[3]["metadata"], (Json{{"agent", "Ostrel-Agent"}, {"tool", "read_file"}, {"params", {{"path", "a.txt"}}}}));
  EXPECT_EQ(c.saved(), std::vector<std::string>{"All read."}) << "only the final answer is saved";
}

TEST(ChatLoop, StopsAfterFiveRequestsThatAllAskForTools) {
  Chat c;
  c.server.stream("/api/chat", {line(tool_call("list_directory", Json::object()), true)}, Framing::UntilClose);
  auto answer = c.ask();
  EXPECT_EQ(answer.error(), kTooManyIterationsText);
  EXPECT_EQ(c.server.requests().size(), 5u);
  EXPECT_EQ(c.count("agent-tool-result"), 5);
  EXPECT_EQ(c.count("ai-stream-done"), 0);
  EXPECT_TRUE(c.saved().empty());
}

TEST(ChatLoop, FailuresOfTheServerEndTheCallWithTheirTexts) {
  {
    Chat c;
    c.server.answer_json("/api/chat", R"({"error":"model 'x' not found"})", 404);
    EXPECT_EQ(c.ask().error(), R"(Ollama API Error: 404 Not Found - {"error":"model 'x' not found"})");
  }
  {
    Chat c;
    // A chunked body cut off in the middle of a chunk.
    c.server.answer_raw("/api/chat", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + line("a"));
    auto answer = c.ask();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind(kStreamErrorText, 0), 0u) << answer.error();
    EXPECT_EQ(c.count("ai-stream-done"), 0);
  }
  {
    Chat c;
    auto port = c.server.port();
    c.env.endpoint = runtimes::local::Endpoint::parse("http://127.0.0.1:1");
    (void)port;
    auto answer = c.ask();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Failed to connect to Ollama: ", 0), 0u) << answer.error();
  }
}

// A model loaded cold can take minutes before its first byte: the answer
// may begin as late as the idle limit, and a server that took the question
// but stays silent is told apart from one that refused the connection.
TEST(ChatLoop, ASlowStartIsWaitedForAndToldApartFromARefusedConnection) {
  {
    Chat c;
    c.env.waits.ollama_chat_idle = std::chrono::milliseconds(3'000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n\r\n";
    c.server.answer_pieces("/api/chat", {{head + line("warm now", true), std::chrono::milliseconds(1'500)}});
    auto answer = c.ask();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "warm now");
  }
  {
    Chat c;
    c.env.waits.ollama_chat_idle = std::chrono::milliseconds(400);
    c.server.stay_silent("/api/chat");
    auto answer = c.ask();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kSlowStartText);
  }
  {
    Chat c;
    c.env.endpoint = runtimes::local::Endpoint::parse("http://127.0.0.1:1");
    auto answer = c.ask();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string(kConnectFailedText) + runtimes::local::kNotRunningText);
  }
}

// The first question of a session carries the system prompt and the
// question alone.
TEST(ChatLoop, AFirstQuestionWithoutHistoryCarriesTwoMessages) {
  Chat c;
  c.server.stream("/api/chat", {line("Hi.", true)}, Framing::UntilClose);
  ASSERT_TRUE(c.ask("first"));
  auto bodies = c.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const Json& messages = bodies[0]["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "first"}}));
}

TEST(ChatPrompt, GivesTheDateAndTimeInThisComputersZone) {
  const char* old = std::getenv("TZ");
  std::string kept = old ? old : "";
  ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30
  ::tzset();
  // 2026-03-05 20:00:00 UTC is 2026-03-06 01:30:00 in Kolkata, a Friday.
  std::string prompt = system_prompt("Base.", 1'772'740'800);
  if (old) ::setenv("TZ", kept.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(prompt.rfind("Base.\n\n### ABSOLUTE TEMPORAL TRUTH:\n- **TODAY'S DATE**: 2026-03-06\n- **CURRENT DAY**: "
                         "Friday\n- **CURRENT TIME**: 01:30:00\n\n",
                         0),
            0u)
      << prompt.substr(0, 200);
  EXPECT_NE(prompt.find("Today is definitely 2026-03-06.\n3."), std::string::npos);
  EXPECT_NE(prompt.find("\"filter_paths\": [\"desktop/assistant\"]}"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("Use ISO 8601 YYYY-MM-DDTHH:MM:SS."));
}

}  // namespace
}  // namespace ostrel::local_assistant
