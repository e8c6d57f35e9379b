#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime-connections/acp/tool_calls.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;

Json claude_call(const std::string& tool_name, Json input = Json::object()) {
  return {{"_meta", {{"claudeCode", {{"toolName", tool_name}}}}}, {"rawInput", std::move(input)}};
}

Json server_call(const std::string& server, const std::string& tool, Json arguments = Json::object()) {
  return {{"title", "mcp." + server + "." + tool},
          {"rawInput", {{"server", server}, {"tool", tool}, {"arguments", std::move(arguments)}}}};
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ToolCalls, BridgeToolRecognisesBothForms) {
  struct Case {
    const char* name;
    Json call;
    std::string server;
    std::optional<std::string> tool;
  };
  Json mismatched_title = server_call("ostrel_data", "log_event");
  mismatched_title["title"] = "mcp.ostrel_data.get_events";
  Json array_arguments = server_call("ostrel_data", "log_event");
  array_arguments["rawInput"]["arguments"] = Json::array();
  Json odd_meta_falls_through = server_call("linear", "list_issues");
  odd_meta_falls_through["_meta"] = {{"claudeCode", {{"toolName", 7}}}};
  Json bad_meta_blocks = server_call("linear", "list_issues");
  bad_meta_blocks["_meta"] = {{"claudeCode", {{"toolName", "Bash"}}}};
  const Case cases[] = {
      {"claude form", claude_call("mcp__ostrel_data__get_events"), "ostrel_data", "get_events"},
      {"claude form, other server", claude_call("mcp__ostrel_data__get_events"), "linear", std::nullopt},
      {"claude tool with separator", claude_call("mcp__ostrel_data__a__b"), "ostrel_data", std::nullopt},
      {"claude empty tool", claude_call("mcp__ostrel_data__"), "ostrel_data", std::nullopt},
      {"claude input not an object", claude_call("mcp__ostrel_data__get_events", "x"), "ostrel_data", std::nullopt},
      {"claude name in another case", claude_call("mcp__Ostrel_data__get_events"), "ostrel_data", std::nullopt},
      {"raw input form", server_call("ostrel_data", "log_event"), "ostrel_data", "log_event"},
      {"raw input, other title", mismatched_title, "ostrel_data", std::nullopt},
      {"raw input, arguments not an object", array_arguments, "ostrel_data", std::nullopt},
      {"raw input, empty tool", server_call("ostrel_data", ""), "ostrel_data", std::nullopt},
      {"raw input, other server", server_call("ostrel_browser", "browser_open"), "ostrel_data", std::nullopt},
      {"tool name of another type", odd_meta_falls_through, "linear", "list_issues"},
      {"tool name of another form", bad_meta_blocks, "linear", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_tool(c.call, c.server), c.tool) << c.name;

  EXPECT_TRUE(ostrel_bridge_tool(server_call("ostrel_browser", "browser_open")));
  EXPECT_TRUE(ostrel_bridge_tool(claude_call("mcp__linear__list_issues")));
  EXPECT_FALSE(ostrel_bridge_tool(server_call("github", "get_issue")));
}

TEST(ToolCalls, NativeTestsAllowOnlyTheirDataTools) {
  struct Case {
    std::string tool;
    bool calendar, gmail, record, trusted, message;
  };
  const Case cases[] = {
      {"get_events", true, false, true, false, false},
      {"log_event", true, false, false, true, false},
      {"update_event", true, false, false, true, false},
      {"search_gmail", false, true, true, false, false},
      {"read_gmail_message", false, true, false, false, false},
      {"read_gmail_attachment", false, true, false, false, false},
      {"list_gmail_accounts", false, true, true, false, false},
      {"local_last_contact", false, false, false, false, true},
      {"local_search_messages", false, false, false, false, true},
      {"local_get_artifact", false, false, true, false, false},
      {"local_list_invitations", false, false, true, false, false},
      {"local_send_invitation", false, false, false, false, false},
      {"local_get_secret", false, false, false, false, false},
      {"list_anything", false, false, true, false, false},
      {"get_", false, false, true, false, false},
      {"update_contact_note", false, false, false, true, false},
      {"delete_event", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    for (const auto& call : {server_call("ostrel_data", c.tool), claude_call("mcp__ostrel_data__" + c.tool)}) {
      EXPECT_EQ(native_calendar_permission(call), c.calendar) << c.tool;
      EXPECT_EQ(native_gmail_read_permission(call), c.gmail) << c.tool;
      EXPECT_EQ(native_record_read_permission(call), c.record) << c.tool;
      EXPECT_EQ(native_trusted_edit_permission(call), c.trusted) << c.tool;
      EXPECT_EQ(native_local_message_permission(call), c.message) << c.tool;
    }
    // The same name on another server, or only in the title, is not a data tool.
    for (const auto& call : {server_call("linear", c.tool), Json{{"title", c.tool}}}) {
      EXPECT_FALSE(native_calendar_permission(call) || native_gmail_read_permission(call) ||
                   native_record_read_permission(call) || native_trusted_edit_permission(call) ||
                   native_local_message_permission(call))
          << c.tool;
    }
  }
}

TEST(ToolCalls, HostedCallsAreAllowedOnlyForTheSessionsOwnReadConnectors) {
  auto gmail = hosted::service("gmail");
  auto calendar = hosted::service("google_calendar");
  ASSERT_NE(gmail, nullptr);
  ASSERT_NE(calendar, nullptr);
  hosted::Selection with_gmail;
  with_gmail.services = {gmail};
  hosted::Selection with_calendar;
  with_calendar.services = {calendar};
  struct Case {
    const char* name;
    std::string runtime;
    const hosted::Selection* selection;
    hosted::HostedCall call;
    bool allowed;
  };
  const Case cases[] = {
      {"claude read in force", "claude", &with_gmail, {"search_threads", "Claude", gmail, true}, true},
      {"codex read in force", "codex", &with_gmail, {"search_emails", "ChatGPT", gmail, true}, true},
      {"connector not chosen", "claude", &with_calendar, {"search_threads", "Claude", gmail, true}, false},
      {"write tool", "claude", &with_gmail, {"send_message", "Claude", gmail, false}, false},
      {"other provider's form", "codex", &with_gmail, {"search_threads", "Claude", gmail, true}, false},
      {"other runtime", "cursor", &with_gmail, {"search_threads", "Claude", gmail, true}, false},
      {"unknown connector", "claude", &with_gmail, {"get_issue", "Claude", nullptr, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hosted_allows(c.runtime, *c.selection, c.call), c.allowed) << c.name;
}

TEST(ToolCalls, PermissionDetailsLayTheRequestOverTheRecordedCall) {
  ToolCalls calls;
  calls["t1"] = {{"toolCallId", "t1"}, {"title", "ls -la"}, {"kind", "execute"}, {"rawInput", {{"command", "ls"}}}};
  struct Case {
    const char* name;
    std::string runtime;
    Json params;
    Json details;
  };
  const Case cases[] = {
      {"null members keep the record",
       "claude",
       {{"toolCall", {{"toolCallId", "t1"}, {"title", nullptr}, {"rawInput", {{"command", "ls -la"}}}}}},
       {{"toolCallId", "t1"}, {"title", "ls -la"}, {"kind", "execute"}, {"rawInput", {{"command", "ls -la"}}}}},
      {"unknown call",
       "claude",
       {{"toolCall", {{"toolCallId", "t2"}, {"kind", "read"}, {"title", nullptr}}}},
       {{"toolCallId", "t2"}, {"kind", "read"}}},
      {"id not a text", "claude", {{"toolCall", {{"toolCallId", 1}}}}, {{"toolCallId", 1}}},
      {"no tool call", "claude", Json::object(), Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_details(c.runtime, c.params, calls), c.details) << c.name;
}

TEST(ToolCalls, StatusNamesTheActivity) {
  struct Case {
    const char* name;
    Json call;
    std::string status;
  };
  const std::string forty(40, 'a');
  const Case cases[] = {
      {"claude file read", {{"_meta", {{"claudeCode", {{"toolName", "Read"}}}}}, {"title", "Read x"}}, "Reading files"},
      {"title of a data tool", {{"title", "mcp__ostrel_data__get_pending_replies"}}, "Checking replies you owe"},
      {"dotted title", {{"title", "mcp.ostrel_data.log_event"}}, "Adding to your calendar"},
      {"repeated prefix", {{"title", "mcp__ostrel_data__mcp__ostrel_data__get_events"}}, "Reading your calendar"},
      {"last contact with a padded person",
       server_call("ostrel_data", "local_last_contact", {{"person", "  Ana Lima  "}}),
       "Checking when you last messaged Ana Lima"},
      {"last contact without arguments object",
       {{"title", "local_last_contact"}, {"rawInput", {{"handle", "@ana"}}}},
       "Checking when you last messaged @ana"},
      {"last contact with a blank person",
       server_call("ostrel_data", "local_last_contact", {{"person_or_handle", " "}, {"name", "Ana"}}),
       "Checking your message history"},
      {"person of 41 characters",
       server_call("ostrel_data", "local_last_contact", {{"person", forty + "b"}}),
       "Checking when you last messaged " + forty + "…"},
      {"person of 40 characters",
       server_call("ostrel_data", "local_last_contact", {{"person", forty}}),
       "Checking when you last messaged " + forty},
      {"person of 41 two-byte characters",
       server_call("ostrel_data", "local_last_contact", {{"person", repeat("é", 41)}}),
       "Checking when you last messaged " + repeat("é", 40) + "…"},
      {"browser tool", server_call("ostrel_browser", "browser_click"), "Using the browser"},
      {"linear title", {{"title", "mcp.linear.save_issue"}}, "Checking Linear"},
      {"other records", server_call("ostrel_data", "get_goals"), "Reading your Ostrel records"},
      {"run prefixes removed", {{"kind", "execute"}, {"title", "Run Run cargo test"}}, "Running cargo test"},
      {"long command", {{"kind", "execute"}, {"title", "Run " + forty + "bc"}}, "Running " + forty + "…"},
      {"execute without title", {{"kind", "execute"}}, "Running a command"},
      {"execute with only the prefix", {{"kind", "execute"}, {"title", "Run "}}, "Running a command"},
      {"read kind", {{"kind", "read"}, {"title", "cat notes"}}, "Reading files"},
      {"move kind", {{"kind", "move"}, {"title", "mv a b"}}, "Editing files"},
      {"search kind", {{"kind", "search"}, {"title", "find"}}, "Searching"},
      {"fetch kind", {{"kind", "fetch"}, {"title", "curl"}}, "Searching the web"},
      {"think kind", {{"kind", "think"}}, "Working"},
      {"hosted call before the table",
       {{"title", "mcp__claude_ai_Google_Calendar__list_events"}, {"rawInput", {{"tool", "get_events"}}}},
       "Checking Google Calendar via Claude"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_status(c.call), c.status) << c.name;
}

}  // namespace
}  // namespace ostrel::runtimes::acp
