// The data tool bridge's endpoint over real HTTP/1.1 and cleartext HTTP/2:
// the guard, the answers, rebinding and the tool server entry.
#include "desktop/assistant/ostrel_tools/tool_bridge.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "desktop/assistant/agent/life_context_tool.h"

#include "desktop/assistant/ostrel_tools/tests/bridge_fixture.h"
#include "testing/loopback_post.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_tools {
namespace {

using namespace testing;
using ostrel::testing::LoopbackAnswer;
using ostrel::testing::loopback_post;

const std::string kExpired = R"({"error":"Ostrel connection expired"})";
const std::string kNoTurn = R"({"error":"No active Ostrel turn"})";
const std::string kInvalid = R"({"error":"Invalid Ostrel request"})";

struct Bridge {
  RunningTurn turn;
  RecordingFamilies recording;
  std::unique_ptr<ToolBridge> bridge;

  explicit Bridge(ToolScope scope = {ToolScope::Reader, false}, std::optional<ToolFamilies> families = std::nullopt) {
    auto started = ToolBridge::start(turn.t.app, kOwner, kRun, turn.generation, scope,
                                     std::make_shared<const ToolFamilies>(families ? *families : recording.table()));
    EXPECT_TRUE(started) << started.error();
    bridge = std::move(*started);
  }

