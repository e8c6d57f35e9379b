#include <gtest/gtest.h>

#include "protocol/line_reader.h"
#include "worker_process.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr char kStderrLine[] = "Ostrel replica worker closed without exposing account details.\n";
const Json kClose = {{"command", "close"}};
const Json kStatus = {{"command", "archive_status"}};

// A request line padded with spaces to exactly `total` bytes including its newline.
std::string padded_close(std::size_t total) {
  std::string line = request("1", kClose);
  line.pop_back();
  line.append(total - line.size() - 1, ' ');
  line.push_back('\n');
  return line;
}

TEST(WorkerStartup, FailuresExitOneWithOnlyTheFixedErrorLine) {
  TempStore store;
  Json bad_element = Json::parse(handshake());
  bad_element["key"][5] = 256;
  Json short_key = Json::parse(handshake());
  short_key["key"].erase(0);
  Json long_key = Json::parse(handshake());
  long_key["key"].push_back(1);
  Json protocol_two = Json::parse(handshake());
  protocol_two["protocol"] = 2;
  Json extra_key = Json::parse(handshake());
  extra_key["x"] = 1;
  std::string nul_tail = handshake();
  nul_tail.insert(nul_tail.size() - 1, std::string("\0junk", 5));
  const std::string bom_head = "\xEF\xBB\xBF" + handshake();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {"no path", {}, handshake()},
      {"two arguments", {store.db(), "extra"}, handshake()},
      {"no handshake", {store.db()}, ""},
      {"empty handshake line", {store.db()}, "\n"},
      {"key of 31", {store.db()}, json::dump(short_key) + "\n"},
      {"key of 33", {store.db()}, json::dump(long_key) + "\n"},
      {"key element 256", {store.db()}, json::dump(bad_element) + "\n"},
      {"protocol 2", {store.db()}, json::dump(protocol_two) + "\n"},
      {"fourth handshake key", {store.db()}, json::dump(extra_key) + "\n"},
      {"handshake followed by a NUL and more", {store.db()}, nul_tail},
      {"handshake after a byte-order mark", {store.db()}, bom_head},
      {"handshake without newline", {store.db()}, handshake().substr(0, handshake().size() - 1)},
      {"empty owner", {store.db()}, handshake("")},
      {"store folder missing", {(store.dir() / "missing" / "life.db").string()}, handshake()},
  };
  for (const auto& c : cases) {
    auto run = run_worker(c.args, c.input);
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(run.error, kStderrLine) << c.name;
  }
}

TEST(WorkerStartup, AcceptsTheArrayFormOfTheHandshake) {
  TempStore store;
  Json h = Json::parse(handshake());
  Json array = Json::array({h["protocol"], h["owner"], h["key"]});
  auto run = run_worker({store.db()}, json::dump(array) + "\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "{\"owner\":\"owner-1\",\"protocol\":1,\"ready\":true}\n");
}

TEST(WorkerStore, AWrongKeyOrAnotherOwnerCannotOpenTheStore) {
  TempStore store;
  ASSERT_EQ(run_worker({store.db()}, handshake(kOwner, 7)).exit_status, 0);
  auto wrong_key = run_worker({store.db()}, handshake(kOwner, 8));
  EXPECT_EQ(wrong_key.exit_status, 1);
  EXPECT_EQ(wrong_key.output, "");
  auto other_owner = run_worker({store.db()}, handshake("owner-2", 7));
  EXPECT_EQ(other_owner.exit_status, 1);
  EXPECT_EQ(other_owner.output, "");
  EXPECT_EQ(run_worker({store.db()}, handshake(kOwner, 7)).exit_status, 0);
}

TEST(WorkerLines, RepliesByteForByte) {
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
  };
  std::string id128(128, 'i'), id129(129, 'i');
  std::string id43x3;
  for (int i = 0; i < 43; ++i) id43x3 += "\xe2\x82\xac";  // 43 characters, 129 bytes
  // A fresh store's archive status, as every served command answers it.
  const std::string status = R"("result":{"archive":null,"available":[],"owner":"owner-1","partial":null})";
  const Case cases[] = {
      {"served command", request("a", kStatus), R"({"id":"a","owner":"owner-1",)" + status + "}"},
      {"empty line", "\n", R"({"error":"invalid_request"})"},
      {"not JSON", "hello\n", R"({"error":"invalid_request"})"},
      {"fourth key", R"({"id":"1","owner":"owner-1","action":{"command":"close"},"x":1})" "\n", R"({"error":"invalid_request"})"},
      {"two values on one line", request("1", kStatus).substr(0, request("1", kStatus).size() - 1) + " {}\n", R"({"error":"invalid_request"})"},
      {"second value after a NUL", request("1", kStatus).substr(0, request("1", kStatus).size() - 1) + std::string("\0 {\"x\":1}\n", 10), R"({"error":"invalid_request"})"},
      {"request after a byte-order mark", "\xEF\xBB\xBF" + request("1", kStatus), R"({"error":"invalid_request"})"},
      {"id of 128 bytes", request(id128, kStatus), R"({"id":")" + id128 + R"(","owner":"owner-1",)" + status + "}"},
      {"id of 129 bytes", request(id129, kStatus), R"({"error":"invalid_owner_or_id"})"},
      {"id of 43 three-byte characters", request(id43x3, kStatus), R"({"error":"invalid_owner_or_id"})"},
      {"empty id", request("", kStatus), R"({"error":"invalid_owner_or_id"})"},
      {"owner differing in case", request("1", "Owner-1", kStatus), R"({"error":"invalid_owner_or_id"})"},
      {"bad action wins over bad id", request("", Json{{"command", "nope"}}), R"({"error":"invalid_request"})"},
      {"array form of a request", R"(["q","owner-1",["archive_status"]])" "\n", R"({"id":"q","owner":"owner-1",)" + status + "}"},
      {"id is a number", R"({"id":1,"owner":"owner-1","action":{"command":"close"}})" "\n", R"({"error":"invalid_request"})"},
  };
  for (const auto& c : cases) {
    auto replies = replies_to({c.line});
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0], c.reply) << c.name;
  }
}

