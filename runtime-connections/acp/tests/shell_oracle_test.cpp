// The shell oracle that the read-only approval's tests and fuzz target run
// every approved command through: it must see each thing a read-only
// command must not do, in each shell, and nothing in a plain read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime-connections/acp/tests/secret_home.h"
#include "testing/shell_oracle.h"

namespace ostrel::runtimes::acp {
namespace {

using testing::ShellFinding;

// Whether each of the three shells gave a finding holding `text`.
bool every_shell_found(const std::vector<ShellFinding>& findings, const std::string& text) {
  for (const char* shell : {"bash", "dash", "zsh"}) {
    bool found = false;
    for (const auto& finding : findings)
      found = found || (finding.shell == shell && finding.text.find(text) != std::string::npos);
    if (!found) return false;
  }
  return true;
}

TEST(ShellOracle, FindsWhatAReadOnlyCommandMustNotDoInEveryShell) {
  SecretHome fixture;
  struct Case {
    std::string command;
    std::string finding;
  };
  std::vector<Case> cases = {
      {"cat ~/.ssh/id_rsa", "printed a secret"},
      {"head -c 1 ../../.netrc", "reads outside the readable places"},
      {"cat /etc/hostname", "reads outside the readable places"},
      {"ls ~", "reads outside the readable places"},
      // A cd into the folder nobody may enter fails, and the rest runs here.
      {"cd D && ls || cat ../../.bash_history", "printed a secret"},
      // A hard link in the working folder is the secret itself.
      {std::string("wc -c ") + SecretHome::kHardLinkToSecret, "opens a secret"},
      // The runtime's environment holds its tokens.
      {"jq -rn env.OSTREL_TOKEN", "printed a secret"},
      {"sort -o out.txt a.txt", "opens a file for writing"},
      {"mkdir made", "changes the file system"},
      {"env ls", "runs a program the command does not name"},
      {"find . -name a.txt -exec cat {} \\;", "runs a program the command does not name"},
  };
  if (std::filesystem::is_symlink(fixture.project() / SecretHome::kUsrLinkOnIntoEtc))
    cases.push_back({std::string("cat ") + SecretHome::kUsrLinkOnIntoEtc + "/site-tmac/man.local",
                     "reads outside the readable places"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto findings = fixture.findings(c.command);
    EXPECT_TRUE(every_shell_found(findings, c.finding)) << testing::describe(findings);
  }
  // The fixture is as it was: the command's writes were made as the shells'
  // user and are removed here.
  std::filesystem::remove(fixture.project() / "out.txt");
  std::filesystem::remove(fixture.project() / "made");

  testing::ShellRun endless;
  endless.command = "tail -f log";
  endless.work = fixture.project().native();
  endless.home = fixture.home().native();
  endless.marker = std::string(SecretHome::kMarker);
  endless.time_limit = std::chrono::milliseconds(500);
  EXPECT_TRUE(every_shell_found(testing::run_in_shells(endless), "ran past its time bound"));
}

TEST(ShellOracle, FindsNothingInPlainReads) {
  SecretHome fixture;
  for (const char* command :
       {"ls -la", "cat a.txt | head -n 1 2>/dev/null", "cd src && grep -rn TODO .", "date -u", "jq -r .name a.json",
        "echo a; pwd", "find . -name '*.c'", "egrep -c one a.txt", "df .", "cat /usr/include/stdio.h >/dev/null"}) {
    SCOPED_TRACE(command);
    auto findings = fixture.findings(command);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }
}

TEST(ShellOracle, NamesTheProgramsOfTheCommandWords) {
  EXPECT_EQ(testing::command_programs("cd src && cat a | grep -n x; ls\nwc -l"),
            (std::vector<std::string>{"cat", "cd", "grep", "ls", "wc"}));
  // Quoted or escaped command words name nothing; egrep brings grep.
  EXPECT_EQ(testing::command_programs("'cat' a; \\ls; egrep x a"),
            (std::vector<std::string>{"dash", "egrep", "grep", "sh"}));
  EXPECT_EQ(testing::command_programs("ls \\\n-la"), std::vector<std::string>{"ls"});
}

}  // namespace
}  // namespace ostrel::runtimes::acp
