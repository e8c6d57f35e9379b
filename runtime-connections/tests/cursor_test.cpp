// Isolated Cursor sessions: private session folders and their sweep, the
// confinement of the CLI, its command, its sign-in check against fake
// "cursor-agent" scripts, and the reading of its permission requests.
#include "runtime-connections/cursor.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/tests/linked_home.h"
#include "testing/process_group.h"
#include "testing/sandbox_skip.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::cursor {
namespace {

using namespace std::chrono_literals;
using json::Json;

mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void age(const fs::path& p, std::chrono::hours hours) {
  auto when = std::chrono::system_clock::now() - hours;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  fs::create_directories(folder);
  fs::path p = folder / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

using testing::ScopedVariable;

TEST(CursorSession, IsPrivateHoldsTheConfigurationAndGoesWhenDropped) {
  testing::TempFolder folder("cursor");
  fs::path root = folder.path() / "root";
  std::optional<Session> a, b;
  std::thread other([&] { a.emplace(std::move(*prepare_session(root))); });
  b.emplace(std::move(*prepare_session(root)));
  other.join();
  ASSERT_NE(a->dir(), b->dir());
  EXPECT_EQ(a->dir().parent_path(), root);
  for (const Session* s : {&*a, &*b}) {
    EXPECT_EQ(mode_of(s->dir()), 0700u);
    EXPECT_EQ(mode_of(s->config_dir()), 0700u);
    std::string text = read_file(s->config_dir() / "cli-config.json");
    EXPECT_EQ(text, cli_config_text());
    EXPECT_EQ(json::parse_strict(text), cli_config());
  }
  EXPECT_EQ(mode_of(root), 0700u);
  fs::path gone = a->dir();
  a.reset();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(b->dir()));
}

TEST(CursorSession, ConfigurationIsWrittenIndentedInKeyOrder) {
  const char* expected = R"json({
  "approvalMode": "allowlist",
  "autoAcceptWebSearch": false,
  "editor": {
    "vimMode": false
  },
  "permissions": {
    "allow": [],
    "deny": [
      "Read(**)",
      "Read(/**)",
      "Write(**)",
      "Write(/**)",
      "Shell(*)",
      "WebFetch(*)"
    ]
  },
  "sandbox": {
    "mode": "disabled"
  },
  "version": 1
})json";
  EXPECT_EQ(cli_config_text(), expected);
}

