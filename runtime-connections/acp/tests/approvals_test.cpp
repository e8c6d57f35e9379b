#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime-connections/acp/approvals.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;

constexpr const char* kHome = "/Users/owner";
constexpr const char* kProject = "/Users/owner/project";

TEST(Approvals, ParsesOnlyTheExactSettings) {
  EXPECT_EQ(Approvals::parse(std::nullopt), Approvals{Approvals::Ask});
  EXPECT_EQ(Approvals::parse("ask"), Approvals{Approvals::Ask});
  EXPECT_EQ(Approvals::parse("read_only"), Approvals{Approvals::ReadOnly});
  EXPECT_EQ(Approvals::parse("project"), Approvals{Approvals::Project});
  for (const char* text : {"Ask", "read-only", "", " project", "project "}) {
    auto parsed = Approvals::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "Choose a supported approval setting") << text;
  }
  for (auto value : {Approvals::Ask, Approvals::ReadOnly, Approvals::Project})
    EXPECT_EQ(Approvals::parse(std::string(Approvals{value}.text())), Approvals{value});
}

TEST(Approvals, TrustedEditToolsAreAddsAndChangesOfTheOwnersRecords) {
  struct Case {
    std::string name;
    bool trusted;
  };
  const Case cases[] = {
      {"log_event", true},
      {"update_contact_note", true},
      {"attach_photo2", true},
      {"update_email", false},       // a refused word
      {"create_invitation", false},  // "invit"
      {"set_visibility", false},
      {"add_bulk_notes", false},
      {"local_log_event", false},
      {"log_Event", false},
      {"delete_event", false},  // no allowed prefix
      {"get_events", false},
      {"log-event", false},
      {"", false},
      {"log_" + std::string(76, 'a'), true},  // 80 characters
      {"log_" + std::string(77, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_edit_tool(c.name), c.trusted) << c.name;
}

TEST(Approvals, ToolServerCallsAreReviewedByTheProgram) {
  struct Case {
    const char* name;
    Json call;
    bool reviewed;
  };
  const Case cases[] = {
      {"mcp title in any case", {{"title", "MCP.ostrel_data.get_events"}}, true},
      {"claude tool name", {{"_meta", {{"claudeCode", {{"toolName", "mcp__x"}}}}}}, true},
      {"claude tool name too short", {{"_meta", {{"claudeCode", {{"toolName", "mcp_"}}}}}}, false},
      {"claude server", {{"_meta", {{"claudeCode", {{"mcpServer", nullptr}}}}}}, true},
      {"raw input server", {{"rawInput", {{"server", "anything"}}}}, true},
      {"server name inside the title", {{"title", "Call Linear issues"}}, true},
      {"shell command", {{"title", "ls -la"}, {"kind", "execute"}, {"rawInput", {{"command", "ls -la"}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(native_reviewed(c.call), c.reviewed) << c.name;
}

TEST(Approvals, OwnerMayGrantStandingPermissionsOnlyThroughSessionOptions) {
  const Json shell = {{"kind", "execute"}, {"rawInput", {{"command", "make"}}}};
  const Json server = {{"title", "mcp.ostrel_data.get_events"}};
  auto option = [](const char* id, const char* kind) { return Json{{"optionId", id}, {"kind", kind}}; };
  struct Case {
    const char* name;
    Json options;
    Json call;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"session allow for a shell command",
       Json::array({option("a", "allow_once"), option("allow_for_session", "allow_always"),
                    option("always", "allow_always")}),
       shell,
       {"a", "allow_for_session"}},
      {"no standing permission for a tool server",
       Json::array({option("a", "allow_once"), option("allow_for_session", "allow_always"),
                    option("always", "allow_always")}),
       server,
       {"a"}},
      {"the other session allows",
       Json::array({option("allow_permissions_session", "allow_always"), option("allow-with-updates", "allow_always"),
                    option("Allow_for_session", "allow_always")}),
       shell,
       {"allow_permissions_session", "allow-with-updates"}},
      {"rejections",
       Json::array({option("r", "reject_once"), option("never", "reject_always"),
                    option("apply_network_policy_amendment-deny", "reject_always")}),
       shell,
       {"r", "never"}},
      {"reject always for a tool server", Json::array({option("never", "reject_always")}), server, {}},
      {"missing or odd fields",
       Json::array({option("", "allow_once"), Json{{"kind", "allow_once"}}, Json{{"optionId", "x"}},
                    option("x", "allow_sometimes"), Json{{"optionId", 3}, {"kind", "allow_once"}}, Json("a")}),
       shell,
       {}},
      {"not a list", Json{{"optionId", "a"}, {"kind", "allow_once"}}, shell, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& o : reviewable_options(c.options, c.call)) kept.push_back(o.at("optionId").get<std::string>());
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  // The kept options are whole copies.
  auto extra = Json::array({Json{{"optionId", "a"}, {"kind", "allow_once"}, {"name", "Allow"}}});
  EXPECT_EQ(reviewable_options(extra, shell).at(0), extra.at(0));
}

TEST(Approvals, ReadOnlyRequestsReadOutsideSecrets) {
  auto read = [](Json input) { return Json{{"kind", "read"}, {"title", "Read"}, {"rawInput", std::move(input)}}; };
  auto search = [](Json input) { return Json{{"kind", "search"}, {"title", "Grep"}, {"rawInput", std::move(input)}}; };
  auto execute = [](Json input) { return Json{{"kind", "execute"}, {"title", "ls"}, {"rawInput", std::move(input)}}; };
  struct Case {
    const char* name;
    Json call;
    bool read_only;
  };
  const Case cases[] = {
      {"file in the project", read({{"file_path", "/Users/owner/project/src/main.rs"}}), true},
      {"relative file", read({{"file_path", "src/main.rs"}, {"offset", 10}, {"limit", 20}}), true},
      {"file in ssh", read({{"file_path", "/Users/owner/.ssh/id_ed25519"}}), false},
      {"env file", read({{"file_path", ".env.production"}}), false},
      {"climbing to etc", read({{"file_path", "../../../../etc/passwd"}}), false},
      {"home folder search", search({{"path", "/Users/owner"}}), false},
      {"search above home", search({{"path", "/Users"}, {"pattern", "x"}}), false},
      {"project search with extension pattern", search({{"path", kProject}, {"pattern", "*.rs"}}), true},
      {"search of the working folder", search({{"pattern", "TODO"}, {"-n", true}, {"output_mode", "content"}}), true},
      {"shallow folder search", search({{"path", "/tmp/x"}}), false},
      {"file read next to home", read({{"file_path", "/Users/owner/notes.txt"}}), true},
      {"pattern with parent", search({{"path", kProject}, {"pattern", "../*"}}), false},
      {"pattern at secrets", search({{"path", kProject}, {"pattern", "**/*.pem"}}), false},
      {"file filter at secrets", search({{"path", kProject}, {"pattern", "KEY"}, {"glob", ".env*"}}), false},
      {"file filter climbing", search({{"path", kProject}, {"pattern", "KEY"}, {"glob", "../**"}}), false},
      {"path not a text", search({{"path", Json::array({"/etc"})}}), false},
      {"extra member", read({{"file_path", "src/main.rs"}, {"encoding", "utf8"}}), false},
      {"no members", read(Json::object()), false},
      {"read with a command", read({{"command", "cat x"}, {"file_path", "x"}}), false},
      {"input not an object", read("src/main.rs"), false},
      {"inspection command", execute({{"command", "ls -la"}, {"description", "List files"}}), true},
      {"writing command", execute({{"command", "rm -rf build"}, {"description", "Clean"}}), false},
      {"command with an extra member", execute({{"command", "ls"}, {"env", {{"A", "1"}}}}), false},
      {"command not a text", execute({{"command", Json::array({"ls"})}}), false},
      {"command in its own folder", execute({{"command", "cat config"}, {"cwd", "/Users/owner/.ssh"}}), false},
      {"command in its own project folder", execute({{"command", "ls src"}, {"cwd", "/Users/owner/project"}}), true},
      {"command in a relative folder", execute({{"command", "ls"}, {"cwd", "src"}}), false},
      {"tool server call", Json{{"kind", "read"}, {"title", "mcp.ostrel_data.get_events"},
                                {"rawInput", {{"file_path", "x"}}}}, false},
      {"other kind", Json{{"kind", "edit"}, {"rawInput", {{"file_path", "x"}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_only_request(c.call, kProject, kHome), c.read_only) << c.name;
}

}  // namespace
}  // namespace ostrel::runtimes::acp
