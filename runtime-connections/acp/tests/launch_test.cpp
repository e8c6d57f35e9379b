#include <algorithm>
#include <set>
#include <filesystem>
#include <thread>

#include "runtime-connections/acp/tests/client_support.h"
#include "runtime-connections/cursor.h"
#include "runtime-connections/tests/linked_home.h"
#include "testing/fake_runtimes.h"
#include "testing/process_group.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;
using testing::AcpPeer;

const Approvals kAsk{Approvals::Ask};
const Approvals kProject{Approvals::Project};

std::expected<Client, std::string> launch(const AcpPeer& peer, std::string_view runtime, bool computer_access,
                                          Approvals approvals, ChatMode mode,
                                          const std::vector<Json>& servers = {}) {
  static std::atomic<bool> cancel{false};
  return spawn_with_connectors(peer.program(runtime), runtime, peer.dir(), servers, hosted::Selection{}, cancel,
                               computer_access, /*web=*/false, approvals, mode, quick_limits());
}

std::string env_of(const AcpPeer& peer, const char* name) { return peer.started()["env"].value(name, ""); }

TEST(AcpLaunch, CodexGetsItsSettingsAndTheProtectedMode) {
  SKIP_WITHOUT_PEER();
  struct Case {
    bool computer_access;
    Approvals approvals;
    ChatMode mode;
    const char* sandbox;
    const char* mode_id;
  } cases[] = {
      {false, kProject, ChatMode::Agent, "read-only", "read-only"},
      {true, kProject, ChatMode::Agent, "workspace-write", "agent"},
      {true, kAsk, ChatMode::Agent, "workspace-write", "workspace-write"},
      {true, Approvals{Approvals::ReadOnly}, ChatMode::Agent, "workspace-write", "workspace-write"},
      {true, kProject, ChatMode::Ask, "read-only", "read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sandbox) + " " + c.mode_id);
    AcpPeer peer;
    peer.scenario({{"session", {{"sessionId", "s1"}, {"modes", modes({"read-only", "agent", "workspace-write"})}}}});
    auto client = launch(peer, "codex", c.computer_access, c.approvals, c.mode);
    ASSERT_TRUE(client) << client.error();
    bool write = std::string(c.sandbox) == "workspace-write";
    EXPECT_EQ(client->workspace_write, write);
    EXPECT_EQ(client->approvals, write ? c.approvals : kAsk);
    std::string features = std::string(R"({"apps":false,"browser_use":false,"code_mode_host":false,)") +
                           R"("computer_use":false,"image_generation":false,"multi_agent":false,)" +
                           R"("multi_agent_v2":false,"plugins":false,"shell_tool":)" + (write ? "true" : "false") +
                           R"(,"skill_search":false,"skip_host_skill_discovery":true,"tool_suggest":false,)" +
                           R"("unified_exec":)" + (write ? "true" : "false") + R"(,"view_image":false})";
    EXPECT_EQ(env_of(peer, "CODEX_CONFIG"), R"({"approval_policy":"on-request","features":)" + features +
                                                R"(,"mcp_servers":{},"sandbox_mode":")" + c.sandbox +
                                                R"(","web_search":"disabled"})");
    auto set = peer.received("session/set_mode");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]["params"], (Json{{"modeId", c.mode_id}, {"sessionId", "s1"}}));
  }
}

TEST(AcpLaunch, WritesTheProtocolMessagesInOrderWithAClearedEnvironment) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  peer.scenario({{"images", true}, {"steering", true}});
  auto client = launch(peer, "other", true, kAsk, ChatMode::Agent);
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(client->images);
  EXPECT_TRUE(client->steering);
  EXPECT_EQ(client->session_id, "peer-session");
  auto received = peer.received();
  ASSERT_EQ(received.size(), 2u);  // another runtime needs no mode
  EXPECT_EQ(json::dump(received[0]),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{},)"
            R"("clientInfo":{"name":"ostrel","version":"0.1.0"},"protocolVersion":1}})");
  EXPECT_EQ(received[1]["id"], 2);
  EXPECT_EQ(received[1]["params"], (Json{{"cwd", peer.dir().native()}, {"mcpServers", Json::array()}}));
  Json env = peer.started()["env"];
  EXPECT_FALSE(env.contains("CODEX_CONFIG"));
  for (const auto& [name, value] : env.items()) {
    static const std::set<std::string> kAllowed = {"HOME",    "USER",       "LOGNAME",           "TMPDIR",
                                                   "LANG",    "SHELL",      "CODEX_HOME",        "CLAUDE_CONFIG_DIR",
                                                   "XDG_CONFIG_HOME", "PATH", "ACP_PEER_DIR",
                                                   "PWD"};  // the last two from the launcher
    EXPECT_TRUE(kAllowed.contains(name)) << name;
  }
}

