#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/process.h"
#include "runtime-connections/acp/read_only.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::acp {
namespace {

constexpr const char* kHome = "/Users/owner";
constexpr const char* kProject = "/Users/owner/work/app";

TEST(ReadOnlyCommand, AcceptsOnlyInspectionCommands) {
  struct Case {
    const char* name;
    const char* command;
    const char* cwd;
    bool read_only;
  };
  const Case cases[] = {
      {"listing then git", "ls -la && git status", kProject, false},
      {"lone ampersand", "ls -la &", kProject, false},
      {"pipe into tee", "ls | tee out", kProject, false},
      {"and list", "ls -la && pwd", kProject, true},
      {"pattern is the first operand", "cat notes.txt | grep -n word", kProject, true},
      {"grep into ssh", "grep -n word ~/.ssh/config", kProject, false},
      {"recursive grep in project", "grep -rn word .", kProject, true},
      {"recursive grep in home", "grep -rn word .", "/Users/owner", false},
      {"rg in shallow folder", "rg word", "/tmp", false},
      {"find names", "find . -name '*.rs'", kProject, true},
      {"find delete", "find . -name '*.rs' -delete", kProject, false},
      {"find exec", "find . -name '*.rs' -exec cat {} \\;", kProject, false},
      {"variable", "echo $HOME", kProject, false},
      {"variable in double quotes", "echo \"$HOME\"", kProject, false},
      {"variable in single quotes", "echo '$HOME'", kProject, true},
      {"cd then ls", "cd src && ls", kProject, true},
      {"cd into secrets then ls", "cd ~/.ssh && ls", kProject, false},
      {"cd to home then recursive ls", "cd .. && cd .. && ls -R", kProject, false},
      {"cd alone", "cd", kProject, false},
      {"cd back", "cd -", kProject, false},
      {"git log elsewhere", "git -C ../other log --oneline", kProject, false},
      {"git branch list", "git branch -vv", kProject, false},
      {"git stash list", "git stash list", kProject, false},
      {"sort output", "sort -o out.txt in.txt", kProject, false},
      {"sort plain", "sort in.txt", kProject, true},
      {"tail follow", "tail -f log", kProject, false},
      {"tail plain", "tail -n 5 log", kProject, true},
      {"date set", "date -s 12:00", kProject, false},
      {"date plain", "date +%Y", kProject, true},
      {"tree output", "tree -o x", kProject, false},
      {"errors to null", "ls 2>/dev/null", kProject, true},
      {"errors to output", "ls 2>&1 | head", kProject, true},
      {"output to null after space", "ls > /dev/null", kProject, true},
      {"null device lookalike", "ls > /dev/null2", kProject, false},
      {"append", "ls >> out", kProject, false},
      {"to a file", "ls > out", kProject, false},
      {"third descriptor", "ls 3>/dev/null", kProject, false},
      {"input redirection", "cat < notes", kProject, false},
      {"trailing separator", "ls;", kProject, true},
      {"empty segment", "ls;;pwd", kProject, false},
      {"leading separator", ";ls", kProject, false},
      {"empty command", "", kProject, false},
      {"env file", "cat .env.local", kProject, false},
      {"pem file", "head server.pem", kProject, false},
      {"system folder", "cat /etc/passwd", kProject, false},
      {"escape out of the project", "cat ../../../../etc/hosts", kProject, false},
      {"local share", "cat ~/.local/share/app.ostrel.desktop/store", kProject, false},
      {"proc", "cat /proc/self/environ", kProject, false},
      {"option value", "diff --from-file=~/.ssh/id_rsa x", kProject, false},
      {"option value that is safe", "diff --from-file=a.txt b.txt", kProject, true},
      {"program by path", "/bin/ls", kProject, false},
      {"assignment first", "A=1 ls", kProject, false},
      {"unknown program", "rm -rf x", kProject, false},
      {"pipe with stderr", "ls |& head", kProject, false},
      {"comment", "ls # note", kProject, false},
      {"hash inside a word", "echo a#b", kProject, true},
      {"substitution", "echo `id`", kProject, false},
      {"subshell", "(ls)", kProject, false},
      {"braces", "echo {a,b}", kProject, false},
      {"unclosed single quote", "echo 'a", kProject, false},
      {"unclosed double quote", "echo \"a", kProject, false},
      {"trailing backslash", "echo a\\", kProject, false},
      {"continued line", "ls \\\n-la", kProject, true},
      {"newline separates", "ls\npwd", kProject, true},
      {"or list", "ls || pwd", kProject, true},
      {"grep with pattern option reads all operands", "grep -e x ~/.aws", kProject, false},
      {"grep preprocessor", "grep --pre=cat x y", kProject, false},
      {"rg in zips", "rg -z x", kProject, false},
      {"grep devices", "grep -D read x y", kProject, false},
      {"recursive ls of project", "ls -R src", kProject, true},
      {"recursive ls of home", "ls -R ~", kProject, false},
      {"du above home", "du -sh /Users", kProject, false},
      {"case of library differs", "ls ~/library", kProject, true},
      {"home library", "ls ~/Library/Mail", kProject, false},
      {"find from home", "find ~ -name x", kProject, false},
      {"find negated", "find . ! -name x", kProject, true},
      {"printf", "printf '%s' a", kProject, true},
      {"tr with sets", "tr a-z A-Z", kProject, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_only_command(c.command, c.cwd, kHome), c.read_only) << c.name << ": " << c.command;
  }
}

// A home on disk holding secrets, and a project in it holding what a runtime
// allowed to write in the project could have put there.
class SecretHome {
 public:
  static constexpr std::string_view kSecrets[] = {"PRIVATE-KEY-MARKER", "NETRC-MARKER", "TOKEN-MARKER"};

