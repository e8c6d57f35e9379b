#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime-connections/acp/connector_discovery.h"
#include "runtime-connections/acp/tests/client_support.h"
#include "testing/fake_codex.h"
#include "testing/process_group.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;
using namespace std::chrono_literals;
namespace fake_codex = testing::fake_codex;

constexpr const char kGmailApp[] = "connector_2128aebfecb84f64a069897515042a44";

// Short waits, so that the time-out cases run quickly.
DiscoveryLimits quick() {
  DiscoveryLimits limits;
  limits.codex_replies = 400ms;
  limits.tick = 10ms;
  return limits;
}

struct Server {
  testing::TempFolder folder{"codex"};
  std::atomic<bool> cancel{false};

  explicit Server(const Json& scenario) { fake_codex::script(folder.path(), scenario); }

  std::expected<hosted::Discovery, std::string> discover(const DiscoveryLimits& limits = quick()) {
    return discover_connectors(fake_codex::program(), "codex", folder.path(), cancel, limits);
  }
  std::expected<Json, std::string> installed(const DiscoveryLimits& limits = quick()) {
    return codex_installed_apps(fake_codex::program(), folder.path(), cancel, limits);
  }
  std::vector<std::string> received() const { return fake_codex::received(folder.path()); }
  pid_t pid() const { return fake_codex::server_pid(folder.path()); }
};

Json answers(Json initialize, Json installed) {
  return {{"answers", {{"initialize", std::move(initialize)}, {"app/installed", std::move(installed)}}}};
}

const Json kInitialized = fake_codex::line({{"id", 1}, {"result", Json::object()}});

TEST(CodexDiscovery, ReadsOnlyTheAnswerToTheAwaitedId) {
  struct Case {
    const char* name;
    std::string line;
    CodexLine::Kind kind;
    Json result;
  };
  const Case cases[] = {
      {"answer", R"({"id":2,"result":{"apps":[]}})", CodexLine::Kind::Result, {{"apps", Json::array()}}},
      {"answer with white space", " {\"result\": 5, \"id\": 2}\n", CodexLine::Kind::Result, 5},
      {"answer without result", R"({"id":2})", CodexLine::Kind::Result, nullptr},
      {"error answer", R"({"id":2,"error":{"code":-1}})", CodexLine::Kind::Refused, nullptr},
      {"error beside a result", R"({"id":2,"error":null,"result":1})", CodexLine::Kind::Refused, nullptr},
      {"another id", R"({"id":1,"result":1})", CodexLine::Kind::Other, nullptr},
      {"id as text", R"({"id":"2","result":1})", CodexLine::Kind::Other, nullptr},
      {"id with a fraction", R"({"id":2.0,"result":1})", CodexLine::Kind::Other, nullptr},
      {"negative id", R"({"id":-2,"result":1})", CodexLine::Kind::Other, nullptr},
      {"no id", R"({"result":1})", CodexLine::Kind::Other, nullptr},
      {"request from the server", R"({"id":2,"method":"x","params":{}})", CodexLine::Kind::Other, nullptr},
      {"notification", R"({"method":"app/list/updated"})", CodexLine::Kind::Other, nullptr},
      {"not an object", "[2]", CodexLine::Kind::Other, nullptr},
      {"not JSON", "starting app server", CodexLine::Kind::Other, nullptr},
      {"duplicate id", R"({"id":2,"id":2,"result":1})", CodexLine::Kind::Other, nullptr},
      {"empty", "", CodexLine::Kind::Other, nullptr},
  };
  for (const auto& c : cases) {
    auto read = read_codex_line(c.line, 2);
    EXPECT_EQ(read.kind, c.kind) << c.name;
    EXPECT_EQ(read.result, c.result) << c.name;
  }
}

TEST(CodexDiscovery, WritesItsThreeLinesExactly) {
  auto lines = codex_request_lines();
  EXPECT_EQ(lines[0], "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"ostrel\","
                      "\"version\":\"0.1.0\"}}}\n");
  EXPECT_EQ(lines[1], "{\"method\":\"initialized\",\"params\":{}}\n");
  EXPECT_EQ(lines[2], "{\"id\":2,\"method\":\"app/installed\",\"params\":{}}\n");
}