// A runtime's shell finds its programs through this PATH: an empty or
// relative entry, or a folder inside the working folder (a repository's
// bin/, also the program's own folder when it lies there, or a link that
// leads there), would let a repository's `cat` run in place of the
// system's.
TEST(AcpLaunch, TheRuntimesPathHoldsOnlyAbsoluteFoldersOutsideTheWorkingFolder) {
  SKIP_WITHOUT_PEER();
  namespace fs = std::filesystem;
  testing::TempFolder outside("runtime-path");
  std::error_code error;
  std::vector<std::string> runtimes = {"other"};
  if (std::getenv("HOME")) runtimes.push_back("cursor");
  for (const auto& runtime : runtimes) {
    SCOPED_TRACE(runtime);
    AcpPeer peer;
    peer.scenario({{"authMethods", {{{"id", "cursor_login"}, {"name", "Log in"}}}},
                   {"session", {{"sessionId", "c1"}, {"modes", modes({"agent", "ask"})}}}});
    fs::path real_work = fs::canonical(peer.dir());
    fs::create_directories(peer.dir() / "tools");
    fs::path link = outside.path() / ("into-work-" + runtime);
    fs::create_symlink(peer.dir(), link);
    std::string owner = "./bin::bin:" + (peer.dir() / "tools").native() + ":" +
                        (peer.dir() / "sub/../tools").native() + ":" + (link / "tools").native() + ":" +
                        peer.dir().native() + ":" + outside.path().native() + ":/usr/bin:";
    testing::ScopedVariable path("PATH", owner);
    {
      auto client = launch(peer, runtime, true, kProject, ChatMode::Agent);
      ASSERT_TRUE(client) << client.error();
    }
    std::string given = env_of(peer, "PATH");
    ASSERT_FALSE(given.empty());
    std::vector<std::string> entries;
    for (std::size_t at = 0; at <= given.size();) {
      auto colon = std::min(given.find(':', at), given.size());
      entries.push_back(given.substr(at, colon - at));
      at = colon + 1;
    }
    for (const auto& entry : entries) {
      EXPECT_TRUE(entry.starts_with("/")) << given;
      fs::path real = fs::weakly_canonical(entry, error);
      auto [end, rest] = std::mismatch(real_work.begin(), real_work.end(), real.begin(), real.end());
      EXPECT_NE(end, real_work.end()) << entry << " in " << given;
    }
    EXPECT_NE(std::find(entries.begin(), entries.end(), outside.path().native()), entries.end()) << given;
    EXPECT_NE(std::find(entries.begin(), entries.end(), "/usr/bin"), entries.end()) << given;
  }
}

TEST(AcpLaunch, ClaudeGetsItsOptionsAndPlanMode) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  peer.scenario({{"session", {{"sessionId", "s1"}, {"modes", modes({"default", "plan", "acceptEdits"})}}}});
  std::vector<Json> servers = {
      {{"name", "ostrel_data"}, {"command", "/bin/node"}, {"args", {"a"}},
       {"env", {{{"name", "TOKEN"}, {"value", "x"}}, {{"name", "TOKEN"}, {"value", "y"}}}}},
      {{"name", "linear"}, {"command", "/bin/linear"}, {"args", Json::array()}, {"env", Json::array()}},
  };
  auto client = launch(peer, "claude", true, kProject, ChatMode::Plan, servers);
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(client->plan);
  Json options = peer.received("session/new").at(0)["params"]["_meta"]["claudeCode"]["options"];
  EXPECT_EQ(json::dump(options),
            R"({"disallowedTools":["ExitPlanMode"],"extraArgs":{"disable-slash-commands":null},)"
            R"("mcpServers":{"linear":{"args":[],"command":"/bin/linear","env":{}},)"
            R"("ostrel_data":{"args":["a"],"command":"/bin/node","env":{"TOKEN":"y"}}},)"
            R"("persistSession":false,"plugins":[],"settingSources":[],"settings":{"disableAllHooks":true},)"
            R"("strictMcpConfig":true,"tools":[]})");
  EXPECT_EQ(peer.received("session/set_mode").at(0)["params"]["modeId"], "plan");
}

