// Hosted connectors: the owner's choice, the runtimes' reports, the provider
// settings made from them and the reading of connector tool calls.
#include "runtime-connections/hosted.h"

#include <gtest/gtest.h>

namespace ostrel::runtimes::hosted {
namespace {

using json::Json;

const Service* gmail() { return service("gmail"); }
const Service* slack() { return service("slack"); }

std::vector<std::string> ids_of(const std::vector<const Service*>& list) {
  std::vector<std::string> out;
  for (const Service* s : list) out.emplace_back(s->id);
  return out;
}

std::map<std::string, Status> statuses(const Discovery& d) {
  std::map<std::string, Status> out;
  for (const auto& c : d.connectors) out[std::string(c.service->id)] = c.status;
  return out;
}

Json codex_app(const std::string& id, const std::string& name, Json enabled = true, Json callable = true) {
  Json app = {{"id", id}, {"runtimeName", name}, {"callable", callable}};
  if (!enabled.is_null()) app["enabled"] = enabled;
  return app;
}

TEST(HostedChoice, TakesAtMostSixKnownIdsOnceInTheOwnersOrder) {
  EXPECT_EQ(ids_of(*parse({"gmail", "gmail", "slack"})), (std::vector<std::string>{"gmail", "slack"}));
  EXPECT_EQ(ids_of(*parse({"notion", "gmail"})), (std::vector<std::string>{"notion", "gmail"}));
  EXPECT_TRUE(parse({})->empty());
  EXPECT_EQ(parse(std::vector<std::string>(7, "gmail")), std::unexpected(std::string(kTooManyText)));
  EXPECT_EQ(parse({"Gmail"}), std::unexpected(std::string(kUnsupportedText)));
  EXPECT_EQ(parse({"gmail", "dropbox"}), std::unexpected(std::string(kUnsupportedText)));
  EXPECT_EQ(provider("claude"), "Claude");
  EXPECT_EQ(provider("codex"), "ChatGPT");
  EXPECT_FALSE(provider("cursor"));
}

TEST(HostedChoice, AppIdsHaveOneFixedForm) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"asdk_app_", true},
      {"connector_", true},
      {"connector_abc", true},
      {"connector_" + std::string(70, 'a'), true},
      {"connector_" + std::string(71, 'a'), false},
      {"connector-abc", false},
      {"app_123", false},
      {"connector_ä", false},
      {"connector_a\"b", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_app_id(c.id), c.valid) << c.id;
}

TEST(HostedDiscovery, CodexAppsCountWhenEnabledCallableAndValid) {
  const std::string known = "connector_2128aebfecb84f64a069897515042a44";
  auto d = codex_discovery({{"apps", {codex_app(known, "")}}});
  EXPECT_EQ(d.provider, "ChatGPT");
  ASSERT_EQ(d.connectors.size(), 6u);
  EXPECT_EQ(d.connectors[0].service, gmail());
  EXPECT_EQ(d.connectors[0].status, Status::Connected);
  EXPECT_EQ(d.connectors[0].apps, std::vector<std::string>{known});
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(d.connectors[i].status, Status::NotConnected);

  for (const Json& app : {codex_app(known, "", true, false), codex_app(known, "", nullptr), codex_app(known, "", 1)}) {
    auto none = codex_discovery({{"apps", {app}}});
    for (const auto& c : none.connectors) EXPECT_EQ(c.status, Status::NotConnected) << app.dump();
  }

  auto outlook = codex_discovery({{"apps", {codex_app("connector_x9", "  OUTLOOK email ")}}});
  EXPECT_EQ(statuses(outlook)["outlook"], Status::Connected);
  EXPECT_EQ(outlook.connectors[4].apps, std::vector<std::string>{"connector_x9"});
  auto invalid = codex_discovery({{"apps", {codex_app("connector-x9", "Outlook Email")}}});
  EXPECT_EQ(statuses(invalid)["outlook"], Status::NotConnected);

  for (const Json& result : {Json(nullptr), Json::object(), Json{{"apps", "x"}}, Json{{"apps", {1, "a", nullptr}}}}) {
    auto empty = codex_discovery(result);
    EXPECT_EQ(empty.connectors.size(), 6u);
    for (const auto& c : empty.connectors) EXPECT_EQ(c.status, Status::NotConnected) << result.dump();
  }
}