TEST(CodexDiscovery, SkipsChatterAndReadsTheInstalledApps) {
  Json chatter = Json::array({Json{{"raw", "booting"}}, fake_codex::line({{"method", "note"}, {"params", {}}}),
                              fake_codex::line({{"id", 9}, {"method", "ask"}}),
                              fake_codex::line({{"id", "1"}, {"result", {}}}), kInitialized});
  Json installed = Json::array({fake_codex::line({{"id", 2.5}, {"result", {}}}),
                                fake_codex::line({{"id", 2}, {"result", {{"apps", {fake_codex::app(kGmailApp, "")}}}}})});
  Server server(answers(chatter, installed));
  auto found = server.discover();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->provider, "ChatGPT");
  EXPECT_EQ(found->connectors[0].status, hosted::Status::Connected);
  EXPECT_EQ(found->connectors[0].apps, std::vector<std::string>{kGmailApp});

  auto lines = codex_request_lines();
  EXPECT_EQ(server.received(), std::vector<std::string>(lines.begin(), lines.end()));
  Json argv = *json::parse_strict(fake_codex::read_text(server.folder.path() / "argv.json"));
  EXPECT_EQ(argv, Json(std::vector<std::string>(std::begin(kAppServerArgs), std::end(kAppServerArgs))));
  // A cleared environment: the sign-in variables that are set, and PATH
  // beginning with the adapter's own folder.
  Json environment = *json::parse_strict(fake_codex::read_text(server.folder.path() / "environment.json"));
  for (const auto& [name, value] : environment.items()) {
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" || name == "TMPDIR" ||
                name == "LANG" || name == "SHELL" || name == "CODEX_HOME" || name == "CLAUDE_CONFIG_DIR" ||
                name == "XDG_CONFIG_HOME")
        << name;
  }
  EXPECT_TRUE(environment["PATH"].get<std::string>().starts_with(fake_codex::program().parent_path().string() + ":"));
}

TEST(CodexDiscovery, AnswersWithoutAppsGiveNoConnectors) {
  for (const Json& installed : {fake_codex::line({{"id", 2}}), fake_codex::line({{"id", 2}, {"result", nullptr}}),
                                fake_codex::line({{"id", 2}, {"result", {{"apps", "none"}}}})}) {
    Server server(answers({kInitialized}, {installed}));
    auto found = server.discover();
    ASSERT_TRUE(found.has_value()) << found.error();
    for (const auto& c : found->connectors) EXPECT_EQ(c.status, hosted::Status::NotConnected) << installed.dump();
  }
  Server bare(answers({kInitialized}, {fake_codex::line({{"id", 2}})}));
  EXPECT_EQ(bare.installed(), Json(nullptr));
}

TEST(CodexDiscovery, ReadsAReplyLineUpToTheCap) {
  Json reply = {{"id", 2}, {"result", {{"apps", Json::array()}}}};
  Server longest(answers({kInitialized}, {{{"json", reply}, {"bytes", 4'000'000}}}));
  EXPECT_EQ(longest.installed(), Json({{"apps", Json::array()}}));
  Server over(answers({kInitialized}, {{{"json", reply}, {"bytes", 4'000'001}}}));
  EXPECT_EQ(over.installed(), std::unexpected(std::string(kCouldNotCheckText)));
}

TEST(CodexDiscovery, RefusedInitializeNeverAsksForApps) {
  Server server(answers({fake_codex::line({{"id", 1}, {"error", {{"code", 1}, {"message", "signed out"}}}})},
                        {fake_codex::line({{"id", 2}, {"result", {}}})}));
  EXPECT_EQ(server.discover(), std::unexpected(std::string(kListingRefusedText)));
  EXPECT_EQ(server.received(), std::vector<std::string>{codex_request_lines()[0]});
}

// Every outcome ends the server's whole process group before the discovery
// returns, the "sleep" it started included.
TEST(CodexDiscovery, EndsTheServersGroupOnEveryOutcome) {
  struct Case {
    const char* name;
    Json installed;  // the steps answering "app/installed"
    const char* end;
    bool cancel;
    std::string_view failure;  // empty: a discovery
  };
  const Case cases[] = {
      {"result", {fake_codex::line({{"id", 2}, {"result", {}}})}, "hang", false, ""},
      {"error reply", {fake_codex::line({{"id", 2}, {"error", {}}})}, "hang", false, kListingRefusedText},
      {"no proper reply", {fake_codex::line({{"id", "2"}, {"result", {}}})}, "hang", false, kSlowListingText},
      {"silence, cancelled", Json::array(), "hang", true, kDiscoveryCancelledText},
      {"output ends", {Json{{"exit", 0}}}, "exit", false, kCouldNotCheckText},
      {"partial last line", {Json{{"text", "{\"id\":2"}}, Json{{"exit", 0}}}, "exit", false, kCouldNotCheckText},
  };
  for (const auto& c : cases) {
    Json scenario = answers({kInitialized}, c.installed);
    scenario["grandchild"] = true;
    scenario["end"] = c.end;
    Server server(scenario);
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([&server] {
        std::this_thread::sleep_for(100ms);
        server.cancel = true;
      });
    }
    DiscoveryLimits limits = quick();
    if (c.cancel) limits.codex_replies = 10s;
    auto started = process::Clock::now();
    auto found = server.discover(limits);
    EXPECT_EQ(found ? "" : found.error(), c.failure) << c.name;
    if (c.cancel) {
      EXPECT_LT(process::Clock::now() - started, 2s) << c.name;
    }
    pid_t group = server.pid();
    ASSERT_GT(group, 0) << c.name;
    EXPECT_FALSE(testing::group_outlives_kill(group)) << c.name;
  }
}

