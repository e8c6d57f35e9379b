// The Linear bridge over real HTTP/1.1 and cleartext HTTP/2: the guard, the
// turn and generation checks, each method on a turn bridge and on a
// connection bridge, the owner's review of a write, the tool server entry,
// and a connection made through a real bridge by a tool server script.
#include "desktop/assistant/linear/linear_bridge.h"

#include <future>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "core/bounded_channel.h"
#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/browser_tools/browser_approvals.h"
#include "desktop/assistant/linear/connection.h"
#include "desktop/assistant/linear/connection_status.h"
#include "desktop/assistant/linear/tests/linear_app.h"
#include "desktop/assistant/linear/worker_run.h"
#include "testing/loopback_post.h"

namespace ostrel::linear {
namespace {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;
using ostrel::testing::LoopbackAnswer;
using ostrel::testing::loopback_post;
using testing::kOwner;
using testing::LinearApp;

constexpr char kRun[] = "run-1";
const std::string kExpired = R"({"error":"Linear connection expired. Reconnect in Ostrel."})";
const Record kDirectRecord{kReadWrite, kDirect, kDirectLabel, Json{{"tokens", {{"access_token", "t"}}}},
                           Json{{"endpoint", "https://mcp.linear.app/mcp"}}};

// A Linear app with a saved connection and a running turn of the owner.
struct BridgeApp {
  LinearApp t;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::vector<channel::Receiver<runtimes::acp::Decision>> decisions;
  std::vector<channel::Receiver<runtimes::acp::Steer>> steers;

  explicit BridgeApp(std::optional<Record> record = kDirectRecord) {
    if (record) EXPECT_TRUE(save(t.app, kOwner, *record));
    start_turn(kRun);
  }

  std::uint64_t account_generation() { return ostrel_account::account_generation(t.app); }

  void start_turn(const std::string& run) {
    auto [decision, decision_receiver] = channel::bounded<runtimes::acp::Decision>(ostrel_agent::kDecisionRoom);
    auto [steer, steer_receiver] = channel::bounded<runtimes::acp::Steer>(ostrel_agent::kSteerRoom);
    decisions.push_back(std::move(decision_receiver));
    steers.push_back(std::move(steer_receiver));
    ostrel_agent::AgentJob job{kOwner, cancelled, std::move(decision), std::move(steer),
                               std::make_shared<std::atomic<bool>>(false), account_generation()};
    auto& agents = t.app.state<ostrel_agent::AgentState>();
    t.run([&]() -> asio::awaitable<void> {
      auto held = co_await agents.jobs_lock.lock();
      agents.jobs.emplace(run, std::move(job));
    }());
  }
  void end_turn(const std::string& run = kRun) {
    auto& agents = t.app.state<ostrel_agent::AgentState>();
    t.run([&]() -> asio::awaitable<void> {
      auto held = co_await agents.jobs_lock.lock();
      agents.jobs.erase(run);
    }());
  }

  std::unique_ptr<LinearBridge> bridge(bool connect = false) {
    auto started = LinearBridge::start(t.app, kOwner, account_generation(),
                                       connect ? std::nullopt : std::optional<std::string>(kRun), connect);
    EXPECT_TRUE(started) << started.error();
    return std::move(*started);
  }

