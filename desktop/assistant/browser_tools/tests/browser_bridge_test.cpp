// The browser tools' files and status, the per-turn review endpoint over
// real HTTP/1.1 and cleartext HTTP/2, and the tool server entry.
#include "desktop/assistant/browser_tools/browser_bridge.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/bounded_channel.h"
#include "desktop/app/arguments.h"
#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "testing/program_states.h"
#include "desktop/assistant/browser_tools/browser_approvals.h"
#include "testing/fake_shell.h"
#include "testing/loopback_post.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"

namespace ostrel::browser_tools {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using ostrel::testing::LoopbackAnswer;
using ostrel::testing::loopback_post;

constexpr char kOwner[] = "owner-1";
constexpr char kRun[] = "run-1";
const std::string kRefused = R"({"allowed":false})";

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "";
}

// An application whose resource folder and browser the test lays out, with
// a running turn of the owner.
struct BrowserApp {
  ostrel::testing::FakeShell shell;
  ostrel::testing::TempFolder folder{"browser-tools"};
  fs::path tools = folder.path() / "resources" / "browser-tools";
  fs::path browser = folder.path() / "chromium";
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::optional<channel::Receiver<runtimes::acp::Decision>> decisions;
  std::optional<channel::Receiver<runtimes::acp::Steer>> steers;

  explicit BrowserApp(bool configured_browser = true) {
    app::AppOptions options;
    options.secrets = std::make_shared<ostrel::testing::MemorySecrets>();
    options.resource_dir = folder.path();
    if (configured_browser) options.browser_path = browser;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    touch(browser);
    touch(tools / "server.mjs");
    touch(tools / kPlaywrightCli);

    auto [decision, decision_receiver] = channel::bounded<runtimes::acp::Decision>(ostrel_agent::kDecisionRoom);
    auto [steer, steer_receiver] = channel::bounded<runtimes::acp::Steer>(ostrel_agent::kSteerRoom);
    decisions.emplace(std::move(decision_receiver));
    steers.emplace(std::move(steer_receiver));
    ostrel_agent::AgentJob job{kOwner, cancelled, std::move(decision), std::move(steer),
                               std::make_shared<std::atomic<bool>>(false), generation()};
    auto& agents = app.state<ostrel_agent::AgentState>();
    run([&]() -> asio::awaitable<void> {
      auto held = co_await agents.jobs_lock.lock();
      agents.jobs.emplace(kRun, std::move(job));
    }());
  }
  ~BrowserApp() { core->shut_down(); }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(core->runtime.executor(), std::move(task), asio::use_future).get();
  }
  std::uint64_t generation() { return ostrel_account::account_generation(app); }

  std::unique_ptr<BrowserBridge> bridge() {
    auto started = BrowserBridge::start(app, kOwner, generation());
    EXPECT_TRUE(started) << started.error();
    return std::move(*started);
  }

  std::vector<Json> permissions() {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
      if (e.event == "ostrel-agent-turn") out.push_back(e.payload);
    }
    return out;
  }
  void answer(const std::string& option) {
    for (int i = 0; i < 2000 && permissions().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(permissions().empty());
    std::string request_id = permissions().front()["permission"]["requestId"];
    auto& approvals = app.state<BrowserApprovals>();
    auto at = generation();
    auto answered = run([&]() -> asio::awaitable<std::expected<void, std::string>> {
      auto held = co_await approvals.lock.lock();
      co_return resolve(approvals, request_id, kOwner, at, kRun, option);
    }());
    EXPECT_TRUE(answered) << answered.error();
  }
};

TEST(BrowserFiles, AreFoundInOrderAndTheFirstMissingOneIsNamed) {
  {
    BrowserApp b;
    auto files = browser_files(b.app);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->script, b.tools / "server.mjs");
    EXPECT_TRUE(files->node.string().ends_with("/node"));
    EXPECT_TRUE(browser_ready(b.app));
    EXPECT_EQ(ostrel_web_tools_status(b.app),
              (Json{{"ready", true}, {"browserReady", true}, {"message", kReadyMessage}}));
  }
  struct Case {
    std::string name;
    std::function<void(BrowserApp&)> remove;
    std::string text;
  };
  const Case cases[] = {
      {"no browser", [](BrowserApp& b) { fs::remove(b.browser); }, kNeedsChromeText},
      {"no browser and no tool server", [](BrowserApp& b) { fs::remove(b.browser), fs::remove_all(b.tools); },
       kNeedsChromeText},
      {"no Playwright MCP", [](BrowserApp& b) { fs::remove_all(b.tools / "node_modules"); }, kNoBrowserToolsText},
      {"no tool server script", [](BrowserApp& b) { fs::remove(b.tools / "server.mjs"); }, kNoBrowserToolsText},
      {"a folder where the script should be",
       [](BrowserApp& b) { fs::remove(b.tools / "server.mjs"), fs::create_directory(b.tools / "server.mjs"); },
       kNoBrowserToolsText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserApp b;
    c.remove(b);
    EXPECT_EQ(browser_files(b.app).error(), c.text);
    EXPECT_FALSE(browser_ready(b.app));
    EXPECT_EQ(ostrel_web_tools_status(b.app),
              (Json{{"ready", true}, {"browserReady", false}, {"message", kUnavailablePrefix + c.text}}));
  }
}