TEST(HostedDiscovery, ClaudeListingGivesStatesByHeading) {
  struct Case {
    const char* name;
    std::string listing;
    Status gmail;
    bool pending;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"connected", "**Connected**\n- `claude.ai Gmail` ok\n", Status::Connected, false, {"Gmail"}},
      {"disabled", "**Connected**\n- `claude.ai Gmail` (disabled)\n", Status::NotConnected, false, {}},
      {"connecting", "**Connecting**\n- `claude.ai Gmail`\n", Status::NotConnected, true, {"Gmail"}},
      {"needs authentication", "  ** Needs Authentication **\r\n- `claude.ai Gmail`\r\n", Status::NeedsAuth, false,
       {"Gmail"}},
      {"failed", "**Failed**\n- `claude.ai Gmail`", Status::NotConnected, false, {"Gmail"}},
      {"tool-server heading keeps the state", "**Connected**\n**MCP servers**\n- `claude.ai Gmail`\n",
       Status::Connected, false, {"Gmail"}},
      {"other heading clears the state", "**Connected**\n**Elsewhere**\n- `claude.ai Gmail`\n", Status::NotConnected,
       false, {}},
      {"local tool server skipped", "**Connected**\n- `local Gmail`\n- `claude.ai Notion`\n", Status::NotConnected,
       false, {"Notion"}},
      {"backslashes removed", "**Connected**\n- `claude.ai Google\\_Drive`\n- `claude.ai Gma\\il`\n",
       Status::Connected, false, {"Google_Drive", "Gmail"}},
      {"no closing back-tick", "**Connected**\n- `claude.ai Gmail\n", Status::NotConnected, false, {}},
      {"first entry wins", "**Failed**\n- `claude.ai Gmail`\n**Connected**\n- `claude.ai Gmail`\n",
       Status::NotConnected, false, {"Gmail", "Gmail"}},
      {"name too long", "**Connected**\n- `claude.ai " + std::string(81, 'a') + "`\n", Status::NotConnected, false,
       {}},
      {"line 401", "**Connected**\n" + std::string(399, '\n') + "- `claude.ai Gmail`\n", Status::NotConnected, false,
       {}},
      {"line 400", "**Connected**\n" + std::string(398, '\n') + "- `claude.ai Gmail`\n", Status::Connected, false,
       {"Gmail"}},
  };
  for (const auto& c : cases) {
    auto read = claude_discovery(c.listing);
    EXPECT_EQ(read.discovery.provider, "Claude");
    EXPECT_EQ(statuses(read.discovery)["gmail"], c.gmail) << c.name;
    EXPECT_EQ(read.pending, c.pending) << c.name;
    EXPECT_EQ(read.discovery.listed, c.listed) << c.name;
  }
}

TEST(HostedDiscovery, SerialisesIdNameAndStatusOnly) {
  auto d = claude_discovery("**Connected**\n- `claude.ai Microsoft 365`\n").discovery;
  auto j = to_json(d);
  EXPECT_EQ(j["provider"], "Claude");
  ASSERT_EQ(j["connectors"].size(), 6u);
  EXPECT_EQ(j["connectors"][4], (Json{{"id", "outlook"}, {"name", "Outlook"}, {"status", "connected"}}));
  EXPECT_EQ(j.size(), 2u);
}

TEST(HostedSelection, KeepsChosenConnectedServicesAndBlocksTheRest) {
  auto d = claude_discovery("**Connected**\n- `claude.ai Slack`\n- `claude.ai Notion`\n- `claude.ai Jira`\n"
                            "**Needs authentication**\n- `claude.ai Gmail`\n")
               .discovery;
  auto selection = Selection::resolve({gmail(), slack()}, d);
  EXPECT_EQ(selection.ids(), std::vector<std::string>{"slack"});
  EXPECT_EQ(selection.blocked, (std::vector<std::string>{"Notion", "Jira", "Gmail"}));

  auto allowed = selection.claude_allowed();
  ASSERT_EQ(allowed.size(), slack()->claude_read_tools.size());
  EXPECT_EQ(allowed[0], "mcp__claude_ai_Slack__slack_search_public");
  auto denied = selection.claude_denied();
  ASSERT_EQ(denied.size(), 5u + 3u);
  EXPECT_EQ(denied[0], "mcp__claude_ai_Slack__slack_send_message");
  EXPECT_EQ(std::vector<std::string>(denied.end() - 3, denied.end()),
            (std::vector<std::string>{"mcp__claude_ai_Notion__*", "mcp__claude_ai_Jira__*", "mcp__claude_ai_Gmail__*"}));
}

TEST(HostedSelection, ClaudeDeniesGmailWritesThenUnchosenConnectors) {
  auto d = claude_discovery("**Connected**\n- `claude.ai Gmail`\n- `claude.ai Notion`\n- `claude.ai Ünïcode Tool`\n").discovery;
  auto denied = Selection::resolve({gmail()}, d).claude_denied();
  ASSERT_EQ(denied.size(), 27u);
  EXPECT_EQ(denied[0], "mcp__claude_ai_Gmail__send_message");
  EXPECT_EQ(denied[24], "mcp__claude_ai_Gmail__apply_sensitive_thread_label");
  EXPECT_EQ(denied[25], "mcp__claude_ai_Notion__*");
  EXPECT_EQ(denied[26], "mcp__claude_ai__n_code_Tool__*");
}

