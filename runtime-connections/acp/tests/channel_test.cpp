#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime-connections/acp/channel.h"
#include "runtime-connections/acp/framing.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Short waits, so that the time-out cases run quickly.
constexpr ChannelLimits kQuick{200ms, 10ms};

// A runtime of canned lines: a shell script run with the given arguments.
Channel peer(const std::string& script, std::vector<std::string> args = {},
             std::optional<cursor::Session> session = std::nullopt) {
  process::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script, "peer"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.environment = {"PATH=/usr/bin:/bin"};
  options.new_process_group = true;
  options.discard_stderr = true;
  auto child = process::Child::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  return Channel(std::move(*child), std::move(session), kQuick);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON text of `letters` letters as a line of `letters` + 3 bytes.
std::string text_line(std::size_t letters) {
  std::string line(letters + 3, 'a');
  line.front() = '"';
  line[letters + 1] = '"';
  line.back() = '\n';
  return line;
}

// A runtime that prints such a line (made by the shell: too long for an argument).
constexpr const char* kLongLine = R"(printf '"'; head -c "$1" /dev/zero | tr '\0' a; printf '"\n'; )";
// A message object {"a": text} on a line of 9 bytes more than the text.
constexpr const char* kLongObjectLine =
    R"(printf '{"a":"'; head -c "$1" /dev/zero | tr '\0' a; printf '"}\n'; )";

process::Clock::time_point soon() { return process::Clock::now() + 2s; }

TEST(AcpFraming, ReadsOneValuePerLine) {
  std::string longest = text_line(kMaxLineBytes - 3);
  std::string too_long = text_line(kMaxLineBytes - 2);
  struct Case {
    const char* name;
    std::string line;
    bool readable;
  };
  const Case cases[] = {
      {"object", "{\"id\":1,\"result\":null}\n", true},
      {"white space around", "  [1, 2] \r\n", true},
      {"any value", "7\n", true},
      {"longest line", longest, true},
      {"one byte over", too_long, false},
      {"blank line", "\n", false},
      {"empty", "", false},
      {"no line feed", "{\"id\":1}", false},
      {"not JSON", "hello\n", false},
      {"two values", "{} {}\n", false},
      {"duplicate key", "{\"id\":1,\"id\":2}\n", false},
      {"invalid UTF-8", "\"\xff\"\n", false},
  };
  for (const auto& c : cases) {
    auto read = read_message(c.line);
    EXPECT_EQ(read.has_value(), c.readable) << c.name;
    if (!read) {
      EXPECT_EQ(read.error(), kUnreadableText) << c.name;
    }
  }
}

TEST(AcpFraming, WritesSortedCompactLines) {
  Json message = {{"params", {{"z", 1}, {"a", "x\ny"}}}, {"method", "m"}, {"jsonrpc", "2.0"}, {"id", 3}};
  EXPECT_EQ(message_line(message), "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"a\":\"x\\ny\",\"z\":1}}\n");
  auto bad = message_line(Json{{"text", std::string("\xc3")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kUnpreparedText);
}

TEST(AcpChannel, RpcAnswersTheRuntimesRequestsWhileWaiting) {
  testing::TempFolder folder("acp");
  auto log = folder.path() / "received";
  // The runtime asks for a permission, calls an unknown method with a null
  // id, sends a notification and an answer with a text id, then answers.
  auto channel = peer(R"(read request; printf '%s\n' "$request" >> "$1"
printf '%s\n' '{"id":7,"jsonrpc":"2.0","method":"session/request_permission","params":{}}'
printf '%s\n' '{"id":null,"jsonrpc":"2.0","method":"fs/read_text_file"}'
printf '%s\n' '{"jsonrpc":"2.0","method":"session/update","params":{}}'
printf '%s\n' '{"id":"1","jsonrpc":"2.0","result":"wrong"}'
read a; printf '%s\n' "$a" >> "$1"; read b; printf '%s\n' "$b" >> "$1"
printf '%s\n' '{"id":1,"jsonrpc":"2.0","result":null}'
read more; printf '%s\n' "$more" >> "$1")",
                      {log.string()});
  std::atomic<bool> cancel{false};
  auto result = channel.rpc("initialize", Json{{"protocolVersion", 1}}, 2s, cancel);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  auto second = channel.rpc("session/new", Json::object(), 2s, cancel);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kDisconnectedText);
  EXPECT_EQ(read_file(log),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"protocolVersion\":1}}\n"
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":{\"outcome\":\"cancelled\"}}}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"Client capability not supported\"},\"id\":null,"
            "\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"session/new\",\"params\":{}}\n");
}

TEST(AcpChannel, RpcOutcomesOfTheAnswer) {
  // Each runtime reads the request and gives one line ("$1"), then stays.
  constexpr const char* kAnswers = "read request; printf '%s\\n' \"$1\"; sleep 5";
  struct Case {
    const char* name;
    const char* script;
    const char* answer;
    std::string_view failure;
  };
  const Case cases[] = {
      {"error of any code", kAnswers,
       R"({"error":{"code":-32603,"message":"internal: token expired"},"id":1,"jsonrpc":"2.0"})", kSignInText},
      {"neither result nor error", kAnswers, R"({"id":1,"jsonrpc":"2.0"})", kUnreadableText},
      {"text id only", kAnswers, R"({"id":"1","jsonrpc":"2.0","result":{}})", kTimedOutText},
      {"another id", kAnswers, R"({"id":2,"jsonrpc":"2.0","result":{}})", kTimedOutText},
      {"blank line", kAnswers, "", kUnreadableText},
      {"not JSON", kAnswers, "{oops", kUnreadableText},
      {"a batch of messages", kAnswers, R"([{"id":1,"jsonrpc":"2.0","result":{}}])", kUnreadableText},
      {"a value that is not a message", kAnswers, "7", kUnreadableText},
      {"half a line, then the end", "read request; printf '{\"id\":1'", "", kUnreadableText},
      {"the end", "read request", "", kDisconnectedText},
  };
  std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    auto channel = peer(c.script, {c.answer});
    auto result = channel.rpc("initialize", Json::object(), 300ms, cancel);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
  }
}