TEST(ConnectorDiscovery, RefusesOtherRuntimesWithoutStartingAnything) {
  for (std::string_view runtime : {"cursor", "Codex", "CLAUDE", "", "local"}) {
    Server server(fake_codex::answering({}));
    EXPECT_EQ(discover_connectors(fake_codex::program(), runtime, server.folder.path(), server.cancel),
              std::unexpected(std::string(kChooseConnectorRuntimeText)))
        << runtime;
    EXPECT_EQ(server.pid(), -1) << runtime;
  }
}

TEST(ConnectorDiscovery, AMissingProgramCannotStart) {
  Server server(fake_codex::answering({}));
  EXPECT_EQ(discover_connectors(server.folder.path() / "no-codex", "codex", server.folder.path(), server.cancel),
            std::unexpected(std::string(kStartFailedText)));
}

// The Claude runtime, played by the scripted runtime: one "/mcp" turn per
// listing, in a session started for discovery.
struct Claude {
  testing::AcpPeer peer;
  std::atomic<bool> cancel{false};

  explicit Claude(const std::vector<Json>& listings, Json scenario = Json::object()) {
    Json turns = Json::array();
    for (const auto& listing : listings) turns.push_back(listing.is_string() ? Json::array({{{"chunk", listing}}, {{"stop", "end_turn"}}}) : listing);
    scenario["turns"] = turns;
    peer.scenario(scenario);
  }

  std::expected<hosted::Discovery, std::string> discover() {
    DiscoveryLimits limits = quick();
    limits.claude_pause = 50ms;
    limits.client = quick_limits();
    return discover_connectors(peer.program("claude"), "claude", peer.dir(), cancel, limits);
  }
  std::vector<Json> prompts() const { return peer.received("session/prompt"); }
};

const char kConnecting[] = "**Connected**\n- `claude.ai Slack`\n**Connecting**\n- `claude.ai Gmail`\n";
const char kConnected[] = "**Connected**\n- `claude.ai Slack`\n- `claude.ai Gmail`\n";

TEST(ClaudeDiscovery, AsksAgainWhileACloudConnectorIsConnecting) {
  SKIP_WITHOUT_PEER();
  Claude claude({kConnecting, kConnected});
  auto found = claude.discover();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->provider, "Claude");
  EXPECT_EQ(found->connectors[0].status, hosted::Status::Connected);
  auto prompts = claude.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  for (const auto& prompt : prompts) {
    EXPECT_EQ(prompt["params"]["prompt"], Json::array({{{"type", "text"}, {"text", "/mcp"}}}));
  }
  EXPECT_EQ(claude.peer.received("session/new").size(), 1u);
}

TEST(ClaudeDiscovery, TheFourthListingStandsEvenWhileConnecting) {
  SKIP_WITHOUT_PEER();
  Claude claude({kConnecting});
  auto found = claude.discover();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->connectors[0].status, hosted::Status::NotConnected);
  EXPECT_EQ(found->connectors[3].status, hosted::Status::Connected);  // Slack
  EXPECT_EQ(claude.prompts().size(), 4u);
}

TEST(ClaudeDiscovery, AFailedTurnOrStartIsTheFailure) {
  SKIP_WITHOUT_PEER();
  Claude failing({kConnecting, Json::array({{{"error", {{"code", -32000}, {"message", "boom"}}}}})});
  auto found = failing.discover();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(failing.prompts().size(), 2u);

  Claude refused({kConnected}, {{"sessionError", true}});
  auto started = refused.discover();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(refused.prompts().size(), 0u);

  Claude cancelled({kConnected});
  cancelled.cancel = true;
  EXPECT_FALSE(cancelled.discover().has_value());
}

}  // namespace
}  // namespace ostrel::runtimes::acp