TEST(HostedSelection, CodexAppsEnableOnlyTheChosenReadTools) {
  const std::string known = "connector_2128aebfecb84f64a069897515042a44";
  auto d = codex_discovery({{"apps", {codex_app("connector_x1", "Gmail")}}});
  auto selection = Selection::resolve({gmail()}, d);
  ASSERT_EQ(selection.apps.size(), 1u);
  EXPECT_EQ(selection.apps[0].second, (std::vector<std::string>{"connector_x1", known}));

  Json tools = Json::object();
  for (auto tool : gmail()->codex_read_tools) tools[std::string(tool)] = {{"approval_mode", "auto"}, {"enabled", true}};
  Json app = {{"default_tools_enabled", false}, {"destructive_enabled", false}, {"enabled", true}, {"tools", tools}};
  Json expected = {{"_default", {{"destructive_enabled", false}, {"enabled", false}}},
                   {"connector_x1", app},
                   {known, app}};
  EXPECT_EQ(selection.codex_apps(), expected);
  EXPECT_EQ(tools.size(), 10u);
  EXPECT_EQ(json::dump(selection.codex_apps()).substr(0, 12), R"({"_default":)");

  // Ids that are not of the app form never become keys.
  Selection forged = selection;
  forged.apps[0].second = {"connector_ok", "bad\"key", "asdk_app_1"};
  auto keys = forged.codex_apps();
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_FALSE(keys.contains("bad\"key"));

  EXPECT_EQ(Selection{}.codex_apps(), (Json{{"_default", {{"destructive_enabled", false}, {"enabled", false}}}}));
}

TEST(HostedCalls, AreClassifiedAndPhrasedByTheirForm) {
  struct Case {
    const char* name;
    Json call;
    std::optional<std::string> service;
    std::string tool;
    bool read;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"claude meta tool name", {{"_meta", {{"claudeCode", {{"toolName", "mcp__claude_ai_Gmail__search_threads"}}}}}},
       "gmail", "search_threads", true, "Searching Gmail via Claude"},
      {"claude title when the tool name is short",
       {{"_meta", {{"claudeCode", {{"toolName", "mcp__claude_a"}}}}}, {"title", "mcp__claude_ai_Gmail__get_thread"}},
       "gmail", "get_thread", true, "Reading Gmail via Claude"},
      {"claude write tool", {{"title", "mcp__claude_ai_Gmail__send_message"}}, "gmail", "send_message", false,
       "Using Gmail via Claude"},
      {"claude get_me on Microsoft 365", {{"title", "mcp__claude_ai_Microsoft_365__get_me"}}, "outlook", "get_me", true,
       "Checking Outlook via Claude"},
      {"claude list tool", {{"title", "mcp__claude_ai_Google_Calendar__list_events"}}, "google_calendar",
       "list_events", true, "Checking Google Calendar via Claude"},
      {"claude suggest", {{"title", "mcp__claude_ai_Google_Calendar__suggest_time"}}, "google_calendar",
       "suggest_time", true, "Checking Google Calendar via Claude"},
      {"claude unknown connector", {{"title", "mcp__claude_ai_Jira__get__issue"}}, std::nullopt, "issue", false,
       std::nullopt},
      {"codex raw input", {{"rawInput", {{"server", "codex_apps"}, {"tool", "gmail.search_emails"}}}}, "gmail",
       "search_emails", true, "Searching Gmail via ChatGPT"},
      {"codex title", {{"title", "mcp.codex_apps.outlook_calendar_get_schedule"}}, "outlook", "get_schedule", true,
       "Checking Outlook via ChatGPT"},
      {"codex profile", {{"title", "mcp.codex_apps.google_drive_get_profile"}}, "google_drive", "get_profile", true,
       "Checking Google Drive via ChatGPT"},
      {"codex fetch", {{"title", "mcp.codex_apps.notion.fetch"}}, "notion", "fetch", true,
       "Reading Notion via ChatGPT"},
      {"codex no separator", {{"rawInput", {{"server", "codex_apps"}, {"tool", "gmailsearch"}}}}, std::nullopt,
       "gmailsearch", false, std::nullopt},
      {"codex write", {{"title", "mcp.codex_apps.slack_send_message"}}, "slack", "send_message", false,
       "Using Slack via ChatGPT"},
  };
  for (const auto& c : cases) {
    auto call = classify(c.call);
    ASSERT_TRUE(call) << c.name;
    EXPECT_EQ(call->service ? std::optional<std::string>(call->service->id) : std::nullopt, c.service) << c.name;
    EXPECT_EQ(call->tool, c.tool) << c.name;
    EXPECT_EQ(call->read, c.read) << c.name;
    EXPECT_EQ(status(c.call), c.line) << c.name;
  }
  for (const Json& other : {Json("mcp__claude_ai_Gmail__x"), Json{{"title", "Read file"}},
                            Json{{"rawInput", {{"server", "other"}, {"tool", "gmail.read_email"}}}},
                            Json{{"_meta", "x"}, {"title", 5}}}) {
    EXPECT_FALSE(classify(other)) << other.dump();
    EXPECT_FALSE(status(other)) << other.dump();
  }
}

}  // namespace
}  // namespace ostrel::runtimes::hosted