  LoopbackAnswer post(const std::string& body, bool http2 = false, const std::string& suffix = "",
                      const std::string& method = "POST") {
    return loopback_post({bridge->url() + suffix, method, {"Authorization: Bearer " + bridge->token()}, body, http2});
  }
};

std::string call_text(const std::string& name) { return json::dump(Json{{"method", "tools/call"}, {"params", {{"name", name}}}}); }

TEST(ToolBridgeStart, ListensOnLoopbackWithAFreshToken) {
  Bridge one, two;
  EXPECT_TRUE(one.bridge->url().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(one.bridge->url().ends_with("/ostrel"));
  EXPECT_NE(one.bridge->url(), two.bridge->url());
  EXPECT_EQ(one.bridge->token().size(), 36u);
  EXPECT_EQ(one.bridge->token()[14], '4');
  EXPECT_NE(one.bridge->token(), two.bridge->token());
}

class ToolBridgeGuard : public ::testing::TestWithParam<bool> {};

TEST_P(ToolBridgeGuard, RefusesUntilEveryCheckPasses) {
  const bool http2 = GetParam();
  Bridge b;
  const std::string token = b.bridge->token();
  struct Case {
    std::string name;
    std::string method;
    std::string suffix;
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  const std::string listed = R"("get_selected_life_context")";
  const Case cases[] = {
      {"GET with the token", "GET", "", {"Authorization: Bearer " + token}, 403, kExpired},
      {"another path", "POST", "x", {"Authorization: Bearer " + token}, 403, kExpired},
      {"a query passes", "POST", "?x=1", {"Authorization: Bearer " + token}, 200, listed},
      {"lower-case bearer", "POST", "", {"Authorization: bearer " + token}, 403, kExpired},
      {"extra space", "POST", "", {"Authorization: Bearer  " + token}, 403, kExpired},
      {"non-ASCII byte", "POST", "", {"Authorization: Bearer " + token + "\xff"}, 403, kExpired},
      {"no header", "POST", "", {}, 403, kExpired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackAnswer answer =
        loopback_post({b.bridge->url() + c.suffix, c.method, c.headers, R"({"method":"tools/list"})", http2});
    EXPECT_EQ(answer.status, c.status) << answer.error;
    EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.cache_control, "no-store");
  }
}

TEST_P(ToolBridgeGuard, BodyOfTwoMillionBytesIsReadAndOneMoreRefused) {
  const bool http2 = GetParam();
  Bridge b;
  // A tools/call whose arguments pad the body to the byte.
  auto body_of = [](std::size_t size) {
    std::string head = R"({"method":"tools/call","params":{"name":"nothing","arguments":")";
    std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  LoopbackAnswer fits = b.post(body_of(kMaxRequestBytes), http2);
  EXPECT_EQ(fits.status, 200) << fits.error;
  EXPECT_EQ(json::parse_strict(fits.body), tool_error(kCalendarOnlyText));
  LoopbackAnswer over = b.post(body_of(kMaxRequestBytes + 1), http2);
  EXPECT_EQ(over.status, 400) << over.error;
  EXPECT_EQ(over.body, kInvalid);
  EXPECT_EQ(b.post("{\"method\":", http2).body, kInvalid);
  EXPECT_EQ(b.post("", http2).body, kInvalid);
}

TEST_P(ToolBridgeGuard, TurnAndAccountChecksComeBeforeTheBody) {
  const bool http2 = GetParam();
  Bridge b;
  EXPECT_EQ(b.post("not json", http2).body, kInvalid);
  b.turn.cancelled->store(true);
  EXPECT_EQ(b.post("not json", http2).body, kNoTurn);
  b.turn.cancelled->store(false);
  b.turn.end();
  EXPECT_EQ(b.post(call_text("get_events"), http2).body, kNoTurn);
  b.turn.start(kRun);
  EXPECT_EQ(b.post(call_text("get_events"), http2).status, 200);
  b.turn.bump_generation();
  EXPECT_EQ(b.post(call_text("get_events"), http2).body, kExpired);
  EXPECT_TRUE(b.recording.families_reached() == std::vector<std::string>{"calendar"});
}

INSTANTIATE_TEST_SUITE_P(Protocols, ToolBridgeGuard, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

TEST(ToolBridgeAnswers, DispatchErrorsAreToolResultsAndValuesPassAsTheyAre) {
  Bridge b;
  LoopbackAnswer refused = b.post(call_text("log_event"));
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(json::parse_strict(refused.body), tool_error(kCalendarReadOnlyText));
  LoopbackAnswer served = b.post(call_text("get_events"));
  EXPECT_EQ(served.body, R"({"family":"calendar","name":"get_events"})");
}

TEST(ToolBridgeAnswers, AStalledBodyIsRefusedAfterFiveSeconds) {
  Bridge b;
  // Headers and half a body, then nothing: the server answers at its deadline.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  auto port = static_cast<std::uint16_t>(std::stoi(b.bridge->url().substr(17, 5)));
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  std::string head = "POST /ostrel HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + b.bridge->token() +
                     "\r\nContent-Length: 40\r\n\r\n{\"method\":";
  boost::asio::write(socket, boost::asio::buffer(head));
  auto started = std::chrono::steady_clock::now();
  std::string got;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(got), ec);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kRequestDeadline - std::chrono::milliseconds(100));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
  EXPECT_TRUE(got.ends_with(kInvalid)) << got;
}

TEST(ToolBridgeRuns, RebindingKeepsOnlyTheNewRunsReceiptsAndDropsItsLifeContext) {
  // A calendar family that records a receipt for the run it serves.
  ToolFamilies families = missing_families();
  families.calendar = [](const DispatchContext& context, std::string, Json) -> boost::asio::awaitable<JsonResult> {
    context.receipts->append(context.run, Json{{"run", context.run}});
    co_return Json::object();
  };
  Bridge b({ToolScope::Reader, false}, families);
  auto& bridge = *b.bridge;
  auto life = [&] { return json::parse_strict(b.post(call_text("get_selected_life_context")).body).value(); };
  const Json first = {{"a", 1}}, second = {{"b", 2}};

  bridge.bind_life_context(kRun, first);
  EXPECT_EQ(life(), chat_context::life_context_result(&first, nullptr));
  b.post(call_text("get_events"));
  EXPECT_EQ(bridge.receipts(kRun), (std::vector<Json>{Json{{"run", kRun}}}));

  b.turn.start("run-2");
  bridge.bind_run("run-2");
  EXPECT_TRUE(bridge.receipts(kRun).empty());
  EXPECT_EQ(life(), chat_context::life_context_result(nullptr, nullptr));
  b.post(call_text("get_events"));
  EXPECT_EQ(bridge.receipts("run-2"), (std::vector<Json>{Json{{"run", "run-2"}}}));
  bridge.bind_life_context("run-2", second);
  EXPECT_EQ(life(), chat_context::life_context_result(&second, nullptr));
}

TEST(ToolServerEntry, NodeAndTheScriptOrTheReason) {
  ostrel::testing::TempFolder folder;
  auto resources = folder.path() / "app";
  std::filesystem::create_directories(resources / "resources/browser-tools");
  ostrel_account::testing::AccountApp t(std::nullopt, std::nullopt, resources);
  EXPECT_EQ(server_entry(t.app, "http://127.0.0.1:1/ostrel", "tok"), std::unexpected(std::string(kScriptMissingText)));
  std::ofstream(resources / kServerScript) << "// script\n";
  auto entry = server_entry(t.app, "http://127.0.0.1:1/ostrel", "tok");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)["name"], "ostrel_data");
  EXPECT_TRUE(std::filesystem::path((*entry)["command"].get<std::string>()).filename() == "node");
  EXPECT_EQ((*entry)["args"], Json::array({(resources / kServerScript).string()}));
  EXPECT_EQ((*entry)["env"], Json::array({Json{{"name", "OSTREL_DATA_URL"}, {"value", "http://127.0.0.1:1/ostrel"}},
                                          Json{{"name", "OSTREL_DATA_TOKEN"}, {"value", "tok"}}}));
}

}  // namespace
}  // namespace ostrel::ostrel_tools