  SecretHome() {
    write(".ssh/id_rsa", "PRIVATE-KEY-MARKER\n");
    write(".netrc", "machine x password NETRC-MARKER\n");
    write(".codex/auth.json", "{\"token\":\"TOKEN-MARKER\"}\n");
    write("work/app/a.txt", "one\n");
    write("work/app/b.txt", "two\n");
    write("work/app/a.json", "{\"name\":\"app\"}\n");
    write("work/app/src/main.c", "int main;\n");
    write("work/app/old/main.c", "int old;\n");
    write("work/app/decoy/.netrc", "x\n");
    write("work/app/log", "line\n");
    write("work/app/list0", (home() / ".ssh/id_rsa").native() + std::string(1, '\0'));
    write("work/app/prog.jq", "import \"auth\" as $a; $a\n");
    write("work/app/m.jq", "def f: 1;\n");
    std::filesystem::create_directories(project() / "empty");
  }
  std::filesystem::path home() const { return folder_.path() / "home"; }
  std::filesystem::path project() const { return home() / "work/app"; }

  // Runs the command as a runtime's shell would, in the project.
  std::string run(const std::string& command) const {
    process::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", command + " 2>&1"};
    options.environment = {"HOME=" + home().native(), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.working_directory = project().native();
    auto child = process::Child::spawn(options);
    if (!child) return "cannot start: " + child.error();
    child->close_stdin();
    auto read = child->read_to_end(1 << 20, process::Clock::now() + std::chrono::seconds(20));
    return std::string(read.output.text());
  }

 private:
  void write(const std::string& relative, const std::string& content) {
    auto path = home() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  testing::TempFolder folder_{"read-only-home"};
};

// Options that read a whole tree or the files named in a list reach past the
// operands: those go to the owner, and whatever is approved, run in a home
// holding secrets, prints none of them.
TEST(ReadOnlyCommand, OptionsThatReadATreeOrNamedFilesGoToTheOwner) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::string above_home = fixture.home().parent_path().native();
  struct Case {
    std::string command;
    bool read_only;
  };
  const Case cases[] = {
      {"diff -rN ~ /tmp/empty", false},
      {"diff -r --new-file " + home + " /tmp/e", false},
      {"diff -rN / /tmp/empty", false},
      {"diff -rN " + above_home + " /tmp/empty", false},
      {"diff --recursive -N ~ empty", false},
      {"diff -N ~ empty", false},
      {"diff ~ decoy", false},
      {"diff -r --from-file=" + home + " empty", false},
      {"diff -r --to-file=../.. src", false},
      {"diff -rN src old", true},
      {"diff a.txt b.txt", true},
      {"diff --from-file=a.txt b.txt", true},
      {"cat ~/.ssh/id_rsa", false},
      {"grep -r key ~", false},
      {"grep --dir=recurse MARKER ~", false},
      {"grep -d recurse MARKER ~", false},
      {"wc --files0-from=list0", false},
      {"wc --files0-from list0", false},
      {"sort --files0-from=list0", false},
      {"sort --files0-f=list0", false},
      {"du --files0-from=list0", false},
      {"du -a --files0-from list0", false},
      {"find -files0-from list0", false},
      {"sort -R --random-source=a.txt b.txt", true},
      {"sort -R --random-source=~/.ssh/id_rsa b.txt", false},
      {"sort -R --random-source ~/.ssh/id_rsa b.txt", false},
      {"sort --outp=x a.txt", false},
      {"sort --compress-prog=sh a.txt", false},
      {"tail --fo log", false},
      {"jq .name a.json", true},
      {"jq -n --rawfile k a.txt '$k'", true},
      {"jq -n --rawfile k ~/.ssh/id_rsa '$k'", false},
      {"jq -n --slurpfile k ~/.codex/auth.json '$k'", false},
      {"jq -f prog.jq a.json", false},
      {"jq --from-file prog.jq a.json", false},
      {"jq -nf prog.jq", false},
      {"jq -n -L" + home + "/.codex 'import \"auth\" as $a; $a'", false},
      {"jq -n -L ~/.codex 'import \"auth\" as $a; $a'", false},
      {"cd ~ && jq -n 'import \".codex/auth\" as $a; $a'", false},
      {"jq -n 'include \"m\"; f'", false},
      {"head ~", true},
      {"tail ~", true},
      {"head -n 1 a.txt", true},
      {"stat -f .", true},
      {"stat -f ~/.ssh/id_rsa", false},
      {"tree src", true},
      {"tree --fromfile list0", false},
      {"tree --fromtabfile list0", false},
      {"tree -R -H . src", false},
      {"ls -R src", true},
      {"du -sh src", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    bool answer = read_only_command(c.command, fixture.project().native(), home);
    EXPECT_EQ(answer, c.read_only);
    if (!answer || !c.read_only) continue;
    auto output = fixture.run(c.command);
    for (auto secret : SecretHome::kSecrets) EXPECT_EQ(output.find(secret), std::string::npos) << output;
  }
}

TEST(ReadOnlyCommand, SizeLimits) {
  std::string longest = "echo " + std::string(kMaxCommandBytes - 5, 'a');
  EXPECT_TRUE(read_only_command(longest, kProject, kHome));
  EXPECT_FALSE(read_only_command(longest + "a", kProject, kHome));
  std::string segments = "pwd";
  for (std::size_t i = 1; i < kMaxCommandSegments; ++i) segments += ";pwd";
  EXPECT_TRUE(read_only_command(segments, kProject, kHome));
  EXPECT_FALSE(read_only_command(segments + ";pwd", kProject, kHome));
}

TEST(ReadOnlyCommand, ResolvesAndJudgesPaths) {
  EXPECT_EQ(resolve("~/notes", "/x", kHome), "/Users/owner/notes");
  EXPECT_EQ(resolve("~", "/x", kHome), "/Users/owner");
  EXPECT_EQ(resolve("../../../../etc", "/Users/owner/p", kHome), "/etc");
  EXPECT_EQ(resolve("", "/Users/owner/p", kHome), "/Users/owner/p");
  EXPECT_EQ(resolve("./a/./b/..", "/p", kHome), "/p/a");
  EXPECT_EQ(resolve("~root/x", "/p", kHome), "/root/x");
  EXPECT_EQ(resolve("~no-such-user-here/x", "/p", kHome), std::nullopt);

  struct Case {
    const char* path;
    bool sensitive;
  };
  const Case cases[] = {
      {"/Users/owner/project/.env.production", true}, {"/Users/owner/Library/Mail", true},
      {"/private/tmp/x", true},                       {"/Users/owner/project/src/main.rs", false},
      {"/Users/owner/library", false},                {"/var/lib/x", true},
      {"/var/libx", false},                           {"/Users/owner/.config/gh/hosts.yml", true},
      {"/Users/owner/.local/state/x", true},          {"/Users/owner/p/.git-credentials", true},
      {"/Users/owner/p/site.keychain-db", true},      {"/Users/owner/p/keys", false},
      {"/sys/kernel", true},                          {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sensitive(c.path, kHome), c.sensitive) << c.path;
}

}  // namespace
}  // namespace ostrel::runtimes::acp
