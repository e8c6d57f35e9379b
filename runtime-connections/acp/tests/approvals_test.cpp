#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/acp/tests/secret_home.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;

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

TEST(Approvals, ReadOnlyRequestsReadInsideTheWorkingFolder) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::string project = fixture.project().native();
  fixture.link("notes.txt", "../../.ssh/id_rsa");
  fixture.link("docs", "../..");
  auto read = [](Json input) { return Json{{"kind", "read"}, {"title", "Read"}, {"rawInput", std::move(input)}}; };
  auto search = [](Json input) { return Json{{"kind", "search"}, {"title", "Grep"}, {"rawInput", std::move(input)}}; };
  auto execute = [](Json input) { return Json{{"kind", "execute"}, {"title", "ls"}, {"rawInput", std::move(input)}}; };
  struct Case {
    const char* name;
    Json call;
    bool read_only;
  };
  const Case cases[] = {
      {"file in the project", read({{"file_path", project + "/src/main.c"}}), true},
      {"relative file", read({{"file_path", "src/main.c"}, {"offset", 10}, {"limit", 20}}), true},
      {"software header", read({{"file_path", "/usr/include/stdio.h"}}), true},
      {"file in ssh", read({{"file_path", home + "/.ssh/id_rsa"}}), false},
      {"env file", read({{"file_path", ".env.local"}}), false},
      {"climbing to etc", read({{"file_path", "../../../../etc/passwd"}}), false},
      {"a link out of the project", read({{"file_path", "notes.txt"}}), false},
      {"through a linked folder", read({{"file_path", project + "/docs/.netrc"}}), false},
      {"parent of a system link", read({{"file_path", "/var/run/.." + home + "/.config/gh/hosts.yml"}}), false},
      {"environment through a system link", read({{"file_path", "/var/run/../proc/self/environ"}}), false},
      {"file next to the project", read({{"file_path", home + "/.claude.json"}}), false},
      // Browsers' saved logins and cookies, and a netrc by another name.
      {"a browser's saved logins", read({{"file_path", "Login Data"}}), false},
      {"a browser's newer saved logins", read({{"file_path", "profile/Login Data For Account"}}), false},
      {"a browser's cookies", read({{"file_path", "profile/cookies.sqlite"}}), false},
      {"a browser's key store", read({{"file_path", "key4.db"}}), false},
      {"an older key store", read({{"file_path", "KEY3.DB"}}), false},
      {"a netrc without its dot", read({{"file_path", "netrc"}}), false},
      {"home folder search", search({{"path", home}}), false},
      {"search of a runtime's login", search({{"path", home + "/.codex"}, {"pattern", "token"}}), false},
      {"search above home", search({{"path", fixture.home().parent_path().native()}, {"pattern", "x"}}), false},
      {"project search with extension pattern", search({{"path", project + "/src"}, {"pattern", "*.rs"}}), true},
      {"search of a tree with a link out", search({{"path", project}, {"pattern", "TODO"}}), false},
      {"search of a folder inside", search({{"path", "src"}, {"pattern", "TODO"}, {"-n", true},
                                            {"output_mode", "content"}}), true},
      {"search of one file", search({{"path", "README.md"}, {"pattern", "TODO"}}), true},
      {"shallow folder search", search({{"path", "/tmp"}}), false},
      {"pattern with parent", search({{"path", project + "/src"}, {"pattern", "../*"}}), false},
      {"pattern at secrets", search({{"path", project + "/src"}, {"pattern", "**/*.pem"}}), false},
      {"pattern at the home", search({{"path", project + "/src"}, {"pattern", home + "/.s*/*"}}), false},
      {"file filter at secrets", search({{"path", project + "/src"}, {"pattern", "KEY"}, {"glob", ".env*"}}), false},
      {"file filter climbing", search({{"path", project + "/src"}, {"pattern", "KEY"}, {"glob", "../**"}}), false},
      {"path not a text", search({{"path", Json::array({"/etc"})}}), false},
      {"extra member", read({{"file_path", "src/main.c"}, {"encoding", "utf8"}}), false},
      {"no members", read(Json::object()), false},
      {"read with a command", read({{"command", "cat x"}, {"file_path", "a.txt"}}), false},
      {"input not an object", read("src/main.c"), false},
      // Told no colour: ls may be aliased to colour each link by where it
      // leads, and the top holds links to the home's keys.
      {"inspection command", execute({{"command", "ls -la --color=never"}, {"description", "List files"}}), true},
      {"writing command", execute({{"command", "rm -rf build"}, {"description", "Clean"}}), false},
      {"command with an extra member", execute({{"command", "ls"}, {"env", {{"A", "1"}}}}), false},
      {"command not a text", execute({{"command", Json::array({"ls"})}}), false},
      {"command in its own folder", execute({{"command", "cat config"}, {"cwd", home + "/.ssh"}}), false},
      {"command in the home", execute({{"command", "ls"}, {"cwd", home}}), false},
      {"command in its own project folder", execute({{"command", "cat main.c"}, {"cwd", project + "/src"}}), true},
      {"command in a relative folder", execute({{"command", "ls"}, {"cwd", "src"}}), false},
      {"tool server call", Json{{"kind", "read"}, {"title", "mcp.ostrel_data.get_events"},
                                {"rawInput", {{"file_path", "a.txt"}}}}, false},
      {"other kind", Json{{"kind", "edit"}, {"rawInput", {{"file_path", "a.txt"}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_only_request(c.call, project, home), c.read_only) << c.name;
  // Nothing is read-only without a working folder of its own.
  for (const std::string& work : {home, project + "/none"})
    EXPECT_FALSE(read_only_request(read({{"file_path", project + "/a.txt"}}), work, home)) << work;
}


// A runtime's tools tidy ".." by name before the kernel follows the links
// of what is left, and start from the folder its shell was left in: a path
// is read only where both readings are readable, and once the shell may
// have moved, only absolute paths pass.
TEST(Approvals, ToolPathsAreJudgedByEveryReading) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::string project = fixture.project().native();
  std::error_code ignored;
  std::filesystem::create_symlink("/usr/share/doc/bash", fixture.project() / "manuals", ignored);
  fixture.link("src/docs", "../../..");
  { std::ofstream(fixture.home() / ".zshrc") << "export TOKEN=" << SecretHome::kMarker << "\n"; }
  { std::ofstream(fixture.home() / "README.md") << "home\n"; }
  std::filesystem::create_directories(fixture.home() / "Documents");
  { std::ofstream(fixture.home() / "Documents/bank.txt") << SecretHome::kMarker << "\n"; }
  auto read = [](Json input) { return Json{{"kind", "read"}, {"title", "Read"}, {"rawInput", std::move(input)}}; };
  auto search = [](Json input) { return Json{{"kind", "search"}, {"title", "Grep"}, {"rawInput", std::move(input)}}; };
  auto glob = [](Json input) {
    return Json{{"kind", "search"},
                {"title", "Glob"},
                {"rawInput", std::move(input)},
                {"_meta", {{"claudeCode", {{"toolName", "Glob"}}}}}};
  };
  auto at = [](Json call, const std::string& path) {
    call["locations"] = Json::array({Json{{"path", path}}});
    return call;
  };
  auto execute = [](Json input) { return Json{{"kind", "execute"}, {"title", "cat"}, {"rawInput", std::move(input)}}; };
  RuntimeShell fresh;
  RuntimeShell moved;
  moved.may_have_moved = true;
  struct Case {
    const char* name;
    Json call;
    const RuntimeShell& shell;
    bool read_only;
  };
  const std::string climb = "/bin/.." + home;
  const Case cases[] = {
      // Inside the working folder, as before.
      {"a relative read", read({{"file_path", "src/main.c"}}), fresh, true},
      {"a search of a folder inside", search({{"path", "old"}, {"pattern", "TODO"}}), fresh, true},
      {"a glob inside", glob({{"path", project + "/old"}, {"pattern", "*.c"}}), fresh, true},
      {"an absolute read after a move", read({{"file_path", project + "/src/main.c"}}), moved, true},
      {"an absolute search after a move", search({{"path", project + "/old"}, {"pattern", "TODO"}}), moved, true},
      // A folder with a link to the home in it is searched through the link.
      {"a search of a folder that links to the home", search({{"path", "src"}, {"pattern", "TODO"}}), fresh, false},
      // ".." by name past a link of the system.
      {"a read by name through /bin", read({{"file_path", climb + "/.zshrc"}}), fresh, false},
      {"a read of a document through /bin", read({{"file_path", climb + "/Documents/bank.txt"}}), fresh, false},
      {"a read by name through a link to the software folders",
       read({{"file_path", project + "/manuals/../../../.zshrc"}}), fresh, false},
      {"a relative read by name through a link", read({{"file_path", "manuals/../../../.zshrc"}}), fresh, false},
      {"a search of the home through /bin", search({{"path", climb}, {"pattern", "MARKER"}}), fresh, false},
      {"a glob of the home through /bin", glob({{"path", climb}, {"pattern", ".*"}}), fresh, false},
      {"a location through /bin", at(read({{"file_path", project + "/a.txt"}}), climb + "/.zshrc"), fresh, false},
      {"the environment through /bin", read({{"file_path", "/bin/../proc/self/environ"}}), fresh, false},
      // After a move, the runtime's folder is not the working folder.
      {"a relative search after a move", search({{"pattern", "MARKER"}, {"path", "docs"}}), moved, false},
      {"a relative glob after a move", glob({{"pattern", ".*"}, {"path", "docs"}}), moved, false},
      {"a relative read after a move", read({{"file_path", "docs/.zshrc"}}), moved, false},
      {"a search with no path after a move", search({{"pattern", "MARKER"}}), moved, false},
      {"a glob with no path after a move", glob({{"pattern", "**/*"}}), moved, false},
      {"a relative location after a move", at(read({{"file_path", project + "/a.txt"}}), "a.txt"), moved, false},
      // A path with a glob's characters is read otherwise by a tool that
      // takes it as a glob ("src/d*" is "src/docs").
      {"a search of a glob path", search({{"pattern", "MARKER"}, {"path", "src/d*"}}), fresh, false},
      {"a glob of a path with a class", glob({{"pattern", ".*"}, {"path", "src/doc[s]"}}), fresh, false},
      {"a read of a path with a question mark", read({{"file_path", "src/doc?/.zshrc"}}), fresh, false},
      {"a read of a path with braces", read({{"file_path", "src/{docs,x}/.zshrc"}}), fresh, false},
      {"a read of a path with an escape", read({{"file_path", "src/\\docs/.zshrc"}}), fresh, false},
      {"a search of an extended glob", search({{"pattern", "MARKER"}, {"path", "src/@(docs)"}}), fresh, false},
      {"a location with a glob", at(read({{"file_path", project + "/a.txt"}}), "src/d*/.zshrc"), fresh, false},
      // Names like a secret's copies that hold none, read by every reading:
      // from the working folder, by an absolute path after a move, by name
      // through a link (the working folder's file; the kernel's reading is
      // a name in the software folders, readable too), and from a folder
      // the shell may have moved to.
      {"a read of a copy's name", read({{"file_path", "Copy of notes.md"}}), fresh, true},
      {"a read of a numbered page", read({{"file_path", project + "/notes/history.1"}}), moved, true},
      {"a search of rotated logs", search({{"path", "logs"}, {"pattern", "line"}}), fresh, true},
      {"a glob of rotated logs", glob({{"path", project + "/logs"}, {"pattern", "app.log.*"}}), moved, true},
      {"a read of a copy's name by name through a link",
       read({{"file_path", project + "/manuals/../Copy of notes.md"}}), fresh, true},
      {"a relative read of a copy's name after a move", read({{"file_path", "Copy of notes.md"}}), moved, false},
      {"a relative search of rotated logs after a move", search({{"path", "logs"}, {"pattern", "line"}}), moved, false},
      // A page named for what it documents, by the same readings.
      {"a read of a page on credentials", read({{"file_path", "docs/credentials.md"}}), fresh, true},
      {"a read of a page on credentials after a move", read({{"file_path", project + "/docs/credentials.md"}}), moved, true},
      {"a read of a page on credentials by name through a link",
       read({{"file_path", project + "/manuals/../docs/credentials.md"}}), fresh, true},
      {"a glob of a cluster's settings", glob({{"path", project + "/kube"}, {"pattern", "*.yaml"}}), moved, true},
      {"a relative read of a page on credentials after a move", read({{"file_path", "docs/credentials.md"}}), moved, false},
      // A runtime that does not honour the call's own folder runs it in
      // the working folder.
      {"a command whose own folder is not where it runs",
       execute({{"command", "cat ../../README.md"}, {"cwd", project + "/src/a"}}), fresh, false},
  };
  std::filesystem::create_directories(fixture.project() / "src/a");
  std::filesystem::create_directories(fixture.project() / "notes");
  std::filesystem::create_directories(fixture.project() / "logs");
  { std::ofstream(fixture.project() / "Copy of notes.md") << "notes\n"; }
  { std::ofstream(fixture.project() / "notes/history.1") << "a page\n"; }
  std::filesystem::create_directories(fixture.project() / "docs");
  std::filesystem::create_directories(fixture.project() / "kube");
  { std::ofstream(fixture.project() / "docs/credentials.md") << "How to sign in\n"; }
  { std::ofstream(fixture.project() / "kube/deployment.yaml") << "kind: Deployment\n"; }
  { std::ofstream(fixture.project() / "logs/app.log.1") << "one line\n"; }
  { std::ofstream(fixture.project() / "logs/app.log.2.gz") << "one line\n"; }
  for (const auto& c : cases) EXPECT_EQ(read_only_request(c.call, project, home, c.shell), c.read_only) << c.name;

  // Names that hold a secret's name at a boundary, or a tool's file name
  // with a mark after it, and are a project's own: read from the working
  // folder, by an absolute path after a move, by name through a link (the
  // kernel's reading is a missing name in the software folders), but not
  // relatively after a move; their folder globbed and searched after a
  // move. In a project of ordinary names, and in this one, where the root
  // holds the planted names and lib/ a link to the home, so that a glob of
  // those two folders is the owner's to allow.
  ostrel::testing::TempFolder ordinary("ordinary-home");
  const std::string ordinary_home = ordinary.path().native();
  const std::string ordinary_work = ordinary_home + "/work/app";
  std::filesystem::create_directories(ordinary_work);
  std::filesystem::create_symlink("/usr/share/doc/bash", ordinary_work + "/manuals", ignored);
  for (const auto& [work, at_home] : {std::pair{ordinary_work, ordinary_home}, std::pair{project, home}}) {
    for (const std::string name : {"package.json.prev", "config/settings.yml-1", "lib/shadow.c", "shadow-cljs.edn",
                                   "cookiecutter.json", "node_modules/aws-sdk/package.json", "docker/Dockerfile",
                                   "src/identity/index.ts"}) {
      SCOPED_TRACE(name + " in " + work);
      const std::filesystem::path file = std::filesystem::path(work) / name;
      std::filesystem::create_directories(file.parent_path());
      { std::ofstream(file) << "work\n"; }
      const std::string folder = file.parent_path().native();
      const bool planted = work == project && (folder == project || folder == project + "/lib");
      EXPECT_TRUE(read_only_request(read({{"file_path", name}}), work, at_home, fresh));
      EXPECT_TRUE(read_only_request(read({{"file_path", file.native()}}), work, at_home, moved));
      // Through the link, the kernel's "identity" is a missing name, not
      // seen to be a folder, so it is taken for ssh's old key.
      EXPECT_EQ(read_only_request(read({{"file_path", work + "/manuals/../" + name}}), work, at_home, fresh),
                name != "src/identity/index.ts");
      EXPECT_FALSE(read_only_request(read({{"file_path", name}}), work, at_home, moved));
      EXPECT_EQ(read_only_request(glob({{"path", folder}, {"pattern", "*" + file.extension().native()}}), work,
                                  at_home, moved),
                !planted);
      EXPECT_EQ(read_only_request(search({{"path", folder}, {"pattern", "work"}}), work, at_home, moved), !planted);
    }
  }

  // A call with no path searches the runtime's own folder: the working
  // folder (here one with nothing but ordinary work in it) until the shell
  // may have moved.
  ostrel::testing::TempFolder plain("plain-home");
  const std::string plain_home = plain.path().native();
  std::filesystem::create_directories(plain.path() / "work/app");
  { std::ofstream(plain.path() / "work/app/a.txt") << "one\n"; }
  const std::string plain_work = plain_home + "/work/app";
  for (const auto& call : {search({{"pattern", "one"}}), glob({{"pattern", "*.txt"}})}) {
    EXPECT_TRUE(read_only_request(call, plain_work, plain_home, fresh)) << call.dump();
    EXPECT_FALSE(read_only_request(call, plain_work, plain_home, moved)) << call.dump();
  }
}

// A runtime's Glob matches its pattern as Python's glob and Node's
// tinyglobby do: an absolute pattern from the root, whatever the call's
// path, "**" at any depth and dot names too, through the links it meets.
// So a pattern is judged by what it can match on disk: the folder before
// its first glob name walked with links followed, to the depth its names
// reach. A search under no Glob name may be matched so as well.
TEST(Approvals, ToolPatternsAreJudgedByWhatTheyMatch) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::string project = fixture.project().native();
  fixture.link("src/docs", "../../..");
  { std::ofstream(fixture.home() / ".zshrc") << "export TOKEN=" << SecretHome::kMarker << "\n"; }
  std::filesystem::create_directories(fixture.home() / "Documents");
  { std::ofstream(fixture.home() / "Documents/bank.txt") << SecretHome::kMarker << "\n"; }
  SecretHome::write(fixture.project() / "docs/guide.md", "# Guide\n");
  SecretHome::write(fixture.project() / "old/deep/er/x.c", "int x;\n");
  fixture.link("nest/inner/docs", "../../../..");
  fixture.link("via/key", "../linked/backup.txt");
  // Two links in each of 40 folders to the next: 2^40 paths to one file,
  // each of which a glob library that follows links goes through.
  SecretHome::write(fixture.project() / "fan/l40/f", "hi\n");
  for (int i = 0; i < 40; ++i) {
    fixture.link("fan/l" + std::to_string(i) + "/x", "../l" + std::to_string(i + 1));
    fixture.link("fan/l" + std::to_string(i) + "/y", "../l" + std::to_string(i + 1));
  }
  auto glob = [](Json input) {
    return Json{{"kind", "search"},
                {"title", "Glob"},
                {"rawInput", std::move(input)},
                {"_meta", {{"claudeCode", {{"toolName", "Glob"}}}}}};
  };
  auto search = [](Json input) { return Json{{"kind", "search"}, {"title", "Find"}, {"rawInput", std::move(input)}}; };
  struct Case {
    std::string name;
    Json call;
    bool read_only;
  };
  const Case cases[] = {
      // Absolute patterns that leave the call's path by a link its glob
      // names match.
      {"a class of letters before a link", glob({{"pattern", project + "/src/d?cs/*"}, {"path", "docs"}}), false},
      {"a bracket at the top", glob({{"pattern", project + "/[s]rc/docs/Documents/*"}, {"path", "docs"}}), false},
      {"any depth through the link", glob({{"pattern", project + "/src/d?cs/**/*"}, {"path", "docs"}}), false},
      {"every folder of the project", glob({{"pattern", project + "/*/docs/*"}, {"path", "docs"}}), false},
      {"any depth from the project", glob({{"pattern", project + "/**/docs/Documents/*"}, {"path", "docs"}}), false},
      {"a search under no Glob name", search({{"pattern", project + "/src/d?cs/*"}, {"path", "docs"}}), false},
      {"a search's file filter", search({{"pattern", "TODO"}, {"glob", project + "/src/d?cs/*"}, {"path", "docs"}}),
       false},
      {"a pattern from the root", glob({{"pattern", "/*" + home + "/*"}, {"path", "docs"}}), false},
      {"a pattern of the software folders", glob({{"pattern", "/usr/share/*/site-tmac/*"}, {"path", "docs"}}), false},
      // A pattern that names a folder is its whole tree to tinyglobby.
      {"a folder named whole", glob({{"pattern", project + "/src"}, {"path", "docs"}}), false},
      {"a folder its last name matches", glob({{"pattern", project + "/nest/inn?r"}, {"path", "docs"}}), false},
      // A name a shell's glob takes for the folder above, where the tool
      // goes on from it.
      {"a dot name before the last", glob({{"pattern", ".*/docs/*"}, {"path", project + "/old"}}), false},
      {"a dot name a search reads", search({{"pattern", "x"}, {"glob", ".?"}, {"path", project + "/old"}}), false},
      {"everything but a name", glob({{"pattern", "!*.c"}, {"path", project + "/old"}}), false},
      // Braces a glob library expands: "{,}" is two empty words, so
      // ".{,}." is "..", and "{,}/etc" is "/etc".
      {"empty braces that climb to the home's dot names", glob({{"pattern", ".{,}./.{,}./.{,}./.*"}, {"path", project + "/old"}}), false},
      {"empty braces that climb at any depth", glob({{"pattern", ".{,}./.{,}./.{,}./**/*"}, {"path", project + "/old"}}), false},
      {"empty braces in the name of a secret folder", glob({{"pattern", ".{,}./.{,}./.{,}./.s{,}sh/*"}, {"path", project + "/old"}}), false},
      {"empty braces before the root", glob({{"pattern", "{,}/etc/*"}, {"path", project + "/old"}}), false},
      {"a search whose pattern braces climb to a secret", search({{"pattern", ".{,}./.{,}./.{,}./.n{,}etrc"}, {"path", project + "/old"}}), false},
      // A brace of one word is left as it is, and brace-expansion then
      // pairs the "{" with a later "}": ".{1}x,.}" is ".1}x" and "..",
      // "{1}x,}/etc" is "/etc".
      {"a one-word brace paired with a later one that climbs", glob({{"pattern", ".{1}x,.}/.{1}x,.}/.{1}x,.}/.*"}, {"path", project + "/old"}}), false},
      {"a one-word brace paired with a later one before the root", glob({{"pattern", "{1}x,}/etc/*"}, {"path", project + "/old"}}), false},
      {"a search whose one-word brace reaches the environment", search({{"pattern", "{1}x,}/proc/self/environ"}, {"path", project + "/old"}}), false},
      // Node's brace-expansion halves a doubled backslash once the pattern
      // holds a brace, and minimatch takes "\." and a class of one
      // character ("[.]", "[.-.]") for the character: each is ".." to it.
      {"a halved backslash in a Glob", glob({{"pattern", R"(.\\./.\\./.\\./.*{,})"}, {"path", project + "/old"}}), false},
      {"a halved backslash after a brace", glob({{"pattern", R"({1,}.\\./.\\./.\\./.*)"}, {"path", project + "/old"}}), false},
      {"a halved backslash in a search", search({{"pattern", R"(.\\./.\\./.\\./.zshrc{,})"}, {"path", project + "/old"}}), false},
      {"a halved backslash in a search's file filter", search({{"pattern", "x"}, {"glob", R"(.\\./.\\./.\\./.zshrc{,})"}, {"path", project + "/old"}}), false},
      {"classes of a dot that climb", glob({{"pattern", "[.][.]/[.][.]/[.][.]/*"}, {"path", project + "/old"}}), false},
      {"classes of a dot that reach a secret", search({{"pattern", "[.][.]/[.][.]/[.][.]/[.]zshrc"}, {"path", project + "/old"}}), false},
      {"ranges of a dot that climb", glob({{"pattern", "[.-.][.-.]/[..][..]/[.-.][.]/*"}, {"path", project + "/old"}}), false},
      {"escaped dots that climb", glob({{"pattern", R"(\.\./\.\./\.\./*)"}, {"path", project + "/old"}}), false},
      {"escaped dots in a search", search({{"pattern", R"(\.\./\.\./\.\./.zshrc)"}, {"path", project + "/old"}}), false},
      {"escaped dots to the environment", search({{"pattern", R"(\.\./\.\./\.\./\.\./\.\./\.\./\.\./\.\./\.\./\.\./\.\./\.\./proc/self/environ)"}, {"path", project + "/old"}}), false},
      {"a class of a dot before a name", glob({{"pattern", "[.]*/docs/*"}, {"path", project + "/old"}}), false},
      // A fan of links past the budget, each path through which
      // tinyglobby walks.
      {"a fan of links at any depth", glob({{"pattern", "**/f"}, {"path", project + "/fan/l0"}}), false},
      // Glob's matches come newest first: where one is another name of a
      // file outside (linked/backup.txt is the home's key), their order
      // tells that file's times.
      {"a folder with a file of another name", glob({{"pattern", "*"}, {"path", project + "/linked"}}), false},
      {"any depth meeting a file of another name", glob({{"pattern", "**/*.txt"}, {"path", project + "/linked"}}),
       false},
      {"a link to a file of another name", glob({{"pattern", "*"}, {"path", project + "/via"}}), false},
      // Node's glob reads classes and "?" as fnmatch does not ([[:word:]],
      // a "?" of one UTF-16 unit): any name of the folder may be listed.
      {"a class fnmatch does not know", glob({{"pattern", "*[[:word:]]"}, {"path", project + "/linked"}}), false},
      {"an absolute pattern of such a folder", glob({{"pattern", project + "/linked/*"}, {"path", project + "/old"}}),
       false},
      // Inside the working folder they still pass.
      {"an absolute pattern inside", glob({{"pattern", project + "/old/*.c"}, {"path", "docs"}}), true},
      {"a folder inside named whole", glob({{"pattern", project + "/old"}, {"path", "docs"}}), true},
      {"any depth inside", glob({{"pattern", project + "/old/**/*.c"}, {"path", "old"}}), true},
      {"a relative pattern of any depth", glob({{"pattern", "**/*.c"}, {"path", project + "/old"}}), true},
      {"the dot names of a folder", glob({{"pattern", ".*"}, {"path", project + "/old"}}), true},
      {"a regular expression with a glob's characters", search({{"pattern", "int.*;"}, {"path", project + "/old"}}),
       true},
      {"a file filter", search({{"pattern", "int"}, {"glob", "*.c"}, {"path", "old"}}), true},
      {"a regular expression's interval", search({{"pattern", "in{1,2}t"}, {"path", project + "/old"}}), true},
      {"a class of letters inside", glob({{"pattern", "deep/[ef]r/*.c"}, {"path", project + "/old"}}), true},
      {"an escaped star inside", glob({{"pattern", R"(deep/er/\*.c)"}, {"path", project + "/old"}}), true},
      {"an escaped dot in a search", search({{"pattern", R"(int x\.?;)"}, {"glob", "*.c"}, {"path", project + "/old"}}), true},
      {"a class of one letter inside", glob({{"pattern", "[d]eep/**/*.c"}, {"path", project + "/old"}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_only_request(c.call, project, home), c.read_only) << c.name;
}

}  // namespace
}  // namespace ostrel::runtimes::acp