TEST(AcpChannel, RpcGivesTheResultOfItsAnswer) {
  auto channel = peer(R"(read request; printf '%s\n' '{"id":1,"jsonrpc":"2.0","result":{"sessionId":"s"}}')");
  std::atomic<bool> cancel{false};
  auto result = channel.rpc("session/new", Json::object(), 2s, cancel);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json({{"sessionId", "s"}}));
}

TEST(AcpChannel, ABadLineClosesTheChannel) {
  // One byte longer than allowed, then a good line.
  auto channel = peer(std::string(kLongLine) + R"(printf '%s\n' '{"after":true}'; sleep 5)",
                      {std::to_string(kMaxLineBytes - 2)});
  std::atomic<bool> cancel{false};
  auto first = channel.frame(soon(), cancel);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kUnreadableText);
  auto next = channel.frame(soon(), cancel);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kDisconnectedText);
}

TEST(AcpChannel, TheLongestLineIsAMessage) {
  auto channel = peer(kLongObjectLine, {std::to_string(kMaxLineBytes - 9)});
  std::atomic<bool> cancel{false};
  auto message = channel.frame(soon(), cancel);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->at("a").get<std::string>().size(), kMaxLineBytes - 9);
  auto end = channel.frame(soon(), cancel);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), kDisconnectedText);
}

TEST(AcpChannel, FrameTakesTheBacklogFirstAndStopsOnCancel) {
  auto channel = peer(R"(printf '%s\n' '{"n":2}'; sleep 5)");
  channel.backlog().push_back(Json{{"n", 1}});
  std::atomic<bool> cancel{false};
  EXPECT_EQ(channel.frame(soon(), cancel).value(), Json({{"n", 1}}));
  EXPECT_EQ(channel.frame(soon(), cancel).value(), Json({{"n", 2}}));

  // A cancel set while the runtime is silent is seen within a tick or so.
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel = true;
  });
  auto started = process::Clock::now();
  auto waited = channel.frame(process::Clock::now() + 5s, cancel);
  canceller.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kCancelledText);
  EXPECT_LT(process::Clock::now() - started, 1s);
}

TEST(AcpChannel, CancelledRpcStillSendsItsRequest) {
  testing::TempFolder folder("acp");
  auto log = folder.path() / "received";
  auto channel = peer(R"(read request; printf '%s\n' "$request" > "$1"; sleep 5)", {log.string()});
  std::atomic<bool> cancel{true};
  auto result = channel.rpc("session/set_mode", Json::object(), 2s, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCancelledText);
  for (int i = 0; i < 100 && read_file(log).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(log), "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"session/set_mode\",\"params\":{}}\n");
}

TEST(AcpChannel, WriteFailures) {
  // A runtime that never reads: a line larger than the pipe holds is not taken in time.
  auto silent = peer("sleep 5");
  auto slow = silent.write(Json{{"text", std::string(1 << 20, 'x')}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), kSlowReceiveText);

  auto gone = peer("exit 0");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(gone.frame(soon(), cancel).error(), kDisconnectedText);
  auto written = gone.write(Json{{"text", std::string(1 << 20, 'x')}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kDisconnectedText);
  EXPECT_EQ(gone.write(Json{{"text", std::string("\xff")}}).error(), kUnpreparedText);
}

bool ended(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(AcpChannel, DropEndsTheWholeGroupAndRemovesTheSessionFolder) {
  testing::TempFolder folder("acp");
  auto session_dir = folder.path() / "session";
  std::filesystem::create_directories(session_dir / ".cursor");
  pid_t grandchild = -1;
  {
    auto channel = peer(R"(sleep 300 & printf '{"pid":%s}\n' "$!"; wait)", {}, cursor::Session(session_dir));
    std::atomic<bool> cancel{false};
    auto message = channel.frame(soon(), cancel);
    ASSERT_TRUE(message) << message.error();
    grandchild = message->at("pid").get<pid_t>();
    EXPECT_FALSE(ended(grandchild));
  }
  for (int i = 0; i < 200 && !ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended(grandchild));
  EXPECT_FALSE(std::filesystem::exists(session_dir));
}

}  // namespace
}  // namespace ostrel::runtimes::acp