TEST(CursorSession, SweepsStaleEntriesWithoutFollowingLinks) {
  testing::TempFolder folder("cursor");
  fs::path root = folder.path() / "root";
  fs::path outside = folder.path() / "outside";
  fs::create_directories(root / "old" / "inner");
  fs::create_directories(root / "recent");
  fs::create_directories(outside / "kept");
  fs::create_directory_symlink(outside, root / "link");
  age(root / "old", 25h);
  age(root / "recent", 23h);
  age(root / "link", 25h);
  age(outside, 25h);
  auto session = prepare_session(root);
  ASSERT_TRUE(session);
  EXPECT_FALSE(fs::exists(root / "old"));
  EXPECT_TRUE(fs::exists(root / "recent"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_TRUE(fs::exists(outside / "kept"));
}

TEST(CursorSession, RefusesARootThatIsALinkAFileOrNotOurs) {
  testing::TempFolder folder("cursor");
  fs::path target = folder.path() / "target";
  fs::create_directories(target / "victim");
  ::chmod(target.c_str(), 0755);
  age(target / "victim", 48h);
  fs::create_directory_symlink(target, folder.path() / "link");
  EXPECT_EQ(prepare_session(folder.path() / "link").error(), kPrepareFailedText);
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_TRUE(fs::exists(target / "victim"));

  std::ofstream(folder.path() / "file") << "x";
  EXPECT_EQ(prepare_session(folder.path() / "file").error(), kPrepareFailedText);

  if (::geteuid() == 0) {
    fs::path foreign = folder.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(prepare_session(foreign).error(), kPrepareFailedText);
  }

  ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedVariable tmp("TMPDIR", folder.path().string());
  std::ofstream(session_root()) << "x";
  EXPECT_EQ(new_session().error(), kPrepareFailedText);
}

TEST(CursorSession, RootIsPerUser) {
  ScopedVariable tmp("TMPDIR", "/var/tmp");
  {
    ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/5");
    EXPECT_EQ(session_root(), "/run/user/5/ostrel-cursor");
  }
  std::string suffix = "ostrel-cursor-" + std::to_string(::geteuid());
  {
    ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(session_root(), "/var/tmp/" + suffix);
    ScopedVariable no_tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(session_root(), "/tmp/" + suffix);
  }
}

TEST(CursorPolicy, DeniesEachHiddenPathAndItsTarget) {
  testing::TempFolder folder("cursor");
  fs::path home = folder.path() / "home";
  fs::create_directories(home);
  std::string h = home.string();
  std::string expected = "(version 1) (allow default)";
  for (const char* p : {".agents/skills", ".claude", ".cursor/commands", ".cursor/hooks.json", ".cursor/mcp.json",
                        ".cursor/plugins", ".cursor/projects", ".cursor/rules", ".cursor/skills", "AGENTS.md"}) {
    expected += " (deny file-read* (subpath \"" + h + "/" + p + "\"))";
  }
  EXPECT_EQ(isolation_policy(home), expected);

  fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, home / ".claude");
  auto policy = isolation_policy(home);
  EXPECT_NE(policy.find("(subpath \"" + h + "/.claude\")"), std::string::npos);
  EXPECT_NE(policy.find("(subpath \"" + elsewhere.string() + "\")"), std::string::npos);
  EXPECT_EQ(hidden_paths(home).size(), 11u);

  EXPECT_NE(isolation_policy("/h\"q").find(R"("/h\"q/.claude")"), std::string::npos);
  EXPECT_NE(isolation_policy("/h\xff").find("\"/h\xef\xbf\xbd/AGENTS.md\""), std::string::npos);
}

TEST(CursorCommand, StartsConfinedInTheSessionFolder) {
  testing::TempFolder folder("cursor");
  auto session = prepare_session(folder.path() / "root");
  ASSERT_TRUE(session);
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedVariable unset("HOME", home);
    EXPECT_EQ(runtime_command("/bin/cursor-agent", *session).error(), kHomeUnavailableText);
  }
  ScopedVariable set("HOME", folder.path().string());
  auto command = runtime_command("/bin/cursor-agent", *session);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->argv, sandbox_argv(folder.path(), "/bin/cursor-agent"));
  EXPECT_EQ(command->argv.back(), "/bin/cursor-agent");
  EXPECT_EQ(command->working_directory, session->dir().string());
  EXPECT_TRUE(command->new_process_group);
}

TEST(CursorCommand, PointsTheCliAtItsSession) {
  testing::TempFolder folder("cursor");
  auto session = prepare_session(folder.path() / "root");
  ASSERT_TRUE(session);
  process::SpawnOptions command;
  command.argv = {"/usr/bin/bwrap", "--", "/bin/cursor-agent"};
  command.environment = {"HOME=/h", "XDG_CONFIG_HOME=/x", "CODEX_HOME=/c", "CLAUDE_CONFIG_DIR=/d",
                         "CURSOR_CONFIG_DIR=/old", "NO_OPEN_BROWSER=1"};
  configure(command, *session);
  EXPECT_EQ(command.argv.back(), "acp");
  std::string config = session->config_dir().string();
  EXPECT_EQ(command.environment, (std::vector<std::string>{"HOME=/h", "NO_OPEN_BROWSER=1", "CURSOR_CONFIG_DIR=" + config,
                                                           "CURSOR_DATA_DIR=" + config}));
}