TEST(AcpLaunch, ClaudeOptionsFollowTheSwitches) {
  // A server without a text name is left out; without servers every tool server is denied.
  Json plain = claude_options({{{"name", 3}, {"command", "x"}}}, true, false, {}, false, ChatMode::Agent);
  EXPECT_EQ(plain["mcpServers"], Json::object());
  EXPECT_EQ(plain["disallowedTools"], Json::array());
  EXPECT_FALSE(plain.contains("tools"));
  Json none = claude_options({}, false, true, {}, false, ChatMode::Agent);
  EXPECT_EQ(none["disallowedTools"], Json::array({"mcp__*"}));
  EXPECT_EQ(none["tools"], Json::array({"WebSearch", "WebFetch"}));
  Json discovery = claude_options({}, false, true, {}, true, ChatMode::Ask);
  EXPECT_EQ(discovery["extraArgs"], Json::object());
  EXPECT_EQ(discovery["strictMcpConfig"], false);
  EXPECT_EQ(discovery["disallowedTools"], Json::array({"mcp__*"}));
  EXPECT_EQ(discovery["tools"], Json::array());
}

TEST(AcpLaunch, ClaudeWithACapitalIsAnotherRuntime) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  peer.scenario(Json::object());
  auto client = launch(peer, "Claude", true, kProject, ChatMode::Plan);
  ASSERT_TRUE(client) << client.error();
  EXPECT_FALSE(client->plan);
  EXPECT_FALSE(peer.received("session/new").at(0)["params"].contains("_meta"));
  EXPECT_TRUE(peer.received("session/set_mode").empty());
}

TEST(AcpLaunch, CodexPlanModeIsItsCollaborationSetting) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  Json collaboration = {{"id", "collab"}, {"category", "collaboration_mode"}, {"type", "select"},
                        {"currentValue", "default"},
                        {"options", {{{"value", "default"}, {"name", "Default"}}, {{"value", "plan"}, {"name", "Plan"}}}}};
  peer.scenario({{"session", {{"sessionId", "s1"}, {"modes", modes({"read-only"})},
                              {"configOptions", {collaboration}}}}});
  auto client = launch(peer, "codex", true, kProject, ChatMode::Plan);
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(client->plan);
  EXPECT_EQ(peer.received("session/set_config_option").at(0)["params"],
            (Json{{"configId", "collab"}, {"sessionId", "s1"}, {"value", "plan"}}));
}

TEST(AcpLaunch, CursorRunsConfinedInItsOwnSessionFolder) {
  SKIP_WITHOUT_PEER();
  if (!std::getenv("HOME")) GTEST_SKIP() << "no home folder";
  struct Case {
    ChatMode mode;
    const char* mode_id;
  } cases[] = {{ChatMode::Build, "ask"}, {ChatMode::Inbox, "agent"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode_id);
    AcpPeer peer;
    peer.scenario({{"authMethods", {{{"id", "cursor_login"}, {"name", "Log in"}}}},
                   {"session", {{"sessionId", "c1"}, {"modes", modes({"agent", "ask"})}}}});
    std::filesystem::path folder;
    {
      auto client = launch(peer, "cursor", true, kProject, c.mode);
      ASSERT_TRUE(client) << client.error();
      EXPECT_FALSE(client->workspace_write);
      Json started = peer.started();
      folder = started["cwd"].get<std::string>();
      EXPECT_TRUE(std::filesystem::is_directory(folder));
      EXPECT_EQ(started["argv"], Json::array({"acp"}));
      EXPECT_TRUE(started["env"].value("PATH", "").starts_with("/usr/bin:"));
      EXPECT_EQ(started["env"].value("CURSOR_CONFIG_DIR", ""), (folder / ".cursor").native());
      EXPECT_EQ(started["env"].value("NO_OPEN_BROWSER", ""), "1");
      EXPECT_EQ(peer.received("authenticate").size(), 1u);
      EXPECT_EQ(peer.received("session/set_mode").at(0)["params"]["modeId"], c.mode_id);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

TEST(AcpLaunch, CursorStartsWithLinkedConfigurationAndSaysWhenItsSandboxCannot) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  peer.scenario({{"authMethods", {{{"id", "cursor_login"}, {"name", "Log in"}}}},
                 {"session", {{"sessionId", "c1"}, {"modes", modes({"agent", "ask"})}}}});
  {
    cursor::LinkedHome linked;
    testing::ScopedVariable home("HOME", linked.home.native());
    auto client = launch(peer, "cursor", true, kProject, ChatMode::Agent);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(peer.received("session/set_mode").at(0)["params"]["modeId"], "agent");
  }
  AcpPeer unstarted;
  testing::TempFolder folder("cursor-home");
  std::filesystem::create_directory_symlink("/usr", folder.path() / ".claude");
  testing::ScopedVariable home("HOME", folder.path().native());
  auto client = launch(unstarted, "cursor", true, kProject, ChatMode::Agent);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), std::string(cursor::kSandboxFailedText) + "execvp /bin/true: No such file or directory");
  EXPECT_TRUE(unstarted.received().empty());
}