TEST(WorkerLines, TheSameIdTwiceIsServedTwice) {
  auto replies = replies_to({request("same", kStatus), request("same", kStatus)});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], replies[1]);
}

TEST(WorkerLines, CloseEndsTheRunAndLaterLinesAreNotRead) {
  TempStore store;
  auto run = run_worker({store.db()}, handshake() + request("c", kClose) + "garbage that would fail\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output,
            "{\"owner\":\"owner-1\",\"protocol\":1,\"ready\":true}\n"
            "{\"closed\":true,\"id\":\"c\",\"owner\":\"owner-1\"}\n");
  EXPECT_EQ(run.error, "");
}

TEST(WorkerLines, ACloseWithTrailingNulsIsRefusedAndTheRunGoesOn) {
  std::string close_nuls = request("c", kClose);
  close_nuls.insert(close_nuls.size() - 1, std::string("\0\0", 2));
  auto replies = replies_to({close_nuls, request("s", kStatus)});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"error":"invalid_request"})");
  EXPECT_TRUE(replies[1].starts_with(R"({"id":"s","owner":"owner-1","result":)")) << replies[1];
}

TEST(WorkerLines, EndOfInputAfterTheHandshakeGivesTheReadyLineOnly) {
  TempStore store;
  auto run = run_worker({store.db()}, handshake());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.lines().size(), 1u);
}

TEST(WorkerLines, AnUnterminatedLastLineIsNotServed) {
  TempStore store;
  std::string last = request("2", kStatus);
  last.pop_back();
  auto run = run_worker({store.db()}, handshake() + request("1", kStatus) + last);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.lines().size(), 2u);  // ready + the first reply
  EXPECT_EQ(run.error, kStderrLine);
}

TEST(WorkerLines, LineLengthLimit) {
  TempStore store;
  auto at_limit = run_worker({store.db()}, handshake() + padded_close(kMaxLineBytes));
  EXPECT_EQ(at_limit.exit_status, 0);
  ASSERT_EQ(at_limit.lines().size(), 2u);
  EXPECT_EQ(at_limit.lines()[1], R"({"closed":true,"id":"1","owner":"owner-1"})");

  auto over = run_worker({store.db()}, handshake() + padded_close(kMaxLineBytes + 1));
  EXPECT_EQ(over.exit_status, 1);
  EXPECT_EQ(over.lines().size(), 1u);  // the ready line only
  EXPECT_EQ(over.error, kStderrLine);
}

}  // namespace
}  // namespace ostrel::worker::testing