// The status as the chat reads it: the browser named is the one looked for.
TEST(BrowserFiles, TheStatusCommandNamesTheBrowserLookedFor) {
  app::CommandTable table;
  register_commands(table);
  const auto* entry = table.find("ostrel_web_tools_status");
  ASSERT_TRUE(entry && entry->sync_body);
  auto status = [&](BrowserApp& b) {
    auto args = app::extract_args("ostrel_web_tools_status", entry->params, Json::object());
    EXPECT_TRUE(args) << args.error();
    app::CommandCall call{b.app, "main"};
    auto reply = entry->sync_body(call, *args);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? std::get<Json>(*reply)["message"].get<std::string>() : std::string();
  };
  BrowserApp b;
  EXPECT_EQ(status(b),
            "Web research is available. A separate Chromium browser asks for review before navigation and "
            "interactions.");
  fs::remove(b.browser);
  EXPECT_EQ(status(b),
            "Web research is available through your assistant. Browser unavailable: Web tools need Chromium at "
            "/usr/bin/chromium on this computer. On Debian, install the chromium package.");
}

TEST(BrowserFiles, WithoutAConfiguredPathTheBrowserIsDebiansChromium) {
  BrowserApp b(false);
  EXPECT_EQ(browser_path(b.app), fs::path("/usr/bin/chromium"));
  EXPECT_EQ(browser_ready(b.app), fs::is_regular_file("/usr/bin/chromium"));
}

TEST(BrowserBridgeStart, EachTurnGetsItsOwnEndpointAndTokenWhichCloseWhenDropped) {
  BrowserApp b;
  auto first = b.bridge();
  auto second = b.bridge();
  EXPECT_TRUE(first->url().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(first->url().ends_with("/review"));
  EXPECT_EQ(first->token().size(), 36u);
  EXPECT_EQ(first->token()[14], '4');
  EXPECT_NE(first->token(), second->token());
  const std::string body = R"({"tool":"browser_navigate"})";
  LoopbackAnswer crossed = loopback_post({second->url(), "POST", {"Authorization: Bearer " + first->token()}, body});
  EXPECT_EQ(crossed.status, 403);
  EXPECT_EQ(crossed.body, kRefused);
  std::string url = first->url(), token = first->token();
  first.reset();
  EXPECT_EQ(loopback_post({url, "POST", {"Authorization: Bearer " + token}, body}).status, 0);
}

class BrowserBridgeReview : public ::testing::TestWithParam<bool> {};

TEST_P(BrowserBridgeReview, EveryRequestEndsInTheReviewHandler) {
  const bool http2 = GetParam();
  BrowserApp b;
  auto bridge = b.bridge();
  const std::vector<std::string> bearer = {"Authorization: Bearer " + bridge->token()};
  struct Case {
    std::string name, method, suffix, body;
    long status;
  };
  const Case cases[] = {
      {"GET", "GET", "", R"({"tool":"browser_click"})", 403},
      {"another path", "POST", "/", R"({"tool":"browser_click"})", 403},
      {"not JSON", "POST", "", "{", 400},
      {"no browser_ or ostrel_ tool", "POST", "", R"({"tool":"navigate"})", 400},
      {"another run", "POST", "", R"({"tool":"browser_click","runId":"run-2"})", 403},
      {"a body over 24,000 bytes", "POST", "", R"({"tool":"browser_click","pad":")" + std::string(24'000, 'a') + "\"}",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackAnswer answer = loopback_post({bridge->url() + c.suffix, c.method, bearer, c.body, http2});
    EXPECT_EQ(answer.status, c.status) << answer.error;
    EXPECT_EQ(answer.body, kRefused);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.cache_control, "no-store");
  }
  EXPECT_TRUE(b.permissions().empty());

  // A query is ignored; the owner is asked and allows.
  auto allowed = std::async(std::launch::async, [&] {
    return loopback_post({bridge->url() + "?x=1", "POST", bearer,
                          R"({"tool":"browser_navigate","arguments":{"url":"https://example.com"}})", http2});
  });
  b.answer("allow");
  LoopbackAnswer answer = allowed.get();
  EXPECT_EQ(answer.status, 200) << answer.error;
  EXPECT_EQ(answer.body, R"({"allowed":true})");
  ASSERT_EQ(b.permissions().size(), 1u);
  EXPECT_EQ(b.permissions()[0]["text"], "Review browser action");
  EXPECT_EQ(b.permissions()[0]["runId"], kRun);

  // Once the account changed, the bridge grants nothing.
  b.app.state<ostrel_account::AccountState>().generation.fetch_add(1);
  EXPECT_EQ(loopback_post({bridge->url(), "POST", bearer, R"({"tool":"browser_click"})", http2}).status, 403);
}

INSTANTIATE_TEST_SUITE_P(Http, BrowserBridgeReview, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

TEST(BrowserBridgeEntry, NamesNodeTheScriptAndTheReviewEndpoint) {
  BrowserApp b;
  auto bridge = b.bridge();
  auto entry = mcp_server(b.app, *bridge).value();
  EXPECT_EQ(entry["name"], "ostrel_browser");
  EXPECT_TRUE(entry["command"].get<std::string>().ends_with("/node"));
  EXPECT_EQ(entry["args"], Json::array({(b.tools / "server.mjs").string()}));
  EXPECT_EQ(entry["env"], Json::array({Json{{"name", "OSTREL_BROWSER_REVIEW_URL"}, {"value", bridge->url()}},
                                       Json{{"name", "OSTREL_BROWSER_REVIEW_TOKEN"}, {"value", bridge->token()}},
                                       Json{{"name", "OSTREL_BROWSER_PATH"}, {"value", b.browser.string()}}}));
  EXPECT_EQ(bridge->config(b.app), entry);
  fs::remove(b.browser);
  EXPECT_EQ(mcp_server(b.app, *bridge).error(), kNeedsChromeText);

  BrowserApp plain(false);
  if (browser_ready(plain.app)) {
    auto bare = plain.bridge();
    EXPECT_EQ(mcp_server(plain.app, *bare).value()["env"].size(), 2u);
  }
}

}  // namespace
}  // namespace ostrel::browser_tools