// Whether bubblewrap can make its namespaces here at all.
std::optional<std::string> sandbox_unavailable() {
  auto probe = process::Child::spawn({.argv = {kSandboxProgram, "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                                               "--die-with-parent", "--", "/bin/true"}});
  if (!probe) return "bubblewrap is not installed";
  auto status = probe->wait(process::Clock::now() + 10s);
  if (!status || *status != 0) return "bubblewrap cannot create namespaces here: " + probe->stderr_text();
  return std::nullopt;
}

TEST(CursorSandbox, HidesTheOwnersAgentConfiguration) {
  OSTREL_SKIP_WITHOUT_SANDBOX(sandbox_unavailable(), kSandboxProgram);
  testing::TempFolder folder("cursor");
  fs::path home = folder.path() / "home";
  fs::create_directories(home / ".claude");
  std::ofstream(home / ".claude" / "credentials") << "secret";
  std::ofstream(home / "AGENTS.md") << "instructions";
  std::ofstream(home / "notes.txt") << "visible";
  fs::path cli = script(folder.path() / "bin", "cursor-agent",
                        R"(cat "$HOME/.claude/credentials" "$HOME/AGENTS.md" "$HOME/notes.txt" 2>/dev/null
echo; echo $$; ps -o pgid= -p $$)");
  auto argv = sandbox_argv(home, cli);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 8),
            (std::vector<std::string>{kSandboxProgram, "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc"}));
  auto child = process::Child::spawn({.argv = argv, .environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"},
                                      .new_process_group = true});
  ASSERT_TRUE(child);
  auto out = child->read_to_end(4096, process::Clock::now() + 10s);
  ASSERT_EQ(out.status, process::OutputStatus::Complete);
  std::istringstream lines{std::string(out.output.text())};
  std::string seen, pid, group;
  std::getline(lines, seen);
  lines >> pid >> group;
  EXPECT_EQ(seen, "visible");
  // Still in the group of the process started, so killing the group reaches it.
  EXPECT_EQ(group, std::to_string(child->pid()));
  EXPECT_EQ(read_file(home / ".claude" / "credentials"), "secret");
}

TEST(CursorSandbox, CoversTheTargetsOfLinkedConfiguration) {
  LinkedHome linked;
  EXPECT_EQ(sandbox_targets(linked.home),
            (std::vector<fs::path>{linked.home / "dotfiles" / "AGENTS.md", linked.home / "dotfiles" / "claude",
                                   linked.outside / "skills"}));
  auto argv = sandbox_argv(linked.home, "/bin/cursor-agent");
  for (const char* link : {".claude", "AGENTS.md", ".cursor/rules", ".agents/skills"}) {
    EXPECT_EQ(std::find(argv.begin(), argv.end(), (linked.home / link).native()), argv.end()) << link;
  }
  // Every name stays in the list of what is hidden, the dangling one too.
  auto hidden = hidden_paths(linked.home);
  EXPECT_NE(std::find(hidden.begin(), hidden.end(), linked.home / ".cursor" / "rules"), hidden.end());

  OSTREL_SKIP_WITHOUT_SANDBOX(sandbox_unavailable(), kSandboxProgram);
  EXPECT_EQ(sandbox_problem(linked.home), std::nullopt);
  fs::path cli = script(linked.folder.path() / "bin", "cursor-agent", R"(for f in "$@"; do cat "$f" 2>/dev/null; done
cat "$HOME/notes.txt")");
  auto confined = sandbox_argv(linked.home, cli);
  for (const auto& p : {linked.home / ".claude" / "credentials", linked.dotfiles / "claude" / "credentials",
                        linked.home / "AGENTS.md", linked.dotfiles / "AGENTS.md",
                        linked.home / ".agents" / "skills" / "skill.md", linked.outside / "skills" / "skill.md"}) {
    confined.push_back(p.native());
  }
  auto child = process::Child::spawn(
      {.argv = confined, .environment = {"HOME=" + linked.home.string(), "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(child);
  auto out = child->read_to_end(4096, process::Clock::now() + 10s);
  ASSERT_EQ(out.status, process::OutputStatus::Complete);
  EXPECT_EQ(out.output.text(), "visible") << child->stderr_text();
  // Nothing was made for the dangling link.
  EXPECT_FALSE(fs::exists(linked.dotfiles / "rules-not-yet-made"));
}

TEST(CursorSandbox, SaysWhyItCannotStart) {
  OSTREL_SKIP_WITHOUT_SANDBOX(sandbox_unavailable(), kSandboxProgram);
  testing::TempFolder folder("cursor");
  fs::path home = folder.path() / "home";
  fs::create_directories(home);
  // Covering the folder that holds every program leaves nothing to start.
  fs::create_directory_symlink("/usr", home / ".claude");
  auto problem = sandbox_problem(home);
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, std::string(kSandboxFailedText) + "execvp /bin/true: No such file or directory");
}

struct FakeCursor {
  testing::TempFolder folder{"cursor"};
  ScopedVariable runtime{"XDG_RUNTIME_DIR", (folder.path() / "run").string()};
  fs::path bin() const { return folder.path() / "bin"; }
  AuthStatus check(const std::string& body, Limits limits = {}) {
    return auth_status(script(bin(), "cursor-agent", body), {bin(), "/usr/bin", "/bin"}, limits);
  }
};

TEST(CursorSignIn, ReadsTheStatusAnswer) {
  FakeCursor cursor;
  struct Case {
    const char* name;
    std::string body;
    AuthStatus status;
  };
  const std::string fill(kMaxStatusBytes - std::string_view(R"({"isAuthenticated":true})").size(), ' ');
  const Case cases[] = {
      {"signed in", R"(echo '{"isAuthenticated":true}'; exit 3)", AuthStatus::SignedIn},
      {"signed out", R"(echo '{"isAuthenticated":false}')", AuthStatus::SignInNeeded},
      {"string", R"(echo '{"isAuthenticated":"true"}')", AuthStatus::CheckFailed},
      {"missing", R"(echo '{}')", AuthStatus::CheckFailed},
      {"not json", "echo signed in", AuthStatus::CheckFailed},
      {"nothing", "exit 0", AuthStatus::CheckFailed},
      {"65,536 bytes", "printf '{\"isAuthenticated\":true}" + fill + "'", AuthStatus::SignedIn},
      {"65,537 bytes", "printf '{\"isAuthenticated\":true}" + fill + " '", AuthStatus::CheckFailed},
      {"arguments", R"(test "$*" = "status --format json" && echo '{"isAuthenticated":true}')", AuthStatus::SignedIn},
  };
  for (const auto& c : cases) EXPECT_EQ(cursor.check(c.body), c.status) << c.name;
  // The check's session is gone with it.
  EXPECT_TRUE(fs::is_empty(cursor.folder.path() / "run" / "ostrel-cursor"));
}

TEST(CursorSignIn, ChildSeesOnlyItsListedVariablesAndSession) {
  FakeCursor cursor;
  ScopedVariable config("XDG_CONFIG_HOME", "/owner/config");
  ScopedVariable key("CURSOR_API_KEY", "");
  fs::path out = cursor.folder.path() / "env";
  cursor.check("env > " + out.string() + "; pwd >> " + out.string() + R"(; echo '{"isAuthenticated":true}')");
  std::string env = read_file(out);
  EXPECT_EQ(env.find("XDG_CONFIG_HOME"), std::string::npos);
  EXPECT_NE(env.find("CURSOR_API_KEY=\n"), std::string::npos);
  EXPECT_NE(env.find("NO_OPEN_BROWSER=1\n"), std::string::npos);
  EXPECT_NE(env.find("/ostrel-cursor/"), std::string::npos);
  EXPECT_NE(env.find("CURSOR_DATA_DIR="), std::string::npos);
}

TEST(CursorSignIn, AHangingCheckEndsAtItsLimitWithItsGroup) {
  FakeCursor cursor;
  fs::path leader = cursor.folder.path() / "leader";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cursor.check("echo $$ > " + leader.string() + "; sleep 60 & sleep 60", {.status_time = 300ms}),
            AuthStatus::CheckFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  pid_t pid = std::stoi(read_file(leader));
  EXPECT_FALSE(testing::group_outlives_kill(pid));
}

TEST(CursorRequests, ToolServerCallsTakeTheCommonForm) {
  Json call = {{"title", "linear-get_issue: get_issue"},
               {"kind", "other"},
               {"rawInput", {{"providerIdentifier", "linear"}, {"toolName", "get_issue"}, {"args", {{"id", 7}}},
                             {"extra", 1}}}};
  Json changed = call;
  normalize(changed);
  EXPECT_EQ(changed["title"], "mcp.linear.get_issue");
  EXPECT_EQ(changed["rawInput"], (Json{{"arguments", {{"id", 7}}}, {"server", "linear"}, {"tool", "get_issue"}}));
  EXPECT_EQ(changed["kind"], "other");

  Json other_title = call;
  other_title["title"] = "linear-get_issue: other";
  Json empty_tool = call;
  empty_tool["rawInput"]["toolName"] = "";
  Json array_args = call;
  array_args["rawInput"]["args"] = Json::array();
  for (Json unchanged : {other_title, empty_tool, array_args, Json("x"), Json{{"rawInput", 1}}}) {
    Json before = unchanged;
    normalize(unchanged);
    EXPECT_EQ(unchanged, before);
  }
}

TEST(CursorRequests, WebSearchesAreRecognised) {
  struct Case {
    Json call;
    bool web;
  };
  const Case cases[] = {
      {{{"kind", "search"}, {"title", "Web search: ostrel"}}, true},
      {{{"kind", "search"}, {"title", "Web search"}}, true},
      {{{"kind", "edit"}, {"title", "Allow web search?"}}, true},
      {{{"title", "Allow web search?"}}, true},
      {{{"kind", "fetch"}, {"title", "Web search"}}, false},
      {{{"kind", "search"}, {"title", "Allow web search"}}, false},
      {{{"kind", "search"}, {"title", "grep"}}, false},
      {{{"kind", "search"}}, false},
      {Json("Allow web search?"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(web_request(c.call), c.web) << c.call.dump();
}

}  // namespace
}  // namespace ostrel::runtimes::cursor