TEST(AcpLaunch, RefusesWhatItCannotUse) {
  SKIP_WITHOUT_PEER();
  struct Case {
    const char* name;
    std::string runtime;
    Json scenario;
    std::string_view error;
  } cases[] = {
      {"version 2", "other", {{"protocolVersion", 2}}, kNeedsUpdateText},
      {"numeric session id", "other", {{"session", {{"sessionId", 7}}}}, kNoConversationText},
      {"empty session id", "other", {{"session", {{"sessionId", ""}}}}, kNoConversationText},
      {"session refused", "codex", {{"sessionError", true}}, kSignInText},
      {"cursor session refused", "cursor", {{"sessionError", true}}, kCursorSignInText},
      {"mode not offered", "codex", {{"session", {{"sessionId", "s"}, {"modes", modes({"agent"})}}}},
       kNoProtectedModeText},
      {"no modes at all", "claude", {{"session", {{"sessionId", "s"}}}}, kNoProtectedModeText},
      {"mode refused", "codex", {{"setMode", "error"}, {"session", {{"sessionId", "s"}, {"modes", modes({"read-only"})}}}},
       kSignInText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcpPeer peer;
    peer.scenario(c.scenario);
    auto client = launch(peer, c.runtime, false, kAsk, c.runtime == "claude" ? ChatMode::Plan : ChatMode::Agent);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), c.error);
  }
}

TEST(AcpLaunch, DroppingTheClientEndsEverythingTheRuntimeStarted) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  peer.scenario({{"grandchild", true}});
  pid_t group = 0;
  {
    auto client = launch(peer, "other", false, kAsk, ChatMode::Agent);
    ASSERT_TRUE(client) << client.error();
    group = client->channel.pid();
    ASSERT_TRUE(peer.grandchild());
    EXPECT_FALSE(testing::FakeRuntimes::ended(*peer.grandchild()));
  }
  EXPECT_FALSE(testing::group_outlives_kill(group));
  EXPECT_TRUE(testing::FakeRuntimes::ended(*peer.grandchild()));
}

TEST(AcpLaunch, BadFramingFromTheRuntimeEndsTheLaunch) {
  SKIP_WITHOUT_PEER();
  struct Case {
    const char* name;
    std::string bytes;
    bool hang;
    std::string_view error;
  } cases[] = {
      {"nothing, then the end", "", false, kDisconnectedText},
      {"a blank line", "\n", false, kUnreadableText},
      {"no line feed at the end", R"({"id":1,"result":{"protocolVersion":1}})", false, kUnreadableText},
      {"not JSON", "{oops\n", true, kUnreadableText},
      {"an error answer", R"({"id":1,"error":{"code":-32603,"message":"detail"}})" "\n", true, kSignInText},
      {"an answer without result", R"({"id":1,"jsonrpc":"2.0"})" "\n", true, kUnreadableText},
      {"version written as a fraction", R"({"id":1,"result":{"protocolVersion":1.0}})" "\n", true,
       kNeedsUpdateText},
      {"a text id", R"({"id":"1","result":{"protocolVersion":1}})" "\n", true, kTimedOutText},
      {"the right answer, then the end", R"({"id":1,"result":{"protocolVersion":1}})" "\n", false,
       kDisconnectedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcpPeer peer;
    peer.raw(c.bytes, c.hang);
    ClientLimits limits = quick_limits();
    limits.request = 1s;
    std::atomic<bool> cancel{false};
    auto client = spawn_with_tools(peer.raw_program(), "other", peer.dir(), {}, cancel, false, false, limits);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), c.error);
  }
}

TEST(AcpLaunch, ACancelledLaunchStopsAtItsFirstWait) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  peer.raw("", true);
  std::atomic<bool> cancel{true};
  auto started = process::Clock::now();
  auto client = spawn_with_tools(peer.raw_program(), "other", peer.dir(), {}, cancel, false, false, quick_limits());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), kCancelledText);
  EXPECT_LT(process::Clock::now() - started, 2s);
}

}  // namespace
}  // namespace ostrel::runtimes::acp