  // The permission events sent so far.
  std::vector<Json> permissions() {
    std::vector<Json> out;
    for (const auto& e : t.shell.events()) {
      if (e.event == "ostrel-agent-turn") out.push_back(e.payload);
    }
    return out;
  }
  // Answers the `n`th review with `option` once it is asked.
  void answer_review(const std::string& option, std::size_t n = 0) {
    for (int i = 0; i < 2000 && permissions().size() <= n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(permissions().size(), n);
    std::string request_id = permissions()[n]["permission"]["requestId"];
    auto& approvals = t.app.state<browser_tools::BrowserApprovals>();
    auto generation = account_generation();
    auto answered = t.run([&]() -> asio::awaitable<std::expected<void, std::string>> {
      auto held = co_await approvals.lock.lock();
      co_return browser_tools::resolve(approvals, request_id, kOwner, generation, kRun, option);
    }());
    EXPECT_TRUE(answered) << answered.error();
  }
};

std::string call(const std::string& method, const Json& params = nullptr) {
  return json::dump(Json{{"method", method}, {"params", params}});
}

LoopbackAnswer post(const LinearBridge& bridge, const std::string& body, bool http2 = false) {
  return loopback_post({bridge.url(), "POST", {"Authorization: Bearer " + bridge.token()}, body, http2});
}

Json answer_of(const LinearBridge& bridge, const std::string& body) {
  LoopbackAnswer answer = post(bridge, body);
  EXPECT_EQ(answer.status, 200) << answer.body << answer.error;
  return json::parse_strict(answer.body).value_or(Json());
}

void expect_refused(const LoopbackAnswer& answer) {
  EXPECT_EQ(answer.status, 403) << answer.error;
  EXPECT_EQ(answer.body, kExpired);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.cache_control, "no-store");
}

TEST(LinearBridgeStart, ListensOnLoopbackWithAFreshTokenAndClosesWhenDropped) {
  BridgeApp b;
  auto one = b.bridge();
  auto two = b.bridge();
  EXPECT_TRUE(one->url().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(one->url().ends_with("/linear"));
  EXPECT_NE(one->url(), two->url());
  EXPECT_EQ(one->token().size(), 36u);
  EXPECT_EQ(one->token()[14], '4');
  EXPECT_NE(one->token(), two->token());
  EXPECT_EQ(one->pending_credentials(), Json::object());
  // One bridge's token is worthless on another, and a dropped bridge is gone.
  expect_refused(loopback_post({two->url(), "POST", {"Authorization: Bearer " + one->token()}, call("authorize")}));
  std::string url = one->url(), token = one->token();
  one.reset();
  EXPECT_EQ(loopback_post({url, "POST", {"Authorization: Bearer " + token}, call("authorize")}).status, 0);
}

class LinearBridgeGuard : public ::testing::TestWithParam<bool> {};

TEST_P(LinearBridgeGuard, RefusesEveryRequestThatIsNotAnExactPostWithTheToken) {
  const bool http2 = GetParam();
  BridgeApp b;
  auto bridge = b.bridge();
  const std::string token = bridge->token();
  struct Case {
    std::string name, method, suffix;
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {"the exact request", "POST", "", {"Authorization: Bearer " + token}, 200},
      {"a query is ignored", "POST", "?x=1", {"Authorization: Bearer " + token}, 200},
      {"GET", "GET", "", {"Authorization: Bearer " + token}, 403},
      {"a trailing slash", "POST", "/", {"Authorization: Bearer " + token}, 403},
      {"lower-case bearer", "POST", "", {"Authorization: bearer " + token}, 403},
      {"a non-ASCII byte", "POST", "", {"Authorization: Bearer " + token + "\xc3\xa9"}, 403},
      {"another token", "POST", "", {"Authorization: Bearer 00000000-0000-4000-8000-000000000000"}, 403},
      {"no header", "POST", "", {}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackAnswer answer = loopback_post({bridge->url() + c.suffix, c.method, c.headers, call("credentials"), http2});
    EXPECT_EQ(answer.status, c.status) << answer.error;
    if (c.status == 403) expect_refused(answer);
  }
}

TEST_P(LinearBridgeGuard, BodiesUpTo64000BytesAreRead) {
  const bool http2 = GetParam();
  BridgeApp b;
  auto bridge = b.bridge(true);
  auto padded = [](std::size_t size) {
    std::string head = R"({"method":"save_credentials","params":{"pad":")";
    std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  EXPECT_EQ(post(*bridge, padded(kMaxRequestBytes), http2).status, 200);
  EXPECT_EQ(bridge->pending_credentials()["pad"].get<std::string>().size(), kMaxRequestBytes - 49);
  expect_refused(post(*bridge, padded(kMaxRequestBytes + 1), http2));
  for (const char* bad : {"", "not json", "[]", R"({"params":{}})", R"({"method":7})", R"({"method":"credentials"} x)"}) {
    SCOPED_TRACE(bad);
    expect_refused(post(*bridge, bad, http2));
  }
}

INSTANTIATE_TEST_SUITE_P(Http, LinearBridgeGuard, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

TEST(LinearBridgeGuard, ABodyNotCompleteWithinFiveSecondsIsRefused) {
  BridgeApp b;
  auto bridge = b.bridge();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  auto port = static_cast<std::uint16_t>(std::stoi(bridge->url().substr(17, 5)));
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::string head = "POST /linear HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bridge->token() +
                     "\r\nContent-Length: 40\r\n\r\n{\"method\":";
  asio::write(socket, asio::buffer(head));
  auto started = std::chrono::steady_clock::now();
  std::string got;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(got), ec);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kRequestDeadline - 100ms);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 403")) << got;
  EXPECT_TRUE(got.ends_with(kExpired)) << got;
}

TEST(LinearBridgeLife, ATurnBridgeAnswersOnlyWhileItsRunGoesAndNothingMoved) {
  struct Case {
    std::string name;
    std::function<void(BridgeApp&, LinearBridge&)> change;
  };
  const Case cases[] = {
      {"the turn is being cancelled", [](BridgeApp& b, LinearBridge&) { b.cancelled->store(true); }},
      {"the turn ended", [](BridgeApp& b, LinearBridge&) { b.end_turn(); }},
      {"bound to a run that is not going", [](BridgeApp&, LinearBridge& bridge) { bridge.bind_run("run-2"); }},
      {"the account changed", [](BridgeApp& b, LinearBridge&) { b.t.app.state<ostrel_account::AccountState>().generation.fetch_add(1); }},
      {"the Linear connection was cancelled",
       [](BridgeApp& b, LinearBridge&) { ASSERT_TRUE(b.t.run(cancel_linear_connection(b.t.app, kOwner))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeApp b;
    auto bridge = b.bridge();
    EXPECT_EQ(post(*bridge, call("credentials")).status, 200);
    c.change(b, *bridge);
    expect_refused(post(*bridge, call("credentials")));
  }
}

TEST(LinearBridgeLife, RebindingMovesTheBridgeToTheNextRun) {
  BridgeApp b;
  auto bridge = b.bridge();
  EXPECT_EQ(answer_of(*bridge, call("authorize"))["runId"], kRun);
  b.end_turn();
  b.start_turn("run-2");
  expect_refused(post(*bridge, call("authorize")));
  bridge->bind_run("run-2");
  EXPECT_EQ(answer_of(*bridge, call("authorize"))["runId"], "run-2");
}

TEST(LinearBridgeMethods, ATurnBridgeServesTheSavedConnection) {
  BridgeApp b;
  auto bridge = b.bridge();
  EXPECT_EQ(answer_of(*bridge, call("authorize")),
            (Json{{"source", "direct"}, {"binding", kDirectRecord.binding}, {"runId", kRun}}));
  EXPECT_EQ(answer_of(*bridge, call("credentials")), kDirectRecord.credentials);
  const Json renewed = {{"tokens", {{"access_token", "t2"}}}};
  EXPECT_EQ(answer_of(*bridge, call("save_credentials", renewed)), (Json{{"saved", true}}));
  EXPECT_EQ(read_record(*b.t.stored())->credentials, renewed);
  EXPECT_EQ(answer_of(*bridge, call("credentials")), renewed);
  // Refused on a turn bridge, or not methods at all.
  expect_refused(post(*bridge, call("save_credentials", "text")));
  expect_refused(post(*bridge, call("open_authorization", {{"url", "https://mcp.linear.app/authorize"}})));
  expect_refused(post(*bridge, call("tools/list")));
  EXPECT_TRUE(b.t.browser->opened().empty());
}

TEST(LinearBridgeMethods, ATurnBridgeRefusesWhatTheSavedConnectionDoesNotAllow) {
  {
    SCOPED_TRACE("no saved connection");
    BridgeApp b(std::nullopt);
    auto bridge = b.bridge();
    for (const char* method : {"authorize", "credentials", "save_credentials"}) {
      expect_refused(post(*bridge, call(method, Json::object())));
    }
    EXPECT_FALSE(b.t.stored());
  }
  {
    SCOPED_TRACE("read-only access");
    Record read_only = kDirectRecord;
    read_only.access = "";
    BridgeApp b(read_only);
    expect_refused(post(*b.bridge(), call("authorize")));
  }
  {
    SCOPED_TRACE("a connection through Codex");
    const Record codex{kReadWrite, kCodex, kCodexLabel, Json::object(), Json::object()};
    BridgeApp b(codex);
    auto before = b.t.stored();
    expect_refused(post(*b.bridge(), call("save_credentials", {{"tokens", 1}})));
    EXPECT_EQ(b.t.stored(), before);
  }
}

TEST(LinearBridgeMethods, AConnectionBridgeKeepsWhatTheToolServerHandsOver) {
  BridgeApp b(std::nullopt);
  b.end_turn();  // a connection bridge serves no turn
  auto bridge = b.bridge(true);
  EXPECT_EQ(answer_of(*bridge, call("credentials")), Json::object());
  const Json handed = {{"client", {{"client_id", "c"}}}};
  EXPECT_EQ(answer_of(*bridge, call("save_credentials", handed)), (Json{{"saved", true}}));
  EXPECT_EQ(answer_of(*bridge, call("credentials")), handed);
  EXPECT_EQ(bridge->pending_credentials(), handed);
  EXPECT_FALSE(b.t.stored());
  expect_refused(post(*bridge, call("authorize")));  // nothing is saved yet
}

TEST(LinearBridgeMethods, OpensOnlyLinearsAuthorizationPage) {
  BridgeApp b;
  auto bridge = b.bridge(true);
  const char* refused[] = {
      "https://mcp.linear.app:444/authorize",
      "https://user@mcp.linear.app/authorize",
      "https://mcp.linear.app/authorize/",
      "http://mcp.linear.app/authorize",
      "https://linear.app.example/authorize",
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    expect_refused(post(*bridge, call("open_authorization", {{"url", url}})));
  }
  expect_refused(post(*bridge, call("open_authorization", {{"url", 7}})));
  EXPECT_TRUE(b.t.browser->opened().empty());
  const std::string good = "https://mcp.linear.app:443/authorize?client_id=c&state=s#x";
  EXPECT_EQ(answer_of(*bridge, call("open_authorization", {{"url", good}})), (Json{{"opened", true}}));
  EXPECT_EQ(b.t.browser->opened(), std::vector<std::string>{good});
  b.t.browser->set_mode(ostrel::testing::BrowserOpener::Mode::Fail);
  expect_refused(post(*bridge, call("open_authorization", {{"url", good}})));
  expect_refused(post(*bridge, call("review_write", {{"tool", "create_issue"}})));
}

TEST(LinearBridgeReview, AWriteIsAskedOfTheOwnerUnderItsOwnName) {
  for (const std::string option : {"allow", "deny"}) {
    SCOPED_TRACE(option);
    BridgeApp b;
    auto bridge = b.bridge();
    const Json arguments = {{"title", "Ship it"}, {"team", "ENG"}};
    auto answer = std::async(std::launch::async, [&] {
      return post(*bridge, call("review_write", {{"tool", "create_issue"}, {"arguments", arguments}}));
    });
    b.answer_review(option);
    LoopbackAnswer got = answer.get();
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(json::parse_strict(got.body).value(), (Json{{"allowed", option == "allow"}}));
    auto sent = b.permissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["runId"], kRun);
    EXPECT_EQ(sent[0]["text"], "Review Ostrel action");
    EXPECT_EQ(json::parse_strict(sent[0]["permission"]["details"].get<std::string>()).value(),
              (Json{{"tool", "ostrel_linear_create_issue"},
                    {"runId", kRun},
                    {"arguments", arguments},
                    {"notice", "Review this exact Linear change before allowing."}}));
  }
}

TEST(LinearBridgeReview, ANameThatCannotBeReviewedIsRefusedWithoutAsking) {
  BridgeApp b;
  auto bridge = b.bridge();
  const Json names[] = {std::string(70, 'a'), "create-issue", "créer", 7, nullptr};
  for (const Json& name : names) {
    SCOPED_TRACE(json::dump(name));
    expect_refused(post(*bridge, call("review_write", {{"tool", name}})));
  }
  expect_refused(post(*bridge, call("review_write", "create_issue")));
  EXPECT_TRUE(b.permissions().empty());
  // The longest name and the empty one are asked about.
  std::size_t asked = 0;
  for (const std::string name : {std::string(69, 'a'), std::string()}) {
    auto answer = std::async(std::launch::async, [&] { return post(*bridge, call("review_write", {{"tool", name}})); });
    b.answer_review("deny", asked++);
    EXPECT_EQ(answer.get().status, 200);
  }
}

TEST(LinearBridgeReview, AConnectionCancelledWhileTheOwnerThinksRefusesTheAnswer) {
  BridgeApp b;
  auto bridge = b.bridge();
  auto answer = std::async(std::launch::async, [&] { return post(*bridge, call("review_write", {{"tool", "x"}})); });
  for (int i = 0; i < 2000 && b.permissions().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(b.t.run(cancel_linear_connection(b.t.app, kOwner)));
  b.answer_review("allow");
  expect_refused(answer.get());
}

TEST(LinearBridgeEntry, NamesNodeTheScriptAndTheBridge) {
  BridgeApp b;
  auto bridge = b.bridge();
  EXPECT_EQ(bridge->config(b.t.app).error(), kInstallBuildText);
  auto folder = b.t.write_script("");
  auto entry = bridge->config(b.t.app).value();
  EXPECT_EQ(entry["name"], "linear");
  EXPECT_TRUE(entry["command"].get<std::string>().ends_with("/node"));
  EXPECT_EQ(entry["args"], Json::array({(folder / "linear-server.mjs").string()}));
  ASSERT_GE(entry["env"].size(), 2u);
  EXPECT_EQ(entry["env"][0], (Json{{"name", "OSTREL_LINEAR_URL"}, {"value", bridge->url()}}));
  EXPECT_EQ(entry["env"][1], (Json{{"name", "OSTREL_LINEAR_TOKEN"}, {"value", bridge->token()}}));
  for (std::size_t i = 2; i < entry["env"].size(); ++i) EXPECT_EQ(entry["env"][i]["name"], "OSTREL_CODEX_PATH");
}

TEST(LinearBridgeConnect, AConnectionIsMadeThroughARealBridge) {
  BridgeApp b(std::nullopt);
  attach(b.t.app);
  // The script plays a direct sign-in: it hands over credentials, opens
  // Linear's page and reads back what it stored.
  b.t.write_script(
      "const bridge = async (method, params = null) => {\n"
      "  const r = await fetch(process.env.OSTREL_LINEAR_URL, { method: 'POST',\n"
      "    headers: { authorization: `Bearer ${process.env.OSTREL_LINEAR_TOKEN}` },\n"
      "    body: JSON.stringify({ method, params }) });\n"
      "  if (!r.ok) throw new Error(`refused ${method}`);\n"
      "  return r.json();\n"
      "};\n"
      "await bridge('save_credentials', { tokens: { access_token: 'fresh' } });\n"
      "await bridge('open_authorization', { url: 'https://mcp.linear.app/authorize?state=s' });\n"
      "const stored = await bridge('credentials');\n"
      "print({ source: 'direct', toolCount: 3, access: 'read_write', binding: { stored } });");
  auto status = b.t.run(connect_linear(b.t.app, kOwner, "direct"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["connected"], true);
  const Json credentials = {{"tokens", {{"access_token", "fresh"}}}};
  EXPECT_EQ(read_record(*b.t.stored()),
            (Record{kReadWrite, kDirect, kDirectLabel, credentials, {{"stored", credentials}}}));
  EXPECT_EQ(b.t.browser->opened(), std::vector<std::string>{"https://mcp.linear.app/authorize?state=s"});
}

TEST(LinearBridgeCall, ReadsMethodAndParams) {
  EXPECT_EQ(read_call(R"({"method":"authorize"})")->params, nullptr);
  EXPECT_EQ(read_call(R"({"method":"x","params":[1]})")->params, Json::array({1}));
  EXPECT_FALSE(read_call(R"({"method":"x","method":"y"})"));
  EXPECT_TRUE(reviewable_tool(""));
  EXPECT_TRUE(reviewable_tool("Create_Issue_2"));
  EXPECT_FALSE(reviewable_tool("a b"));
}

}  // namespace
}  // namespace ostrel::linear
