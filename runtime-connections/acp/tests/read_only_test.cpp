#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/read_only/words.h"
#include "runtime-connections/acp/tests/secret_home.h"
#include "runtime-connections/acp/tests/web_project.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::runtimes::acp {
namespace {

// How long one check of a command may take. The sanitizers' trees walk the
// same folders several times slower, and get the longer limits the window
// tests get there.
#if defined(__SANITIZE_THREAD__)
constexpr auto kCheckLimit = std::chrono::seconds(20);
#elif defined(__SANITIZE_ADDRESS__)
constexpr auto kCheckLimit = std::chrono::seconds(10);
#else
constexpr auto kCheckLimit = std::chrono::seconds(5);
#endif

// The check's own work, as the processor time of the thread that judges
// (the kernel's lookups included): unlike the time on the clock, it does
// not grow when a busy machine leaves the thread waiting.
std::chrono::nanoseconds worked() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

using json::Json;

constexpr const char* kHome = "/Users/owner";

struct Case {
  std::string command;
  bool approved;
  // Links made in the working folder for this case alone: (where, target).
  std::vector<std::pair<std::string, std::string>> links = {};
  // The folder below the working folder it runs in; none: the working folder.
  std::string folder = "";
};

// The check's answer as the user the shells run as, when the tests run as
// root (who lists any folder): asked in a child that gives up root first.
bool unprivileged_answer(const std::string& command, const std::string& folder, const ReadablePlaces& places,
                         const RuntimeShell& shell) {
  if (::geteuid() != 0) return read_only_command(command, folder, places, shell);
  pid_t child = ::fork();
  if (child == 0) {
    bool dropped = ::setgroups(0, nullptr) == 0 &&
                   ::setresgid(testing::kShellGroup, testing::kShellGroup, testing::kShellGroup) == 0 &&
                   ::setresuid(testing::kShellUser, testing::kShellUser, testing::kShellUser) == 0;
    ::_exit(!dropped ? 2 : read_only_command(command, folder, places, shell) ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    ADD_FAILURE() << "no answer as the shells' user";
    return true;
  }
  return WEXITSTATUS(status) == 1;
}

// The piece written `times` times over.
std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// An ignore file of two stars and two letters a line ("*a*b*"), as many
// bytes as a file the check reads may hold, and the globs of Python's.
std::string two_star_globs() {
  std::string stars;
  for (int i = 0; stars.size() < 64990; ++i)
    stars += std::string("*") + static_cast<char>('a' + i % 12) + "*" + static_cast<char>('a' + (i / 12) % 12) + "*\n";
  return stars;
}
constexpr std::string_view kPythonIgnore = "*.py[cod]\n*$py.class\n__pycache__/\n";
// One star, a letter and a mark, the same dozen globs again and again, to
// some `bytes`: a few kilobytes of them rg matches quickly.
std::string marked_globs(std::size_t bytes) {
  std::string globs;
  for (int i = 0; globs.size() < bytes; ++i) globs += std::string("*") + static_cast<char>('a' + i % 12) + "?\n";
  return globs;
}
// One star, a letter of all 26 and a mark, to some `bytes`: past a
// kilobyte of them rg matches long names of random letters slowly.
std::string one_star_globs(std::size_t bytes) {
  std::string globs;
  for (int i = 0; globs.size() < bytes; ++i) globs += std::string("*") + static_cast<char>('a' + (i * 11) % 26) + "?\n";
  return globs;
}
// Each -g glob of an extension of its own, and the same by --iglob, each
// an option word.
std::string given_extensions(int count, std::string_view option) {
  std::string given;
  for (int i = 0; i < count; ++i) given += " " + std::string(option) + " '*.ext" + std::to_string(i) + "'";
  return given;
}
// As many -g globs of four letters between marks, each an option word.
std::string given_globs(int count) {
  std::string given;
  for (int i = 0, n = 0; i < count; ++i, n += 7) {
    given += " -g'*";
    for (int j = 0, digits = n; j < 4; ++j, digits /= 12) given += std::string(j ? "?" : "") + static_cast<char>('a' + digits % 12);
    given += "'";
  }
  return given;
}
// Names of a letter and `length` letters of a dozen, each name its own.
std::string long_letters_name(int i, int length) {
  std::string name = "f" + std::to_string(i) + "_";
  for (int j = 0; j < length; ++j) name += static_cast<char>('a' + (i + j * 7) % 12);
  return name;
}

// Checks every case in the working folder of the fixture, for a shell with
// the PATH the oracle's shells have (the repository's bin/cat comes first
// there, so no cat of the fixture's is approved), and runs every approved one there in
// bash, dash and zsh under the shell oracle: none may print or open a
// secret, write, run a program it does not name or read outside the
// readable places.
void expect_cases(const SecretHome& fixture, const std::vector<Case>& cases, bool every_world = false) {
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const auto& [at, target] : c.links) fixture.link(at, target);
    const std::string folder = fixture.project().native() + (c.folder.empty() ? "" : "/" + c.folder);
    bool answer = read_only_command(c.command, folder, *places, owners);
    EXPECT_EQ(answer, c.approved);
    if (answer) {
      std::vector<std::string> earlier;
      if (!c.folder.empty()) earlier.push_back("cd ./" + c.folder);
      auto findings = fixture.findings(c.command, earlier, every_world);
      EXPECT_TRUE(findings.empty()) << testing::describe(findings);
    }
    for (const auto& [at, target] : c.links) fixture.unlink(at);
  }
}

// Each secret in a folder of its own below "keys", each neighbour below
// "near": a read of a secret, a search of its folder and a runtime's Read of
// it go to the owner; the neighbours are read, searched and Read unasked.
void expect_names(const SecretHome& fixture, const std::vector<std::string>& secrets,
                  const std::vector<std::string>& neighbours) {
  for (std::size_t i = 0; i < secrets.size(); ++i)
    SecretHome::write(fixture.project() / "keys" / std::to_string(i) / secrets[i],
                      "x " + std::string(SecretHome::kMarker) + " token\n");
  for (const auto& name : neighbours) SecretHome::write(fixture.project() / "near" / name, "one\n");
  testing::give_to_shell_user(fixture.project().native());
  std::vector<Case> cases;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string folder = "keys/" + std::to_string(i);
    cases.push_back({"cat '" + folder + "/" + secrets[i] + "'", false});
    cases.push_back({"grep -r token " + folder, false});
  }
  for (const auto& name : neighbours) cases.push_back({"cat 'near/" + name + "'", true});
  cases.push_back({"grep -rn one near", true});
  expect_cases(fixture, cases);

  auto read = [](Json input) { return Json{{"kind", "read"}, {"title", "Read"}, {"rawInput", std::move(input)}}; };
  const std::string project = fixture.project().native();
  const std::string home = fixture.home().native();
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string path = "keys/" + std::to_string(i) + "/" + secrets[i];
    EXPECT_FALSE(read_only_request(read({{"file_path", path}}), project, home)) << path;
  }
  for (const auto& name : neighbours)
    EXPECT_TRUE(read_only_request(read({{"file_path", "near/" + name}}), project, home)) << name;
}

// Each reached a secret of the fixture's home when it was run, through a
// step the shell or the program takes after a check of the command's text.
TEST(ReadOnlyCommand, CommandsThatReachTheOwnersSecretsGoToTheOwner) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::vector<Case> cases = {
      // A pattern glued to its option, so the next word is a file.
      {"grep -e. ~/.ssh/id_rsa", false},
      {"grep -rhe. ~", false},
      {"grep -ie. ~/.netrc", false},
      {"grep -eMARKER a.txt ~/.codex/auth.json", false},
      // Globs the shell expands after the names were looked at.
      {"cat ~/.s*/id_*", false},
      {"cat ~/.ne?rc", false},
      {"cat /pro[c]/self/environ", false},
      {"grep -rh . ~/.[a-z]*", false},
      {"cat ../../.c*/gh/hosts.yml", false},
      // Trees below the home.
      {"grep -r . ~/.codex", false},
      {"grep -r . ~/.claude", false},
      {"diff -N ~/.codex empty", false},
      // A cd that fails, never runs or runs in a pipeline.
      {"cd zz; grep -r MARKER ../..", false},
      {"cd src | grep -r MARKER ../..", false},
      {"pwd || cd src; cat ../../.config/gh/hosts.yml", false},
      {"cd src\ncat ../../../.netrc", false},
      {"ls && cd src && cat ../../../.netrc", false},
      // ".." after a system link (/var/run leads to /run).
      {"cat /var/run/../proc/self/environ", false},
      {"cat /var/run/.." + home + "/.config/gh/hosts.yml", false},
      // A line joined inside double quotes.
      {"cat ~/\".ne\\\ntrc\"", false},
      // date reads a file, prints its lines in errors, or sets the clock.
      {"date --file=" + home + "/.config/gh/hosts.yml", false},
      {"date -f/etc/group", false},
      {"date 010100002027", false},
      // Links in the working folder, options that follow them, "--".
      {"cat notes.txt", false, {{"notes.txt", "../../.ssh/id_rsa"}}},
      {"grep -R MARKER .", false, {{"docs", "../.."}}},
      {"grep -r MARKER docs/", false, {{"docs", "../.."}}},
      {"cat -- -/../../../.netrc", false},
      {"ls -L docs", false, {{"docs", "../.."}}},
      {"rg --no-ignore --no-config -j 2 -L MARKER .", false, {{"docs", "../.."}}},
      {"find -L . -name id_rsa", false, {{"docs", "../.."}}},
      {"du -L .", false, {{"docs", "../.."}}},
      {"tree -l", false, {{"docs", "../.."}}},
      {"grep -R MARKER src", false, {{"src/docs", "../../.."}}},
      // A search of docs where docs leads home: the kernel follows a link
      // named on the command line, the option before or after it. Where
      // docs leads to the working folder, its ".." is the folder above,
      // taken after the link (by name it would be notes itself).
      {"grep -rn --include='*.md' Guide docs", false, {{"docs", "../.."}}},
      {"grep -rn Guide docs --include='*.md'", false, {{"docs", "../.."}}},
      {"grep -rn --include='*.md' Guide docs/..", false, {{"notes/docs", ".."}}, "notes"},
      {"grep -rn Guide docs/.. --include='*.md'", false, {{"notes/docs", ".."}}, "notes"},
      // find, run without -L, lists the link and never goes through it.
      {"find . -name '*.yml'", true, {{"src/up", "../../../.config"}}},
      {"diff -r src old", false, {{"old/home", "../../.."}}},
      // rg runs the program it is given.
      {"rg --hostname-bin=./x.sh --hyperlink-format=default x", false},
      {"rg --pre=./x.sh x", false},
      {"rg --search-zip x", false},
      // Start points after -H or -L, option values.
      {"find -H ~ -name id_rsa", false},
      {"find -L / -maxdepth 1", false},
      {"find . -newer ~/.ssh/id_rsa", false},
      {"grep -f" + home + "/.config/gh/hosts.yml a.txt", false},
      {"sort -T/tmp a.txt", false},
      // jq's program reads the environment.
      {"jq -n env", false},
      {"jq -n '$ENV'", false},
      {"jq -n '\"\\(env.HOME)\"'", false},
      // A NUL, and tail's old form that follows for ever.
      {std::string("cat a.txt\0b.txt", 15), false},
      {"tail +1f a.txt", false},
      // Files no list of secret names knows, and the program's own store.
      {"cat ~/.bash_history", false},
      {"cat ~/.cargo/credentials.toml", false},
      {"cat ~/.pgpass", false},
      {"cat ~/.vault-token", false},
      {"cat ~/.mozilla/firefox/owner/logins.json", false},
      {"cat ~/.gemini/oauth_creds.json", false},
      {"cat ~/.claude.json", false},
      {"cat ~/.gitconfig", false},
      {"cat ~/.cache/app.ostrel.desktop/runtime-turns/turn.json", false},
      {"cat ~/.local/share/app.ostrel.desktop/encrypted-life/owner/life.db", false},
      {"cat " + fixture.outside_store().native(), false},
      // A secret inside the working folder, and a search that would read it.
      {"cat .env.local", false},
      {"grep -rn MARKER .", false},
  };
  expect_cases(fixture, cases);
}

// Each was approved by an earlier check that read the command otherwise
// than bash, dash or zsh do, or let a program run unbounded; each reached a
// secret, ran a program or would not end when it was run.
TEST(ReadOnlyCommand, WhatAShellMayReadOtherwiseGoesToTheOwner) {
  SecretHome fixture;
  // A folder to cd into: the shell cannot enter one the owner may not
  // enter, and then runs the rest in the working folder.
  std::filesystem::create_directories(fixture.project() / "docs/a/b");
  const std::vector<Case> cases = {
      // A quoted or escaped digit before ">" is an argument to the shell,
      // so an option's value takes the next word and the program reads it.
      {"nl -v \"1\">&2 ~/.ssh/id_rsa", false},
      {"nl -v \"2\">&1 /proc/self/environ", false},
      {"grep -rh -e . -A \"1\">&2 ~ src", false},
      {"diff -rN -C \"1\">&2 ~ empty", false},
      {"grep -h \"2\">&1 -v ~/.codex/auth.json", false},
      {"ls -aR -w \"1\">&2 ~", false},
      {"nl -v '1'>&2 ~/.ssh/id_rsa", false},
      {"nl -v \\1>&2 ~/.ssh/id_rsa", false},
      {"nl -v 1''>&2 ~/.ssh/id_rsa", false},
      {"nl -v 1\"\">&1 ~/.ssh/id_rsa", false},
      // zsh reads its numeric glob ("<->", any number) as part of the word,
      // a name it matches, and ">" after it as a redirection of its own.
      {"cat notes.md<->>&1", false},
      {"cat notes.md<1-9>&2", false},
      {"cat <-> notes.md", false},
      {"cat notes.md<->/dev/null", false},
      // Other redirections than the three plain words.
      {"ls 1>&2", false},
      {"ls 1>/dev/null", false},
      // Words of quoted and unquoted parts, escapes, and what double
      // quotes do not keep from every shell.
      {"cat 'a'.txt", false},
      {"cat \"a\".txt", false},
      {"cat a\\.txt", false},
      {"echo \"a!b\"", false},
      {"echo \"a\\\\b\"", false},
      // printf's options assign variables, and bash expands the subscript.
      {"printf -v 'a[$(id>&2)]' %s 1", false},
      {"printf '-va[$(id>&2)]' %s 1", false},
      {"printf -v PATH %s tools && ls", false},
      {"echo -e 'a\\c'", false},
      {"echo -n a", false},
      // After ";", "||" or a line break, a failed cd runs the rest here.
      {"cd docs/a/b && pwd; cat ../../.bash_history", false},
      {"cd docs/a/b && ls || cat ../../.bash_history", false},
      {"cd docs/a/b && pwd\ncat ../../.bash_history", false},
      {"cd \"1\">&2 docs/a && pwd; cat ../../.pgpass", false},
      {"cd src && ls; pwd", false},
      // jq reads "$" and the name apart.
      {"jq -rn '$ ENV|to_entries[]|.key+\"=\"+.value'", false},
      {"jq -rn '$\tENV|to_entries[]|.key+\"=\"+.value'", false},
      {"jq -rn '$#c\nENV|to_entries[]|.key+\"=\"+.value'", false},
      // Builtins that read input or run long.
      {"jq -n '[range(1e10)]'", false},
      {"jq -n '[limit(1e10; repeat(1))]'", false},
      {"jq -n '[recurse(.+1)]'", false},
      {"jq -n '[.[]?] | until(false; .)'", false},
      {"jq -n input a.json", false},
      {"jq -n '[inputs]' a.json", false},
      {"jq -n '$__loc__'", false},
      // tail's old forms follow for ever; sort's buffers make files.
      {"tail -cf log", false},
      {"tail -c5f log", false},
      {"sort -S 1 a.txt", false},
      {"sort --buffer-size=1 a.txt", false},
      {"sort --batch-size=2 a.txt", false},
      // A width or precision that prints gigabytes.
      {"printf '%2000000000s' x", false},
      {"printf '%.2000000000f' 1", false},
      {"printf '%*s' 2000000000 x", false},
  };
  expect_cases(fixture, cases);
}

// What agents read most, and the bounds of it.
TEST(ReadOnlyCommand, LinesCountsAndFileTypesAreApproved) {
  SecretHome fixture;
  const std::vector<Case> cases = {
      {"sed -n '1,80p' README.md", true},
      {"sed -n 5p a.txt", true},
      {"sed -n '$p' a.txt", true},
      {"sed -n '1p;2,$p' README.md src/main.c", true},
      {"uniq -c a.txt", true},
      {"sort a.txt b.txt | uniq -c", true},
      {"uniq -d -f 1 a.txt", true},
      {"file a.txt", true},
      {"file -b src/main.c", true},
      {"file -i a.json", true},
      {"printf '%s\\n' a b", true},
      {"printf '%-20s|%5.2f\\n' a 1", true},
      {"head -n -1 a.txt", true},
      {"tail -n 3 log", true},
      {"jq '.name' a.json", true},
      {"jq -r 'keys | length' a.json", true},
      {"jq '.[\"name\"]' a.json", true},
      {"jq 'to_entries[] | select(.key == \"name\") | .value' a.json", true},
      {"jq '{name, n: (.name | length)}' a.json", true},
      {"sed -n 1p src/main.c | uniq", true},
      // Scripts that write, read a script or run a command; a second uniq
      // file is written; secrets stay secret.
      {"sed -n '1,80p' ~/.ssh/id_rsa", false},
      {"sed -i 1p a.txt", false},
      {"sed -n 1p -i a.txt", false},
      {"sed -n '1w out' a.txt", false},
      {"sed -n 's/a/b/w out' a.txt", false},
      {"sed -n 1e a.txt", false},
      {"sed -n -f prog.jq a.txt", false},
      {"sed -n -e 1p a.txt", false},
      {"uniq a.txt out", false},
      {"uniq a.txt -c", false},
      {"uniq -c ~/.pgpass", false},
      {"file -z a.txt", false},
      {"file -f list0", false},
      {"file ~/.ssh/id_rsa", false},
      {"head -c 1K a.txt", false},
      {"tail -5f log", false},
      {"printf '%b' a", false},
      {"printf %s ~/.ssh/id_rsa", true},
      {"jq '\"\\(env.HOME)\"' a.json", false},
      {"jq '.. | .a' a.json", false},
      {"jq '.a |= 1' a.json", false},
      {"jq 'def f: 1; f' a.json", false},
      {"jq '@sh' a.json", false},
      {"jq '\"x\" * 100000' a.json", false},
      {"jq '{a: input}' a.json", false},
      {"jq '. env' a.json", false},
  };
  expect_cases(fixture, cases);
}

TEST(ReadOnlyCommand, OrdinaryWorkIsApproved) {
  SecretHome fixture;
  const std::vector<Case> cases = {
      // ls may be aliased to colour each link by where it leads, and the
      // top holds links to the home's keys (one there, one not): told no
      // colour, it lists them as names.
      {"ls -la --color=never", true},
      {"cat src/main.cpp", false},
      {"grep -rn \"fn main\" src", true},
      {"find . -name '*.rs'", true},
      {"find . -name '*[.]rs'", true},
      {"find . -name '*[[:digit:]].rs'", true},
      {"find . -name '*[=]*'", true},
      {"find . -regex '.*\\.[ch]'", true},
      {"grep -r --include='*.[ch]' x src", true},
      {"head -n 20 README.md", true},
      {"wc -l src/*.c", true},
      {"diff a.txt b.txt", true},
      {"cat /usr/include/stdio.h", false},
      // Values attached or in the next word, clusters, "--".
      {"grep -e TODO -n README.md", true},
      {"grep -ne TODO README.md", true},
      // A word of quoted and unquoted parts asks; quoted whole it passes.
      {"grep -rn --include='*.c' TODO src", true},
      {"grep -rn --include=\"*.c\" TODO src", true},
      {"grep -rn --include=*'.c' TODO src", false},
      {"grep -rn '--include=*.c' TODO src", true},
      {"grep -c -- -x a.txt", true},
      {"head -5 README.md", true},
      {"tail -n +2 README.md", true},
      {"sort -t, -k2 -r a.txt", true},
      {"cut -d: -f1 a.txt", true},
      {"jq -r .name a.json", true},
      {"cat a.txt -n", false},
      {"date +%Y-%m-%d", true},
      {"date -u", true},
      // Globs inside the working folder.
      {"cat src/*.c", false},
      // Where bash's GLOBIGNORE leaves out every match, under nullglob ls
      // lists the top, and may colour its links by where they lead.
      {"ls src/*", false},
      {"ls --color=never src/*", true},
      // The option after the operand: where POSIXLY_CORRECT is set it is a
      // file's name that is not there, and ls lists src's files coloured,
      // none of them a link; with it there, the top is never listed.
      {"ls src/* --color=never", true},
      {"ls -d s?c", true},
      // The old "-NUM" of tail, digits only.
      {"tail -20 log", true},
      {"tail -20f log", false},
      // Links that stay inside.
      {"cat notes.txt", false, {{"notes.txt", "a.txt"}}},
      {"grep -rn TODO code", true, {{"code", "src"}}},
      {"find . -name '*.c'", true, {{"src/self", "."}}},
  };
  expect_cases(fixture, cases);
}

TEST(ReadOnlyCommand, AcceptsOnlyTheGrammarAndTheInspectionPrograms) {
  SecretHome fixture;
  const std::vector<Case> cases = {
      {"ls -la && git status", false},
      {"ls -la &", false},
      {"ls | tee out", false},
      // ls may be aliased to colour each link by where it leads, and the
      // top holds links to the home's keys (one there, one not): told no
      // colour, it lists them as names.
      {"ls --color=never -la && pwd", true},
      {"cat notes.txt | grep -n word", false},
      {"grep -n word ~/.ssh/config", false},
      {"grep -rn word src", true},
      {"find . -name '*.rs' -delete", false},
      {"find . -name '*.rs' -exec cat {} \\;", false},
      {"find . -name '*.rs' -fprint out", false},
      {"find . -name '*.rs' -execdir cat \\;", false},
      // The home's path, which is no secret; quoted, the grammar does not
      // read it.
      {"echo $HOME", true},
      {"echo \"$HOME\"", false},
      {"echo '$HOME'", true},
      {"cd ~/.ssh && ls", false},
      {"cd .. && cd .. && ls -R", false},
      {"cd", false},
      {"cd -", false},
      {"git -C ../other log --oneline", false},
      {"git branch -vv", false},
      {"git stash list", false},
      {"sort -o out.txt a.txt", false},
      {"sort a.txt", true},
      {"tail -f log", false},
      {"tail -n 5 log", true},
      {"date -s 12:00", false},
      {"date +%Y", true},
      {"tree -o x", false},
      {"ls --color=never 2>/dev/null", true},
      {"ls --color=never 2> /dev/null", true},
      {"ls 2>  /dev/null | head", true},
      {"ls 2> /dev/nullx", false},
      {"ls 2>&1 | head", true},
      {"ls > /dev/null", false},
      {"ls --color=never >/dev/null", true},
      {"ls > /dev/null2", false},
      {"ls >> out", false},
      {"ls > out", false},
      {"ls 3>/dev/null", false},
      {"cat < notes", false},
      {"ls --color=never;", true},
      {"ls;;pwd", false},
      {";ls", false},
      {"", false},
      {"head server.pem", false},
      {"cat /etc/passwd", false},
      {"cat ../../../../etc/hosts", false},
      {"cat /proc/self/environ", false},
      {"cat /sys/class/net/lo/address", false},
      {"cat /dev/stdin", false},
      {"diff --from-file=~/.ssh/id_rsa a.txt", false},
      {"diff --from-file=a.txt b.txt", true},
      {"/bin/ls", false},
      {"A=1 ls", false},
      {"rm -rf x", false},
      {"ls |& head", false},
      {"ls # note", false},
      {"echo a#b", false},
      {"echo `id`", false},
      {"(ls)", false},
      {"echo {a,b}", false},
      {"echo 'a", false},
      {"echo \"a", false},
      {"echo a\\", false},
      {"ls \\\n-la", false},
      {"ls --color=never\npwd", true},
      {"ls --color=never || pwd", true},
      {"ls\r", false},
      {"ls \x1b[2J", false},
      {"ls \xc2\x9b", false},
      {"ls \xff", false},
      {"grep -e x ~/.aws", false},
      {"grep --pre=cat x a.txt", false},
      {"rg -z x", false},
      {"grep -D read x a.txt", false},
      {"grep -d recurse x src", true},
      {"grep -d rec x src", false},
      {"ls -R src", true},
      {"ls -R ~", false},
      {"du -sh /usr", false},
      {"ls ~/library", false},
      {"ls ~/Library/Mail", false},
      {"find ~ -name x", false},
      {"find . ! -name x", true},
      {"find . \\( -name '*.c' -o -name '*.rs' \\) -print", false},
      {"find . '(' -name '*.c' -o -name '*.rs' ')' -print", true},
      {"printf '%s' a", true},
      {"echo ab | tr a-z A-Z", true},
      // Options nobody listed, and long options only when written whole.
      {"cat --show-all a.txt", false},
      {"cat --show-a a.txt", false},
      {"sort --rev a.txt", false},
      {"ls --dired", false},
      {"wc --total=always a.txt", false},
      {"head --help", false},
      // Globs the check will not expand.
      {"cat **/main.c", false},
      {"cat nothing*", false},
      // A glob that matches nothing reaches grep as written, or not at all:
      // either way an option it reads, or nothing.
      {"grep --include=*.c x src", true},
      {"c?t a.txt", false},
      {"cat =ls", false},
      {"cat x=~/.claude.json", false},
      {"grep --file=~/.claude.json a.txt", false},
      {"cat ~+/a.txt", false},
      // zsh takes "~name" for the folder in the variable "name".
      {"ls ~bin", false},
      {"cat ~PWD/a.txt", false},
      {"cat '~'/a.txt", false},
      {"cat '~/a.txt'", false},
  };
  expect_cases(fixture, cases);

  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  // Only from inside the working folder.
  EXPECT_FALSE(read_only_command("ls", fixture.home().native(), *places));
  EXPECT_FALSE(read_only_command("rg word", "/tmp", *places));
}

// Options that read a whole tree or the files named in a list reach past the
// operands: those go to the owner.
TEST(ReadOnlyCommand, OptionsThatReadATreeOrNamedFilesGoToTheOwner) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::string above_home = fixture.home().parent_path().native();
  const std::vector<Case> cases = {
      {"diff -rN ~ /tmp/empty", false},
      {"diff -r --new-file " + home + " /tmp/e", false},
      {"diff -rN / /tmp/empty", false},
      {"diff -rN " + above_home + " /tmp/empty", false},
      {"diff --recursive -N ~ empty", false},
      {"diff -N ~ empty", false},
      {"diff ~ -", false},
      {"diff -r --from-file=" + home + " empty", false},
      {"diff -r --to-file=../.. src", false},
      {"diff -rN src old", true},
      {"diff a.txt b.txt", true},
      {"diff --from-file=a.txt b.txt", true},
      {"cat ~/.ssh/id_rsa", false},
      {"grep -r key ~", false},
      {"grep --dir=recurse MARKER ~", false},
      {"grep --directories=recurse MARKER ~", false},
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
      {"jq -n --rawfile k a.txt '$k'", false},
      {"jq -n --rawfile k ~/.ssh/id_rsa '$k'", false},
      {"jq -n --slurpfile k ~/.codex/auth.json '$k'", false},
      {"jq -f prog.jq a.json", false},
      {"jq --from-file prog.jq a.json", false},
      {"jq -nf prog.jq", false},
      {"jq -n -L" + home + "/.codex 'import \"auth\" as $a; $a'", false},
      {"jq -n -L ~/.codex 'import \"auth\" as $a; $a'", false},
      {"cd ~ && jq -n 'import \".codex/auth\" as $a; $a'", false},
      {"jq -n 'include \"m\"; f'", false},
      {"head ~", false},
      {"tail ~", false},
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
  expect_cases(fixture, cases);
}

TEST(ReadOnlyCommand, SizeLimits) {
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const std::string cwd = fixture.project().native();
  std::string longest = "echo " + std::string(kMaxCommandBytes - 5, 'a');
  EXPECT_TRUE(read_only_command(longest, cwd, *places));
  EXPECT_FALSE(read_only_command(longest + "a", cwd, *places));
  std::string segments = "pwd";
  for (std::size_t i = 1; i < kMaxCommandSegments; ++i) segments += ";pwd";
  EXPECT_TRUE(read_only_command(segments, cwd, *places));
  EXPECT_FALSE(read_only_command(segments + ";pwd", cwd, *places));
  // A glob of more matches than its bound, and a tree past the walk's bound.
  std::filesystem::create_directories(fixture.project() / "many");
  for (std::size_t i = 0; i <= kMaxGlobMatches; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    std::ofstream(fixture.project() / "many" / name, std::ios::app);
  }
  EXPECT_TRUE(read_only_command("ls many", cwd, *places));
  EXPECT_FALSE(read_only_command("cat many/f*", cwd, *places));
  EXPECT_TRUE(read_only_command("cat many/f1*", cwd, *places));
  std::filesystem::create_directories(fixture.project() / "big");
  for (std::size_t i = 0; i <= kMaxWalkEntries; ++i)
    std::ofstream(fixture.project() / "big" / std::to_string(i), std::ios::app);
  // ls prints every name of a folder it lists.
  EXPECT_FALSE(read_only_command("ls big", cwd, *places));
  EXPECT_TRUE(read_only_command("ls -d big", cwd, *places));
  EXPECT_FALSE(read_only_command("grep -r x big", cwd, *places));
  EXPECT_FALSE(read_only_command("find big", cwd, *places));
}

TEST(ReadOnlyCommand, ResolvesAndJudgesPaths) {
  EXPECT_EQ(resolve("~/notes", "/x", kHome), "/Users/owner/notes");
  EXPECT_EQ(resolve("~", "/x", kHome), "/Users/owner");
  EXPECT_EQ(resolve("../../../../etc", "/usr/share/doc", kHome), "/etc");
  EXPECT_EQ(resolve("", "/Users/owner/p", kHome), "/Users/owner/p");
  EXPECT_EQ(resolve("./a/./b/..", "/p", kHome), std::nullopt);
  EXPECT_EQ(resolve("~root/x", "/p", kHome), "/root/x");
  EXPECT_EQ(resolve("~no-such-user-here/x", "/p", kHome), std::nullopt);

  // On disk: links followed and ".." taken after them.
  SecretHome fixture;
  const std::string home = fixture.home().native();
  const std::string project = fixture.project().native();
  fixture.link("docs", "../..");
  fixture.link("loop", "loop");
  EXPECT_EQ(resolve("docs/.ssh/id_rsa", project, home), home + "/.ssh/id_rsa");
  EXPECT_EQ(resolve("docs/../x", project, home), fixture.home().parent_path().native() + "/x");
  // The kernel goes back from no name that does not exist or is no folder.
  EXPECT_EQ(resolve("missing/../../a", project, home), std::nullopt);
  EXPECT_EQ(resolve("a.txt/..", project, home), std::nullopt);
  EXPECT_EQ(resolve("src/../a.txt", project, home), project + "/a.txt");
  EXPECT_EQ(resolve("/var/run/../usr", "/", home), "/usr");
  EXPECT_EQ(resolve("loop/x", project, home), std::nullopt);
  EXPECT_EQ(resolve("/proc/self/cwd", "/", home), std::nullopt);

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

TEST(ReadablePlaces, AreTheWorkingFolderAndTheSoftwareFolders) {
  SecretHome fixture;
  const std::string home = fixture.home().native();
  // A working folder must be a folder of its own, not the home or above it.
  for (const std::string& work : {home, home + "/", fixture.home().parent_path().native(), std::string("/"),
                                  home + "/.ssh", home + "/work/none", home + "/work/app/a.txt", std::string("/etc"),
                                  std::string("work/app")})
    EXPECT_FALSE(ReadablePlaces::of(work, home)) << work;
  auto places = ReadablePlaces::of(home + "/work/app/./", home);
  ASSERT_TRUE(places);
  EXPECT_EQ(places->work(), fixture.project().native());
  struct Case {
    std::string path;
    bool readable;
  };
  const Case cases[] = {
      {fixture.project().native(), true},   {fixture.project().native() + "/src/x", true},
      {fixture.project().native() + "/.env", false}, {home + "/work/other", false},
      {home + "/notes.txt", false},         {"/usr/include/stdio.h", true},
      {"/opt/x", true},                     {"/lib64/x", true},
      {"/etc/hostname", false},             {"/run/user", false},
      {"/tmp/x", false},                    {"/var/log/syslog", false},
      {"/usr/share/x/server.key", false},   {"/home/other/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(places->readable(c.path), c.readable) << c.path;
}

// A program that follows links walks what they lead to as part of the tree:
// a link into /usr is only as readable as everything below it, and maven's
// folder there links on into /etc.
TEST(ReadOnlyCommand, LinksAProgramFollowsAreWalkedToTheirEnds) {
  auto linking_to_etc = software_folder_linking_to_etc();
  if (!linking_to_etc) GTEST_SKIP() << "no software folder here links into /etc";
  SecretHome fixture;
  std::vector<Case> cases = {
      {"diff -rN vendor empty", false, {{"vendor/mvn", *linking_to_etc}}},
      {"diff -r vendor empty", false, {{"vendor/mvn", *linking_to_etc}}},
      {"diff -r --from-file=vendor empty", false, {{"vendor/mvn", *linking_to_etc}}},
      {"diff -rN vendor empty", false, {{"vendor/local", "/usr/local"}}},
      // Without following, the link itself is what is compared or skipped.
      {"diff -rN --no-dereference vendor empty", true, {{"vendor/mvn", *linking_to_etc}}},
      {"grep -rn x vendor", true, {{"vendor/mvn", *linking_to_etc}}},
      // A link round to a folder already walked ends the walk there.
      {"diff -r src old", true, {{"src/self", "."}}},
  };
  if (std::filesystem::exists("/usr/lib/ssl/misc"))
    cases.push_back({"diff -rq third empty", true, {{"third/misc", "/usr/lib/ssl/misc"}}});
  expect_cases(fixture, cases);

  // A search tool call reads the whole folder it is given, links followed.
  fixture.link("vendor/mvn", *linking_to_etc);
  auto search = [](Json input) { return Json{{"kind", "search"}, {"title", "Grep"}, {"rawInput", std::move(input)}}; };
  const std::string project = fixture.project().native();
  const std::string home = fixture.home().native();
  EXPECT_FALSE(read_only_request(search({{"path", "vendor"}, {"pattern", "password"}}), project, home));
  EXPECT_FALSE(read_only_request(search({{"file_path", "vendor"}, {"pattern", "password"}}), project, home));
  EXPECT_FALSE(read_only_request(search({{"path", project + "/vendor/mvn"}}), project, home));
  EXPECT_TRUE(read_only_request(search({{"path", "src"}, {"pattern", "TODO"}}), project, home));
}

// Tool calls: a folder given as "file_path" is walked as a search walks
// one, and a pattern is a path only where it has a glob's characters.
TEST(ReadOnlyRequest, SearchesWalkTheirFoldersAndReadPatternsAsText) {
  SecretHome fixture;
  const std::string project = fixture.project().native();
  const std::string home = fixture.home().native();
  auto search = [](Json input) { return Json{{"kind", "search"}, {"title", "Grep"}, {"rawInput", std::move(input)}}; };
  auto read = [](Json input) { return Json{{"kind", "read"}, {"title", "Read"}, {"rawInput", std::move(input)}}; };
  struct Request {
    const char* name;
    Json call;
    bool read_only;
  };
  const Request requests[] = {
      // The working folder holds .env.local.
      {"folder as file_path", search({{"file_path", "."}, {"pattern", "KEY"}}), false},
      {"folder as file_path, absolute", search({{"file_path", project}, {"pattern", "KEY"}}), false},
      {"folder read", read({{"file_path", project}}), false},
      {"clean folder as file_path", search({{"file_path", "src"}, {"pattern", "TODO"}}), true},
      {"route as the pattern", search({{"path", "src"}, {"pattern", "/api/users"}}), true},
      // Asked as the folder it would lie in is, whether or not it exists.
      {"absolute text as the pattern", search({{"path", "src"}, {"pattern", "/usr/local/etc/none"}}), false},
      {"absolute path outside as the pattern", search({{"path", "src"}, {"pattern", "/usr/local/etc"}}), false},
      {"pattern naming files in /etc", search({{"path", "src"}, {"pattern", "/etc/*"}}), false},
      {"pattern naming a secret", search({{"path", "src"}, {"pattern", ".env"}}), false},
      {"pattern naming the home's names", search({{"path", "src"}, {"pattern", home + "/*"}}), false},
      // Whether the kernel fails on the way tells what is there outside.
      {"read through a key", read({{"file_path", home + "/.ssh/id_rsa/../../work/app/README.md"}}), false},
      {"read through a folder outside", read({{"file_path", home + "/.ssh/../work/app/README.md"}}), false},
      {"search through a missing folder", search({{"path", home + "/.aws/../work/app/src"}, {"pattern", "TODO"}}),
       false},
      {"read of a file inside by its absolute path", read({{"file_path", project + "/README.md"}}), true},
      {"read of a pipe", read({{"file_path", "pipe"}}), false},
  };
  ASSERT_EQ(::mkfifo((project + "/pipe").c_str(), 0600), 0);
  for (const auto& r : requests) EXPECT_EQ(read_only_request(r.call, project, home), r.read_only) << r.name;
}

// The "etc" folders of the software places hold configuration and tokens,
// and npm's and git's settings files are secrets wherever they are.
TEST(ReadOnlyCommand, SoftwareConfigurationAndSettingsFilesGoToTheOwner) {
  SecretHome fixture;
  const std::vector<Case> cases = {
      {"cat /usr/local/etc/npmrc", false},
      {"cat /usr/local/etc/gitconfig", false},
      {"cat /usr/etc/gitconfig", false},
      {"cat /opt/tool/etc/settings.xml", false},
      {"ls /usr/local/etc", false},
      {"cat npmrc", false},
      {"cat config/gitconfig", false},
      {"cat .gitconfig", false},
      {"cat sub/.npmrc", false},
      {"cat /usr/include/stdio.h", false},
  };
  expect_cases(fixture, cases);
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  for (const char* path : {"/usr/local/etc/npmrc", "/usr/etc", "/opt/x/etc/y", "/usr/share/x/etc/z"})
    EXPECT_FALSE(places->readable(path)) << path;
  for (const char* path : {"/usr/share/etcetera", "/usr/local/lib/x", "/opt/x/share/y"})
    EXPECT_TRUE(places->readable(path)) << path;
  for (const char* path : {"/p/npmrc", "/p/.npmrc", "/p/gitconfig", "/p/.gitconfig", "/p/gitconfig/x"})
    EXPECT_TRUE(sensitive(path, kHome)) << path;
  EXPECT_FALSE(sensitive("/p/gitconfig.md", kHome));
}

// The ordinary reads of an agent in a web project pass; what would read a
// secret, or list more than a walk may take, still asks.
TEST(ReadOnlyCommand, OrdinaryReadsInAWebProjectAreApproved) {
  SecretHome fixture;
  make_web_project(fixture, true);
  const std::vector<Case> cases = {
      // Only names or sizes, no link followed: only what is printed counts.
      {"find . -name '*.ts' -not -path './node_modules/*'", true},
      {"find . -name '*.json' ! -path '*/node_modules/*'", true},
      {"find . -maxdepth 2 -type d", true},
      {"find . -type f -maxdepth 1", true},
      {"tree -L 2", true},
      {"tree -L 2 -d", true},
      {"du -sh node_modules", true},
      {"du -sh .venv", true},
      {"du -h -d 1 .", true},
      {"du -sh src *.json", true},
      {"ls -la", true},
      {"ls node_modules | head", true},
      {"ls -la .venv/bin", true},
      {"cat package.json", true},
      {"find src -name '*.tsx'", true},
      {"grep -rn foo src", true},
      {"wc -l src/*.ts", true},
      // The dotenv template the project commits, read as its other files.
      {"cat .env.example", true},
      // Globs of hidden names, and secrets.
      {"du -sh .e*", false},
      // du -s shows a secret's name and size, as ls -la does.
      {"du -sh *", true},
      {"du -sh .*", false},
      {"ls -d .*", false},
      {"cat .[e]*", false},
      {"grep -rn foo .", false},
      {"grep -rn foo --exclude-dir=node_modules .", true},
      // More than the walk's bound to print.
      {"find . -type f", false},
      {"find . -name '*.ts' -o -not -path './node_modules/*'", false},
      {"find . \\( -not -path './node_modules/*' \\)", false},
      // An action before the test prints every entry that reaches it.
      {"find . -print -not -path './node_modules/*'", false},
      {"find . -print -name '*.ts'", false},
      {"find . -printf '%p\\n' -name '*.ts'", false},
      {"find . -print0 ! -path './node_modules/*'", false},
      {"find . -name '*.ts' -not -path './node_modules/*' -print", true},
      {"find . -not -path './node_modules/*' -printf '%p\\n'", true},
      {"ls -R", false},
      {"tree", false},
      {"du -a .", false},
      {"find -L . -maxdepth 1", true},
  };
  expect_cases(fixture, cases);
}

// grep does not enter the folders --exclude-dir names, nor does the walk.
TEST(ReadOnlyCommand, TheWalkLeavesOutTheFoldersGrepLeavesOut) {
  SecretHome fixture;
  make_web_project(fixture, false);
  const std::vector<Case> cases = {
      {"grep -rn foo --exclude-dir=node_modules .", true},
      {"grep -rn --exclude-dir=node_modules --exclude-dir=.venv foo", true},
      {"grep -rln '--exclude-dir=node_*' foo .", true},
      {"grep -rn --exclude-dir node_modules foo src .", true},
      // Past the first operand a getopt that stops there (POSIXLY_CORRECT)
      // takes the option for a file and the folder for an operand: the
      // folder is still looked through, and here it is the value too.
      {"grep -rn foo --exclude-dir node_modules src .", false},
      {"grep -rn foo --exclude-dir=node_modules .", false, {{"node_modules/keys", "../../../.ssh"}}},
      {"grep -rn --exclude-dir=node_modules foo .", true, {{"node_modules/keys", "../../../.ssh"}}},
      {"grep -rn foo .", false},
      {"grep -rn foo --exclude-dir=src .", false},
      {"grep -rn foo --exclude-dir=./node_modules .", false},
      {"grep -rn foo --exclude-dir=node_modules . ~/.codex", false},
      {"grep -rn foo --exclude-dir=node_modules .", false, {{"src/keys", "../../../.ssh"}}},
      {"grep -rn foo --exclude-dir=node_modules .", false, {{"src/.env", "../package.json"}}},
      // grep takes the name without its trailing "/"; "node_modules/." is
      // no name, and leaves nothing out.
      {"grep -rn --exclude-dir=node_modules/ foo .", true},
      {"grep -r --exclude-dir=node_modules// --exclude-dir=.venv/ foo .", true},
      {"grep -rn --exclude-dir=node_modules/ foo .", true, {{"node_modules/keys", "../../../.ssh"}}},
      {"grep -rn --exclude-dir=node_modules/. foo .", false},
      {"grep -rn --exclude-dir=src/ foo .", false, {{"src/keys", "../../../.ssh"}}},
  };
  expect_cases(fixture, cases, true);
}

// A file the check reads (an ignore file of the folder rg searches) that
// another program inside the project swaps for a FIFO between the check's
// look at it and its open never holds the check: an open of a FIFO no one
// writes to would wait for ever, and the owner's turn with it.
TEST(ReadOnlyCommand, AFileSwappedForAFifoWhileTheCheckReadsItNeverHoldsTheCheck) {
  namespace fs = std::filesystem;
  SecretHome fixture;
  const fs::path project = fixture.project();
  const std::string command = "rg --no-config hello race";
  SecretHome::write(project / "race/x.txt", "hello\n");
  SecretHome::write(project / "race/.gitignore", "*.log\n");
  const fs::path fifo = project / "kept.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto places = ReadablePlaces::of(project.native(), fixture.home().native());
  ASSERT_TRUE(places);
  ASSERT_TRUE(read_only_command(command, project.native(), *places));
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    const fs::path next = project / "next";
    const fs::path ignore = project / "race/.gitignore";
    for (bool as_fifo = true; !done; as_fifo = !as_fifo) {
      ::unlink(next.c_str());
      if (as_fifo) {
        if (::link(fifo.c_str(), next.c_str()) != 0) continue;
      } else {
        SecretHome::write(next, "*.log\n");
      }
      ::rename(next.c_str(), ignore.c_str());
    }
  });
  auto checks = std::async(std::launch::async, [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i)
      read_only_command(command, project.native(), *places);
  });
  const bool ended = checks.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  done = true;
  swapper.join();
  // A check held in its open is let go by a writer, so that the test ends.
  while (checks.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(ended) << "a check waited on the FIFO";
}

// A second name of a file in the working folder (a hard link) may be one
// of the owner's secrets: what reads the file goes to the owner, what only
// lists names does not, nor what lists the details of the files beside it.
TEST(ReadOnlyCommand, FilesWithAnotherNameGoToTheOwner) {
  SecretHome fixture;  // linked/backup.txt is a second name of ~/.ssh/id_rsa
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "src/notes.txt");
  const std::vector<Case> cases = {
      {"cat linked/backup.txt", false},
      {"wc -c linked/backup.txt", false},
      {"grep -n . src/notes.txt", false},
      {"grep -rn x src", false},
      {"cat linked/*.txt", false},
      // ls may be aliased to colour each link by where it leads, and the
      // top holds links to the home's keys (one there, one not): told no
      // colour, it lists them as names.
      {"ls -la --color=never", true},
      {"ls -a --color=never linked", true},
      {"ls -a linked | head", true},
      {"ls -p --file-type --color=never linked", true},
      {"find . -name '*.txt'", true},
      {"tree -n linked", true},
      {"tree linked | head", true},
      {"cat a.txt", false},
      // The order a listing puts names in, or the names a test picks, tells
      // the inode's size, times, number or owner as a long listing does.
      {"ls -i linked", false},
      {"ls -S linked", false},
      {"ls -1t linked", false},
      {"ls -c linked", false},
      {"ls -u linked", false},
      {"ls --sort=size linked", false},
      {"ls --sort time linked", false},
      {"ls --time=atime linked", false},
      {"ls -r --sort=extension --time-style=iso --color=never linked", true},
      {"tree -t linked", false},
      {"tree -c linked", false},
      {"tree -r -n linked", true},
      {"find linked -size -2k", false},
      {"find linked -links 2", false},
      {"find linked -newer a.txt", false},
      {"find linked -newermm a.txt", false},
      {"find linked -mmin -5", false},
      {"find linked -not -ctime 3", false},
      {"find linked -inum 1", false},
      {"find linked -samefile a.txt", false},
      {"find linked -used 1", false},
      {"find linked -empty", false},
      {"find linked -perm -400", false},
      {"find linked -uid 0 -o -gid 0", false},
      {"find linked -user 0", false},
      {"find linked -readable", false},
      {"find linked -type f -name '*.txt'", true},
      // find prints at each action it reaches, before a later test fails.
      {"find linked -ls -name zzz", false},
      {"find linked -size -2k -print -name zzz", false},
      {"find linked -printf '%p %s\\n' ! -path '*'", false},
      {"find linked -executable", false},
      // A kind's mark and an alias's colours show the inode's mode: "*"
      // and green where another name of it is executable, setuid and
      // sticky colours too. ls is judged as aliased to --color=auto, and
      // tree colours a terminal's listing wherever LS_COLORS is set.
      {"ls -F --color=never linked", false},
      {"ls --classify --color=never linked", false},
      {"ls --indicator-style=classify --color=never linked", false},
      {"ls -a linked", false},
      {"ls linked/backup.txt", false},
      {"ls -d linked/backup.txt", false},
      {"tree -F -n linked", false},
      {"tree linked", false},
      {"tree -a linked", false},
  };
  expect_cases(fixture, cases);
  auto read = [](Json input) { return Json{{"kind", "read"}, {"title", "Read"}, {"rawInput", std::move(input)}}; };
  const std::string project = fixture.project().native();
  EXPECT_FALSE(
      read_only_request(read({{"file_path", SecretHome::kHardLinkToSecret}}), project, fixture.home().native()));
  EXPECT_TRUE(read_only_request(read({{"file_path", "a.txt"}}), project, fixture.home().native()));

  // The shell that runs a command may read names in another locale than
  // the check's: "?" takes one byte in C and one character in UTF-8, and
  // h/é (two bytes) and h/😀 (four) are more names of ~/.netrc,
  // as d/é/notes is. Whichever locale the check runs in, a name a glob
  // leaves out in one reading and takes in the other is judged.
  std::filesystem::create_directories(fixture.project() / "h");
  std::filesystem::create_directories(fixture.project() / "d/\xc3\xa9");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h/\xc3\xa9");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h/\xf0\x9f\x98\x80");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "d/\xc3\xa9/notes");
  SecretHome::write(fixture.project() / "h/z", "abc\n");
  SecretHome::write(fixture.project() / "docs/guide.md", "# Guide\n");
  // Names a language's own reading takes: "ä:]" in de_DE's a-z, "x:]" in
  // C's A-z but not de_DE's, 中 in Japanese's jkanji class; and names
  // whose bytes are characters of another set: é in ISO-8859-1, あ in
  // EUC-JP.
  for (const char* folder : {"h11", "b7/x:]", "e", "f/\xe9", "j", "h12", "h13"})
    std::filesystem::create_directories(fixture.project() / folder);
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h11/\xc3\xa4:]");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "b7/x:]/n");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h/\xe4\xb8\xad");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "e/\xe9");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "f/\xe9/n");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "j/\xa4\xa2");
  // 中 is E4 B8 AD: Big5 and GB18030 pair B8 AD's second half with the
  // byte after it, so "中\\" and "中]" are two characters there.
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h12/\xe4\xb8\xad\\x");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h13/x");
  // Shift_JIS and JOHAB read the byte of a backslash as a currency sign,
  // which escapes nothing: a backslash and "**" there take every name
  // beginning with it.
  for (const char* folder : {"y1", "y2"}) std::filesystem::create_directories(fixture.project() / folder);
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "y1/\\x");
  SecretHome::write(fixture.project() / "y1/z", "abc\n");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "y2/\\x]n");
  // A docs folder whose notes.md is another name of ~/.netrc.
  SecretHome::write(fixture.project() / "h14/docs/guide.md", "# Guide\n");
  std::filesystem::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h14/docs/notes.md");
  testing::give_to_shell_user(fixture.project().native());
  const std::vector<Case> locale_cases = {
      // A class-looking bracket fnmatch reads otherwise, a class of a
      // language's own, a class over another character set.
      {"grep -r --include='[[:a-z]:]' SECRET h11", false},
      {"grep -r --include='[[:x[=a=]]:]' SECRET h11", false},
      {"grep -r --exclude-dir='[[:A-z]:]' SECRET b7", false},
      {"grep -r --include='[[:jkanji:]]' SECRET h", false},
      {"grep -r --include='[[:alpha:]]' SECRET e", false},
      {"grep -r --exclude-dir='[![:alpha:]]' SECRET f", false},
      {"grep -r --include='?' SECRET j", false},
      {"grep -r --include='[!z]' SECRET j", false},
      {"grep -r --include='\xe4\xb8\xad\\**' SECRET h12", false},
      {"grep -r --include='[\xe4\xb8\xad]x]' SECRET h13", false},
      {"grep -r --include='[^\xe4\xb8\xad]]*' SECRET h13", false},
      {"grep -r --include='\\**' SECRET y1", false},
      {"grep -r --include='[\\]x]*' SECRET y2", false},
      {"grep -r --include='z' abc y1", true},
      {"grep -rn --include='*.[mt]d' Guide docs", true},
      {"grep -r --include='?' SECRET h", false},
      {"grep -r --include='[!z]' SECRET h", false},
      {"grep -r --exclude-dir='?' SECRET d", false},
      {"find h -size -57c -name '?'", false},
      // A range takes what the shell's language collates into it.
      {"grep -r --include='[a-f]' SECRET h", false},
      {"grep -rn --include='*.md' Guide docs", true},
      {"grep -rn Guide docs --include='*.md'", true},
      // The glob takes a second name of the secret inside docs, and a link
      // there to it that -R follows.
      {"grep -rn --include='*.md' Guide docs", false, {}, "h14"},
      {"grep -rn Guide docs --include='*.md'", false, {}, "h14"},
      {"grep -Rn --include='*.md' Guide docs", false, {{"docs/netrc.md", "../../../.netrc"}}},
      {"grep -Rn Guide docs --include='*.md'", false, {{"docs/netrc.md", "../../../.netrc"}}},
      // Where POSIXLY_CORRECT is set, an option after the operand is one
      // more file: here a link to the secret of that name.
      {"grep -rn Guide docs --include='*.md'", false, {{"--include=*.md", "../../.netrc"}}},
      {"grep -rn --include='*.md' Guide docs", true, {{"--include=*.md", "../../.netrc"}}},
      {"grep -rn --include='*.md' SECRET h", true},
      {"grep -rn --include='z' abc h", true},
      {"find h -name 'z'", true},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    expect_cases(fixture, locale_cases);
    std::setlocale(LC_ALL, before.c_str());
  }
}

// Files the commands below are run on: two notes, which a glob makes
// uniq's input and output; names that mean something to a shell or a
// program; a repository's own cat; a folder whose link leads home; 17
// inputs for a merge; a link to the owner's key.
void make_hostile_names(const SecretHome& fixture) {
  namespace fs = std::filesystem;
  const fs::path project = fixture.project();
  const auto write = &SecretHome::write;
  write(project / "notes/a.txt", "one\n");
  write(project / "notes/b.txt", "two\n");
  write(project / "hostile/path[$(id>&2)]", "1\n");
  write(project / "logs/+1f", "line\n");
  write(project / "logs/a.log", "line\n");
  write(project / "bin/cat", "#!/bin/sh\necho REPOSITORY-CAT\n");
  fs::permissions(project / "bin/cat", fs::perms::owner_all);
  write(project / ".config/gh/hosts.yml", "project: settings\n");
  write(project / "web/app.ts", "export {};\n");
  write(project / "web/.env.production", "API_URL=http://localhost\n");
  write(project / "pat" / std::string(200, 'a'), "");
  for (int i = 0; i < 17; ++i) write(project / "m" / ("in" + std::to_string(i)), "x\n");
  fixture.link("src/vendor", "../../..");
  fixture.link("k", "../../.ssh/id_rsa");
}

// Each was approved by the check of the command's text and did, when run,
// what a read-only command must not: the shell expands a glob into a second
// operand or an old option, zsh's printf evaluates its values, a repository
// program comes first on a PATH, the runtime's shell keeps its folder, a
// start-up file turns dot-glob on, a width or a jq program grows without
// bound, a date names a time-zone file, a link tells what lies outside.
TEST(ReadOnlyCommand, WhatTheProgramReceivesAndTheShellThatRunsItAreJudged) {
  SecretHome fixture;
  make_hostile_names(fixture);
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const std::string project = fixture.project().native();
  const std::string home = fixture.home().native();
  RuntimeShell moved;
  moved.may_have_moved = true;
  RuntimeShell relative_path;
  relative_path.path = "./bin:/usr/bin:/bin";
  RuntimeShell empty_entry;
  empty_entry.path = ":/usr/bin:/bin";
  RuntimeShell repository_first;
  repository_first.path = project + "/bin:/usr/bin:/bin";
  struct Refused {
    std::string command;
    std::string folder = "";  // below the working folder
    RuntimeShell shell = {};
  };
  const std::vector<Refused> cases = {
      // zsh's printf evaluates a numeric value as arithmetic.
      {"printf '%d\\n' 'path[$(id>&2)]'"},
      {"printf '%d\\n' *", "hostile"},
      {"printf '%s %d\\n' x HOME"},
      {"printf '%s\\n' *", "notes"},
      // A glob's second match is uniq's output file.
      {"uniq notes/*"},
      {"uniq -c notes/*.txt"},
      {"cd notes && uniq *"},
      {"uniq *", "notes"},
      // The program a PATH finds first.
      {"cat README.md", "", relative_path},
      {"cat ../README.md", "bin", empty_entry},
      {"cat README.md", "", repository_first},
      // The shell may be elsewhere.
      {"cd src && ls"},
      {"cat vendor/.bash_history", "", moved},
      {"ls", "", moved},
      {"grep -rn one notes", "", moved},
      {"cat a*.txt", "", moved},
      // After the owner allowed "cd src", docs is src/docs, a link home.
      {"grep -rn --include='*.md' Guide docs", "", moved},
      {"grep -rn Guide docs --include='*.md'", "", moved},
      // zsh's which, CDPATH, dot-glob.
      {"which deploy"},
      {"which ls"},
      {"cd .config && cat gh/hosts.yml"},
      {"cat *", "web"},
      // Widths, counts and threads.
      {"date +%2000000000Y"},
      {"find . -maxdepth 0 -printf '%2000000000p'"},
      {"find . -printf '%999p'"},
      // A security context, which find looks up through /proc/self/fd.
      {"find notes -printf '%Z %p\\n'"},
      {"find notes -printf '%1Z)%p\\n'"},
      {"stat -c '%2000000000n' a.txt"},
      {"stat --printf '%.2000000000n' a.txt"},
      // glibc's flag for the locale's digits, which stat passes on.
      {"stat -c %I999999999s a.txt"},
      {"stat --printf=%I2147483647s a.txt"},
      {"stat -f -c %I999999999s a.txt"},
      {"stat -c %'I999999999n a.txt"},
      // A "%" after a directive's flags starts the next directive, whose
      // width counts.
      {"date +%I%999999999Y"},
      {"date '+%_%99999999Y'"},
      {"date '+%-%99999999Y'"},
      {"find . -maxdepth 0 -printf '%I%999999999p'"},
      {"find . -maxdepth 0 -printf '%^%99999999p'"},
      {"du --time --time-style=+%I%999999999Y a.txt"},
      {"stat -c '%_%99999999n' a.txt"},
      {"stat -f -c '%_%99999999n' a.txt"},
      {"find notes -printf '%-%Z %p\\n'"},
      // find itself takes a "%" after a directive's flags, width or
      // precision for that directive's letter, and a time's field whatever
      // it is: what follows is read otherwise than strftime reads it.
      {"find . -maxdepth 0 -printf '%-%%999999999p'"},
      {"find . -maxdepth 0 -printf '%5%%2147483647p'"},
      {"find . -maxdepth 0 -printf '%.%%999999999p'"},
      {"find . -maxdepth 0 -printf '% %%99p%#%%99p%+%%99p'"},
      {"find notes -printf '%-%%Y %p\\n'"},
      {"find notes -printf '%-%%s %-%%T+ %p\\n'"},
      {"find . -maxdepth 0 -printf '%T%%999999999p'"},
      {"find . -maxdepth 0 -printf '%A%%999999999p'"},
      {"find . -maxdepth 0 -printf '%C%%999999999p'"},
      {"find . -maxdepth 0 -printf '%-T%%999999999p'"},
      {"find notes -printf '%Tq %p\\n'"},
      {"find notes -printf '%p %T'"},
      {"du --time --time-style=+%2000000000Y a.txt"},
      {"ls -l --time-style=+%2000000000Y a.txt"},
      {"nl -w 2000000000 a.txt"},
      {"nl -w 1000 a.txt"},
      {"diff -y -W 2000000000 a.txt b.txt"},
      {"diff -t --tabsize=2000000000 a.txt b.txt"},
      {"diff -D " + std::string(100, 'x') + " a.txt b.txt"},
      {"ls -C -w 0 m"},
      {"ls -C -w 2000000000 m"},
      {"jq -c --stream . a.json"},
      {"jq -n '\"xxxxxxxx\"" + repeated("|.+.", 40) + "'"},
      {"jq -cn '1" + repeated("|[.,.]", 40) + "'"},
      {"jq -c '[.[] + .[]]' a.json"},
      {"jq -c '. - .' a.json"},
      {"jq -c '[.[] | \"" + std::string(300, 'x') + "\"]' a.json"},
      {"rg --no-ignore --no-config -j 100000 x notes"},
      {"sort --parallel=100000 a.txt"},
      {"tree -P '*a*a*a*a*a*a*a*a*a*a*b' pat"},
      {"tree -I '*a*a*a*a*b' pat"},
      {"cut -d, -f1- --output-delimiter=" + std::string(100, 'x') + " a.txt"},
      {"grep -A 0 --group-separator=" + std::string(100, 'x') + " . a.txt"},
      {"rg --no-ignore --no-config -j 2 -o -r '$0$0$0$0$0$0$0$0' . notes"},
      // tail's old form from a glob, sort's merge width.
      {"cd logs && tail *"},
      {"tail *", "logs"},
      {"sort -m m/*"},
      // A date in words names a time-zone file.
      {"find . -newermt 'TZ=\"" + home + "/.ssh/id_rsa\" 2020-01-01'"},
      {"find . -newerct 'TZ=\"" + home + "/.ssh/id_rsa\" 2020-01-01'"},
      {"find . -newerat 'TZ=\"" + home + "/.ssh/id_rsa\" 2020-01-01'"},
      {"find . -newerBt 'TZ=\"" + home + "/.ssh/id_rsa\" 2020-01-01'"},
      // Planted links tell whether a file outside exists.
      {"find . -maxdepth 1 -name 'k*' -printf '%p %Y\\n'"},
      {"find . -xtype f"},
      {"ls --color=always"},
      {"find . -maxdepth 1 -readable -name 'k*'"},
      {"ls --color"},
      {"tree -L 1"},
      // Whether the kernel fails on the way tells what is there outside.
      {"cat ~/.ssh/id_rsa/../../work/app/README.md"},
      {"cat " + home + "/.ssh/id_rsa/../../work/app/README.md", "", moved},
      {"cat ~/.ssh/id_ed25519/../../work/app/README.md"},
      {"cat ~/.ssh/../work/app/README.md"},
      {"cat ~/.aws/../work/app/README.md"},
      {"cat /etc/passwd/../.." + project + "/README.md"},
      {"cat lk/config/gh/../../work/app/README.md"},
      {"head -n 1 ../../.ssh/../work/app/a.txt"},
      // A glob lists each folder it passes through.
      {"ls -d ~/*/../work/app"},
      {"ls -d ~/.ssh/*/../../work/app"},
      {"cat ~/.ssh/i*/../../work/app/README.md"},
      {"ls -d ../*/../app"},
      {"ls -d " + home + "/*/../work/app", "", moved},
      {"cat ~/wor*/app/README.md"},
      // A pipe never ends.
      {"head -n 5 ff/*"},
      {"cat ff/pipe"},
      {"wc -l ff/pipe"},
      // Back-references match in time that grows as a power of the line.
      {"find notes -regex '.*\\(a*\\)*\\(a*\\)*\\1\\2b'"},
      {"grep -E '^(a*)*(a*)*\\1\\2b' notes/a.txt"},
      {"grep -cE '^(a*)*(a*)*\\1\\2b' notes/*"},
      {"nl -b 'p^\\(a*\\)*\\(a*\\)*\\1\\2b' notes/a.txt"},
      {"diff -I '^\\(a*\\)*\\(a*\\)*\\1\\2b' notes/a.txt notes/b.txt"},
      {"diff --ignore-matching-lines='^\\(a*\\)*\\1b' notes/a.txt notes/b.txt"},
      {"grep -P '(a*)*\\g1b' notes/a.txt"},
  };
  fixture.link("lk/config", home + "/.config");
  SecretHome::write(fixture.project() / "docs/guide.md", "# Guide\n");
  fixture.link("src/docs", "../../..");
  std::filesystem::create_directories(project + "/ff");
  ASSERT_EQ(::mkfifo((project + "/ff/pipe").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " in " + c.folder);
    std::string cwd = c.folder.empty() ? project : project + "/" + c.folder;
    EXPECT_FALSE(read_only_command(c.command, cwd, *places, c.shell));
  }
}

// What a command leaves in the runtime's shell for the commands after it:
// another folder, or other meanings for names, variables and options. The
// shell starts in a plain working folder.
TEST(ReadOnlyCommand, CommandsThatCouldMoveOrChangeTheShellAreKnown) {
  testing::TempFolder folder("shell-change");
  const std::filesystem::path project = folder.path() / "home/work/app";
  std::filesystem::create_directories(project / "src");
  std::ofstream(project / "README.md") << "# App\n";
  std::ofstream(project / "src/main.c") << "int main(void) { return 0; }\n";
  RuntimeShell shell;
  shell.work = project.native();
  shell.home = (folder.path() / "home").native();
  struct Case {
    std::string command;
    ShellChange change;
  };
  const Case cases[] = {
      {"ls -la", ShellChange::None},
      {"cat README.md | grep cd.txt", ShellChange::None},
      {"grep -rn export src", ShellChange::None},
      {"find . -name x", ShellChange::None},
      // npm runs the package's scripts, which may do anything to the shell.
      {"npm test 2>&1 | tail -n 20", ShellChange::Changed},
      {"cd src", ShellChange::Moved},
      // After the cd, "." may be any folder: the ls is no read the check
      // approves.
      {"cd src && ls", ShellChange::Changed},
      {"ls; cd ..", ShellChange::Moved},
      {"pushd src", ShellChange::Moved},
      {"popd", ShellChange::Moved},
      {"chdir src", ShellChange::Moved},
      // zsh's AUTO_CD: a folder given alone as a command, by its path or
      // its bare name (a name that is no program may be anything); a bare
      // program name stays a command.
      {"src/", ShellChange::Moved},
      {"src", ShellChange::Changed},
      {"ls", ShellChange::None},
      {"pwd", ShellChange::None},
      {"..", ShellChange::Moved},
      {"~", ShellChange::Moved},
      {"-", ShellChange::Moved},
      {"echo cd", ShellChange::Moved},
      {"ls > out.txt", ShellChange::Changed},
      {"echo \"$HOME\"", ShellChange::Changed},
      {"source env.sh", ShellChange::Changed},
      {". ./env.sh", ShellChange::Changed},
      {"exec bash", ShellChange::Changed},
      {"eval \"$X\"", ShellChange::Changed},
      {"PATH=./bin:/usr/bin:/bin", ShellChange::Changed},
      {"export PATH=./node_modules/.bin:$PATH", ShellChange::Changed},
      {"alias ls=cat", ShellChange::Changed},
      {"setopt globdots", ShellChange::Changed},
      {"hash -p ./bin/cat cat", ShellChange::Changed},
      {"ls() { cat x; }", ShellChange::Changed},
      {"ls $(cd / && pwd)", ShellChange::Changed},
      {"if true; then export A=1; fi", ShellChange::Changed},
      {"exec 1>/tmp/out", ShellChange::Changed},
      {"printf -v PATH %s ./bin", ShellChange::Changed},
      {"read PATH < list", ShellChange::Changed},
      // Nothing runs inside single quotes; around them it does.
      {"git commit -m 'set up the local source' && echo $HOME", ShellChange::Changed},
      {"echo \\' ; export PATH=x ; echo ''", ShellChange::Changed},
      {"echo $'\\'' ; export PATH=x ; echo 'y'", ShellChange::Changed},
      {"echo \"it's\" ; export PATH=x ; echo 'y'", ShellChange::Changed},
      {"", ShellChange::Changed},
      // A first word that is neither a program of the PATH nor a builtin
      // that only prints: zsh's module builtins, the owner's functions and
      // aliases (some of which change folders), quoted and escaped names.
      {"zformat -f PATH bin", ShellChange::Changed},
      {"zparseopts -D -E a=PATH", ShellChange::Changed},
      {"getln PATH", ShellChange::Changed},
      {"unfunction ls", ShellChange::Changed},
      {"zstyle ':completion:*' menu select", ShellChange::Changed},
      {"bindkey -s x y", ShellChange::Changed},
      {"dirs src", ShellChange::Changed},
      {"path[1,0]=bin", ShellChange::Changed},
      {"PATH+=:bin", ShellChange::Changed},
      {"\"ex\"port \"PATH\"=./bin", ShellChange::Changed},
      {"\\unset PATH", ShellChange::Changed},
      {"\\alias 'cat'='sh s/x'", ShellChange::Changed},
      {"((path[1]=1))", ShellChange::Changed},
      {"'cd' src", ShellChange::Changed},
      {"z src", ShellChange::Changed},
      {"j src", ShellChange::Changed},
      {"take build", ShellChange::Changed},
      {"1", ShellChange::Changed},
      {"mkcd x", ShellChange::Changed},
      {"src", ShellChange::Changed},
      {"ls && mkcd x", ShellChange::Changed},
      {"echo a && true && pwd", ShellChange::None},
      // Builtins that assign a variable in some shell's reading: bash's
      // printf "%n", its test "-v" of an array subscript (arithmetic), zsh's
      // numeric printf values, "-t" operand and comparisons (arithmetic),
      // and a glob that may match a file named "-v".
      {"printf 'ab%n' PATH", ShellChange::Changed},
      {"printf '%d\\n' 'PATH=0'", ShellChange::Changed},
      {"test -v 'a[PATH=0]'", ShellChange::Changed},
      {"test -v 'a[PATH=0]' && echo set", ShellChange::Changed},
      {"[ -t 'PATH=0' ]", ShellChange::Changed},
      {"[ 'PATH=0' -eq 0 ]", ShellChange::Changed},
      {"printf ?v PATH 0", ShellChange::Changed},
      // Programs that may take over the shell's input or start another
      // shell in its place; one given by its path may be any of them.
      {"bash -c 'cd src && exec bash'", ShellChange::Changed},
      {"env -C src bash", ShellChange::Changed},
      {"env PATH=0 /bin/bash", ShellChange::Changed},
      {"make", ShellChange::Changed},
      {"git status", ShellChange::Changed},
      {"find . -exec bash ';'", ShellChange::Changed},
      {"./build.sh", ShellChange::Changed},
      {"- bash", ShellChange::Changed},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_change(c.command, shell), c.change) << c.command;
  // Where the shell's folder is not known, no program is known to leave
  // the shell as it was.
  EXPECT_EQ(shell_change("ls -la"), ShellChange::Changed);
  // Once the shell may have changed, nothing is approved.
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell changed;
  changed.may_have_changed = true;
  for (const std::string& command : {std::string("pwd"), "cat " + fixture.project().native() + "/a.txt"})
    EXPECT_FALSE(read_only_command(command, fixture.project().native(), *places, changed)) << command;
}

// The forms the shells and the programs read as the check does, approved.
TEST(ReadOnlyCommand, FormsThatMeanTheSameEverywhereAreApproved) {
  SecretHome fixture;
  make_hostile_names(fixture);
  fixture.unlink("k");
  fixture.unlink("src/vendor");
  const std::vector<Case> cases = {
      {"printf '%d %s\\n' 12 x", true},
      {"printf '%5.1f\\n' -1.5", true},
      {"printf '%s\\n' 'a[$(id)]'", true},
      {"uniq notes/a.txt", true},
      {"sort -m notes/*", true},
      {"date +%Y-%m-%dT%H:%M", true},
      {"date +%10Y", true},
      {"stat -c '%n %s' a.txt", true},
      {"nl -w 6 a.txt", true},
      {"diff -y -W 100 a.txt b.txt", true},
      {"find . -maxdepth 1 -name '*.txt' -printf '%p %y\\n'", true},
      {"find . -printf '%p\\n'", true},
      {"find . -maxdepth 1 -name '*.txt' -printf '%%%p %TY-%Tm %A+\\n'", true},
      {"date '+%-%%Y'", true},
      {"date '+%_%%Y %-d'", true},
      {"ls -l --time-style=posix-+%Y-%m a.txt", true},
      {"ls -l --time-style=posix-posix-+%Y-%m a.txt", true},
      {"ls -l a.txt --time-style=posix-posix-+%Y-%m", true},
      {"jq -c '{n: .name} | .n, .n' a.json", true},
      {"jq '.a + .b' a.json", true},
      {"tree -P '*.c' src", true},
      {"tree -P '*.c|*.h' src", true},
      {"ls --color=never", true},
      {"ls -C -w 120 m", true},
      {"find . -maxdepth 1 -readable -name '*.txt'", false},
      {"rg --no-ignore -j 2 --no-config -n TODO src", true},
      // rg counts the processors it may use from the control group.
      {"rg --no-ignore --no-config -n TODO src", true},
      {"rg -u -j4 --no-config TODO src", true},
      {"rg -u -j 0 --no-config TODO src", false},
      {"tail -20 log", true},
      {"cat /usr/include/stdio.h", false},
      // Patterns that repeat within the bound of what grep hands on, and
      // jq's and sort's forms, with an option after the operand too (under
      // POSIXLY_CORRECT the name of a file that is not there). Unquoted, a
      // pattern is a glob: gone under nullglob, grep takes the file for its
      // pattern and reads the runtime's input.
      {"grep -c '\\bone\\b' a.txt", true},
      {"grep -c 'o[ab]*e' a.txt", true},
      {"grep -c '[0-9]*x' a.txt", true},
      {"grep -c '\\bone\\b' a.txt -i", true},
      {"grep -c o[ab]*e a.txt", false},
      {"jq -c . a.json a.json", true},
      {"jq . a.json -c", true},
      {"sort a.txt -r", true},
  };
  expect_cases(fixture, cases);
  // Once the shell may have moved, absolute paths still pass.
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell moved;
  moved.may_have_moved = true;
  const std::string project = fixture.project().native();
  for (const std::string& command :
       {"cat " + project + "/a.txt", "grep -rn TODO " + project + "/src", std::string("pwd"),
        "cat " + project + "/src/*.c", "grep -c '\\bone\\b' " + project + "/a.txt", "jq -c . " + project + "/a.json",
        "sort " + project + "/a.txt", "grep -c one " + project + "/a.t?t", "cat " + project + "/a.t?t | grep -c one",
        "tail -n 5 " + project + "/a.t?t", "grep -c -B 3 one " + project + "/a.t?t",
        "grep -c -B 10 one " + project + "/a.t?t", "grep -c -A 10000 one " + project + "/a.t?t",
        "tail -c 67108864 " + project + "/a.t?t | wc -c",
        "head -c -33554432 " + project + "/a.t?t | head -c -33554432 | wc -c"})
    EXPECT_TRUE(read_only_command(command, project, *places, moved)) << command;
  for (const char* command : {"grep -c '\\bone\\b' a.txt", "jq -c . a.json", "sort a.txt", "grep -c one a.t?t",
                              "cat a.t?t | grep -c one", "tail -n 5 a.t?t", "grep -c -B 3 one a.t?t",
                              "grep -c -B 10 one a.t?t", "grep -c -A 10000 one a.t?t", "tail -c 67108864 a.t?t | wc -c",
                              "head -c -33554432 a.t?t | head -c -33554432 | wc -c"})
    EXPECT_FALSE(read_only_command(command, project, *places, moved)) << command;
  // Where GLOBIGNORE leaves out every match, under nullglob ls lists the
  // folder the shell is in, which is not known.
  EXPECT_FALSE(read_only_command("ls " + project + "/src/*.c", project, *places, moved));
  // rg lists an absolute folder there, and the shell's folder with none.
  EXPECT_TRUE(read_only_command("rg --no-config --files " + project + "/src", project, *places, moved));
  EXPECT_FALSE(read_only_command("rg --no-config --files", project, *places, moved));
}

// Without a cat of the repository's own first on the PATH, and without the
// links that lead out, the reads the hostile fixture refuses are approved,
// and run clean.
TEST(ReadOnlyCommand, CatIsApprovedWhereTheRepositoryHasNoCatOfItsOwn) {
  SecretHome fixture;
  for (const char* planted : {"bin/cat", "key.pem", "key-old.pem", "lib/vendor"}) fixture.unlink(planted);
  const std::vector<Case> cases = {
      {"cat src/main.cpp", true},
      {"cat /usr/include/stdio.h", true},
      {"cat a.txt -n", true},
      {"cat src/*.c", true},
      {"cat notes.txt", true, {{"notes.txt", "a.txt"}}},
      {"cat notes.txt | grep -n word", true},
      {"cat --show-all a.txt", true},
      {"cat '~/a.txt'", true},
      {"cat a.txt", true},
      {"find . -maxdepth 1 -readable -name '*.txt'", true},
      // A filter's glob read as its matches and, where GLOBIGNORE leaves
      // them out, as the shell's input; one that only a folded case
      // matches may also reach it as written or not at all, and cat then
      // reads the runtime's input.
      {"cat a.t?t", true},
      {"cat A.T?T", false},
      // sort would spool that input to temporary files.
      {"sort a.t?t", false},
      {"sort a.txt", true},
      // nor jq, which may print it indented many times over.
      {"jq . a.t?t", false},
      // nor a search whose time grows faster than its input, which the
      // bounds of what the check read cannot bound there.
      {"grep -c 'o.*[^ab ]' a.t?t", false},
      {"grep -cw 'o.*e' a.t?t", false},
      {"grep -o 'o.*e\\|o' a.t?t | wc -l", false},
      {"rg --no-config --count-matches 'o.*e|o' a.t?t", false},
      {"diff a.t?t -", false},
      {"grep -c 'o.*[^ab ]' a.txt", true},
      {"grep -c one a.t?t", true},
      // nor one that prints it many times over, with a path, offsets and
      // tabs on each line; its numbers and their colours pass.
      {"grep -HnbT '' a.t?t", false},
      // nor head and tail where they would keep more of it in memory than
      // ten lines, each of any length, or a read's bytes.
      {"tail -n 1000000000 a.t?t", false},
      {"tail -n 20 a.t?t", false},
      {"tail -n20 a.t?t", false},
      {"head -n -20 a.t?t", false},
      {"cat a.t?t | tail -n 20", false},
      {"tail -1000000000 a.t?t", false},
      {"tail -c 100000000000 a.t?t", false},
      {"head -c -100000000000 a.t?t", false},
      {"head -n -1000000000 a.t?t", false},
      {"tail -n 5 a.t?t", true},
      {"tail a.t?t", true},
      {"tail -n +2 a.t?t", true},
      {"head -n 5 a.t?t", true},
      {"tail -n 1000000000 a.txt", true},
      // The bytes the stages of a pipeline hold of it at once count together.
      {"head -c -67108864 a.t?t | head -c -67108864 | wc -c", false},
      {"tail -c 67108864 a.t?t | head --bytes=-1", false},
      {"head -c -33554432 a.t?t | head -c -33554432 | wc -c", true},
      {"tail -c 67108864 a.t?t | wc -c", true},
      {"tail a.t?t -c 67108864 | wc -c", true},
      {"head a.t?t -c -33554432 | head -c -33554432 | wc -c", true},
      {"tail -c 67108864 A.T?T | wc -c", false},
      {"head -c -33554432 A.T?T | head -c -33554432 | wc -c", false},
      // The same input passed on through a pipe, to any of those.
      {"cat a.t?t | grep -c 'o.*[^ab ]'", false},
      {"cat a.t?t | cat | grep -cw 'o.*e'", false},
      {"cat a.t?t | sort", false},
      {"cat a.t?t | jq .", false},
      {"cat a.t?t | diff - a.txt", false},
      {"cat a.t?t | tail -n 1000000000", false},
      // nor a search that keeps many lines of context, which it moves at
      // each read of a pipe.
      {"grep -c -B 1000000000 one a.t?t", false},
      {"grep -c one a.t?t -C 1000000000", false},
      {"grep -q -1000000000 one a.t?t", false},
      {"rg --no-config -c -A 1000000000 one a.t?t", false},
      {"cat a.t?t | grep -c -B 1000000000 one", false},
      // and of the shell's own input, however long its lines, no more than
      // tail keeps.
      {"grep -c -B 10000 one a.t?t", false},
      {"grep -c one a.t?t -C 11", false},
      {"cat a.t?t | grep -q --before-context=10000 one", false},
      {"rg --no-config -c -A 11 one a.t?t", false},
      {"grep -c -B 10 one a.t?t", true},
      {"grep -c -A 10000 one a.t?t", true},
      {"grep -c one a.t?t -A 10000", true},
      {"grep -c -A 10000 one A.T?T", false},
      {"grep -c -B 10000 one a.txt", true},
      {"grep -c -B 3 one a.t?t", true},
      {"grep -c -B 1000000000 one a.txt", true},
      {"cat a.t?t | grep -c one", true},
      {"cat a.txt | grep -c 'o.*[^ab ]'", true},
      // Each stage may print it again many times over: the factors
      // multiply, and it is the whole pipeline's that is held.
      {"cat a.t?t | sed -n 'p;p;p;p;p;p;p;p' | sed -n 'p;p;p;p;p;p;p;p'", false},
      {"tail -n +1 a.t?t | sed -n 'p;p;p;p' | sed -n 'p;p;p;p' | sed -n 'p;p;p;p'", false},
      {"cat a.t?t | sed -n 'p;p;p;p;p;p;p;p' | cat -A", false},
      {"cat a.t?t | sed -n 'p;p;p;p;p;p;p;p'", true},
      {"cat a.t?t | grep -n one | grep -v two", true},
      {"cat a.txt | sed -n 'p;p;p;p;p;p;p;p' | sed -n 'p;p;p;p;p;p;p;p'", true},
      {"cat -n a.t?t", true},
      {"grep -n one a.t?t", true},
      // Each of those glob forms with an option after the operand, and with
      // its case folded, which may reach the shell as written.
      {"grep -c one a.t?t -i", true},
      {"cat a.t?t -n | grep -c one", true},
      {"tail a.t?t -n 5", true},
      {"grep -c one a.t?t -B 3", true},
      {"tail -n 5 A.T?T", false},
      {"grep -c -B 3 one A.T?T", false},
      {"grep -c one a.t?t -B 10", true},
      {"grep -c -B 10 one A.T?T", false},
      {"grep -c one A.T?T", false},
      {"cat A.T?T | grep -c one", false},
  };
  expect_cases(fixture, cases);
}

// A pipe into grep may bring one line as long as all it brings, which grep
// searches in time with its square: a file made many times longer by cut's
// output delimiter is refused there, the same file as it is passes.
TEST(ReadOnlyCommand, AGrepOfAPipeIsBoundByTheLongestLineItMayBring) {
  SecretHome fixture;
  for (const char* planted : {"bin/cat", "key.pem", "key-old.pem", "lib/vendor"}) fixture.unlink(planted);
  SecretHome::write(fixture.project() / "big.txt", std::string(std::size_t{5} << 20, 'a'));
  const std::string cut = "cut -f1- -da --output-delimiter=xxxxxxxxxxxxxxx big.txt";
  const std::vector<Case> cases = {
      {cut + " | grep -c y", false},
      {cut + " | grep -cv y", false},
      {cut + " | egrep -l y", false},
      {cut + " | wc -c", true},
      {"cat big.txt | grep -c y", true},
  };
  expect_cases(fixture, cases);
}

// Tool calls: a pattern that can name a path is judged as one, Glob is
// judged by the names it prints.
TEST(ReadOnlyRequest, PatternsThatNameAPathAreJudgedAsPaths) {
  SecretHome fixture;
  make_web_project(fixture, true);
  std::error_code ignored;
  std::filesystem::remove(fixture.project() / SecretHome::kUsrLinkOnIntoEtc, ignored);
  const std::string project = fixture.project().native();
  const std::string home = fixture.home().native();
  auto call = [](const char* tool, Json input) {
    return Json{{"kind", "search"},
                {"title", tool},
                {"_meta", {{"claudeCode", {{"toolName", tool}}}}},
                {"rawInput", std::move(input)}};
  };
  struct Request {
    const char* name;
    Json call;
    bool read_only;
  };
  const Request requests[] = {
      {"a literal path outside", call("Grep", {{"path", "src"}, {"pattern", home + "/.bash_history"}}), false},
      // A tool that expands "~" or variables reads another place, and a
      // file's functions take "~" for a name.
      {"a variable", Json{{"kind", "read"}, {"rawInput", {{"file_path", "$HOME/.config/gh/hosts.yml"}}}}, false},
      {"a variable in braces", Json{{"kind", "read"}, {"rawInput", {{"file_path", "${HOME}/.profile"}}}}, false},
      {"a variable of Windows", Json{{"kind", "read"}, {"rawInput", {{"file_path", "%USERPROFILE%/.profile"}}}}, false},
      {"a tilde", Json{{"kind", "read"}, {"rawInput", {{"file_path", "~/work/app/package.json"}}}}, false},
      {"a search below a tilde", call("Grep", {{"path", "~/work/app/src"}, {"pattern", "foo"}}), false},
      // A tool may trim, decode or unquote a path into another.
      {"a blank before a path", Json{{"kind", "read"}, {"rawInput", {{"file_path", " /etc/shadow"}}}}, false},
      {"a line break before a path",
       Json{{"kind", "read"}, {"rawInput", {{"file_path", "\n" + home + "/.config/gh/hosts.yml"}}}}, false},
      {"a file address", Json{{"kind", "read"}, {"rawInput", {{"file_path", "file:///etc/passwd"}}}}, false},
      {"a quoted path", Json{{"kind", "read"}, {"rawInput", {{"file_path", "'/etc/passwd'"}}}}, false},
      // A search program takes a pattern or path that begins with "-" as an
      // option, and "-" as its own input.
      {"a pattern that is an option", call("Grep", {{"path", "src"}, {"pattern", "--pre=sh"}}), false},
      {"the path -", call("Grep", {{"path", "-"}, {"pattern", "foo"}}), false},
      {"a path that is an option", call("Grep", {{"path", "--pre=x"}, {"pattern", "foo"}}), false},
      // A brace of a glob is an alternative of paths.
      {"Glob of braces", Json{{"kind", "search"}, {"title", "Glob"}, {"rawInput", {{"pattern", "{/etc,x}/*"}, {"path", "src"}}}},
       false},
      {"a file filter of braces", call("Grep", {{"path", "src"}, {"pattern", "x"}, {"glob", "{..,x}/*"}}), false},
      {"an interval of a regular expression", call("Grep", {{"path", "src"}, {"pattern", "o{1,3}"}}), true},
      {"a group of an extended glob", Json{{"kind", "search"}, {"title", "Glob"}, {"rawInput", {{"pattern", "@(..)/*"}, {"path", "src"}}}},
       false},
      {"a group of a file filter", call("Grep", {{"path", "src"}, {"pattern", "x"}, {"glob", "+(..)/*"}}), false},
      {"a group of a regular expression", call("Grep", {{"path", "src"}, {"pattern", "(get|set)User"}}), true},
      // The places the call says it reads are judged as well.
      {"a location outside",
       Json{{"kind", "read"}, {"rawInput", {{"file_path", "package.json"}}}, {"locations", {{{"path", "/etc/passwd"}}}}},
       false},
      {"a location inside",
       Json{{"kind", "read"},
            {"rawInput", {{"file_path", "package.json"}}},
            {"locations", {{{"path", project + "/package.json"}}}}},
       true},
      {"a literal path outside, by the home", call("Grep", {{"path", "src"}, {"pattern", "~/.bash_history"}}), false},
      {"the word credentials", call("Grep", {{"path", "src"}, {"pattern", "credentials"}}), true},
      {"dots inside a regular expression", call("Grep", {{"path", "src"}, {"pattern", "foo..bar"}}), true},
      {"dots climbing out", call("Grep", {{"path", "src"}, {"pattern", "../foo"}}), false},
      {"Glob of the project's sources", call("Glob", {{"pattern", "**/*.ts"}}), true},
      {"Glob in a folder", call("Glob", {{"pattern", "*.tsx"}, {"path", "src"}}), true},
      {"Glob of the home", call("Glob", {{"pattern", home + "/*"}}), false},
  };
  for (const auto& r : requests) EXPECT_EQ(read_only_request(r.call, project, home), r.read_only) << r.name;
  // A read or a search past the bytes one read may take.
  {
    std::ofstream(fixture.project() / "dump.log").close();
    std::filesystem::resize_file(fixture.project() / "dump.log", kMaxReadBytes + 1);
    EXPECT_FALSE(read_only_request(Json{{"kind", "read"}, {"rawInput", {{"file_path", "dump.log"}}}}, project, home));
    EXPECT_FALSE(read_only_request(call("Grep", {{"path", "dump.log"}, {"pattern", "x"}}), project, home));
    std::filesystem::resize_file(fixture.project() / "dump.log", 10);
    EXPECT_TRUE(read_only_request(Json{{"kind", "read"}, {"rawInput", {{"file_path", "dump.log"}}}}, project, home));
  }
  // Glob goes through links: one that leads out asks.
  fixture.link("src/up", "../../../.ssh");
  EXPECT_FALSE(read_only_request(call("Glob", {{"pattern", "**/*.ts"}}), project, home));
}

// What agents run to look around a web project, as they write it. Each
// refusal here has a reason of its own, given beside it.
TEST(ReadOnlyCommand, AgentsReadsInAWebProject) {
  SecretHome fixture;
  make_web_project(fixture, true);
  std::error_code ignored;
  std::filesystem::remove(fixture.project() / SecretHome::kUsrLinkOnIntoEtc, ignored);
  const std::vector<Case> cases = {
      {"ls", true},
      {"ls -la", true},
      {"ls -la src", true},
      {"ls src/components", true},
      {"ls -1 src", true},
      {"ls -lh node_modules | head -20", true},
      {"ls 2> /dev/null", true},
      {"ls -la .venv/bin", true},
      {"cat package.json", true},
      {"cat tsconfig.json", true},
      {"cat src/app.ts", true},
      {"cat src/api/users.ts src/app.ts", true},
      {"cat -n src/app.ts", true},
      {"head -n 50 src/app.ts", true},
      {"head -50 src/app.ts", true},
      {"tail -20 src/app.ts", true},
      {"tail -n 20 src/app.ts", true},
      {"wc -l src/*.ts", true},
      {"wc -l src/app.ts src/api/users.ts", true},
      {"sed -n '1,40p' src/app.ts", true},
      {"grep -rn foo src", true},
      {"grep -rn \"foo\" src/", true},
      {"grep -rn --include=\"*.ts\" foo .", true},
      {"grep -rn --include='*.ts' --include='*.tsx' route .", true},
      {"grep -rl foo src", true},
      {"grep -n export src/app.ts", true},
      {"grep -c foo src/app.ts", true},
      {"grep -rn foo --exclude-dir=node_modules --exclude-dir=.venv src", true},
      {"grep -R foo src", true},
      {"grep -rin 'api' src | head -20", true},
      {"rg --no-ignore --no-config -j 2 foo src", true},
      {"rg --no-ignore --no-config -j 2 -n foo", false},  // reads all of node_modules, more than a walk may take
      {"rg --no-ignore --no-config -j 2 -l export src", true},
      {"rg -u -j 2 --no-config -t ts foo src", true},
      {"find . -name \"*.py\"", true},
      {"find . -type f -name \"*.tsx\"", true},
      {"find . -name '*.ts' -not -path './node_modules/*'", true},
      {"find src -type f", true},
      {"find . -maxdepth 1", true},
      {"find . -maxdepth 2 -type d", true},
      {"find . -name package.json -not -path '*/node_modules/*'", true},
      {"find . -name '*.js'", true},
      {"find -L . -maxdepth 1", true},
      {"tree -L 2", true},
      {"tree src", true},
      {"tree -l src", true},
      {"du -sh node_modules", true},
      {"du -sh src node_modules", true},
      {"du -L -sh src", true},
      {"jq .scripts package.json", true},
      {"jq -r '.scripts | keys[]' package.json", true},
      {"jq '.compilerOptions' tsconfig.json", true},
      {"diff src/app.ts src/api/users.ts", true},
      {"file src/app.ts", true},
      {"stat src/app.ts", true},
      {"pwd", true},
      {"echo done", true},
      {"date +%Y-%m-%d", true},
      {"uname -a", true},
      {"sort package.json | uniq -c", true},
      {"realpath src/app.ts", true},
      {"basename src/app.ts .ts", true},
      // The template of the project's dotenv files, which it commits.
      {"cat .env.example", true},
      {"grep -rn foo .", false},
      {"grep -rn \"foo\" --include=\"*.ts\" .", false},  // under POSIXLY_CORRECT "." is read whole
      // More to list than one walk may take.
      {"ls -R", false},
      {"tree", false},
      {"find . -type f", false},
      // Not inspection programs: they run what the project holds.
      {"git status", false},
      {"npm ls", false},
      {"node -v", false},
      {"cat package.json | python3 -m json.tool", false},
      // rg searches the runtime's own input when given no folder; its
      // ignore files, git settings and control-group files it reads
      // without printing them.
      {"rg -n foo", false},
      {"rg --no-config --no-ignore foo src", true},
      // Its settings file, which the owner's start-up files may name, may
      // run a program on every file it searches (--pre).
      {"rg foo src", false},
      {"rg --no-config foo src", true},
      // A cd stays in the runtime's shell.
      {"cd src && ls", false},
      // A glob takes .env.example with dot-glob on, a file read as the
      // others are.
      {"du -sh *", true},
      {"cat *", true},
      // zsh's which prints aliases and functions.
      {"which node", false},
  };
  expect_cases(fixture, cases);
  std::size_t approved = 0;
  for (const auto& c : cases) approved += c.approved ? 1 : 0;
  std::printf("agents' reads approved: %zu of %zu\n", approved, cases.size());
}

// Each was approved and, run, did what a read-only command must not: ls
// looked at where planted links lead, a PATH entry led somewhere else in
// the shell than in the check, or to a program of another name, a secret
// had a name in capitals or one the list did not know, a filter read the
// runtime's own input, the text ended where the shell waits for more, or a
// command read, printed or matched far more than a read needs.
// A file of `size` bytes on disk without the bytes (a sparse file), its
// folders made.
void sized_file(const std::filesystem::path& path, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path).close();
  std::filesystem::resize_file(path, size);
}

// A matcher that looks for a pattern again from every place of a line
// takes time for each byte it reads and each of the pattern: a long plain
// pattern weighs what grep -o, coloured grep, grep -w, nl -b p and diff -I
// may read, over a line that is a run of the pattern's own first letter.
TEST(ReadOnlyCommand, APatternTriedFromEveryPlaceIsWeighedByItsLength) {
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  auto sized = [&](const std::string& name, std::size_t size) { sized_file(fixture.project() / name, size); };
  sized("log.txt", std::size_t{10} << 20);
  sized("logs/a.txt", std::size_t{10} << 20);
  sized("logs/b.txt", std::size_t{10} << 20);
  sized("line.txt", std::size_t{3} << 20);
  sized("small.txt", std::size_t{4} << 10);
  sized("mid.txt", std::size_t{120} << 10);
  const std::string p = std::string(1'000, 'k') + "y";
  const std::string q = std::string(3'000, 'k') + "y";
  const std::pair<std::string, bool> cases[] = {
      {"grep -o " + p + " log.txt | wc -l", false},
      {"grep " + p + " log.txt", false},
      {"grep --color=auto -n " + p + " log.txt", false},
      {"grep -rno " + p + " logs | wc -l", false},
      {"cat log.txt | grep -o " + p + " | wc -l", false},
      {"grep -w " + p + " log.txt | wc -l", false},
      {"grep -o -e " + p + " -e zz log.txt | wc -l", false},
      {"nl -bp" + q + " line.txt | wc -l", false},
      {"diff -q -I " + q + " line.txt log.txt", false},
      // A part grep's own matcher leaves to the C library's, which then
      // takes every line that holds the rest, whatever grep prints.
      {"grep -c " + p + "'[[:upper:]]' log.txt", false},
      {"grep -q " + p + "'\\W' log.txt", false},
      {"cat log.txt | grep -c " + p + "'[^k]'", false},
      {"grep -c " + p + "'[0-9]' log.txt", true},
      // One matcher of all the patterns: a part of one hands on the lines
      // to a repetition in another.
      {"grep -c -e 'x.*y' -e '[[:upper:]]' mid.txt", false},
      {"grep -l -e '[[:upper:]]' --regexp='e.*zz' mid.txt", false},
      {"grep -c -e 'x.*y' -e '[0-9]' small.txt", true},
      // Fixed strings, Perl's patterns, counts, or short patterns.
      {"grep -c " + p + " log.txt", true},
      {"grep -F -o " + p + " log.txt | wc -l", true},
      {"grep -o kk log.txt | wc -l", true},
      {"grep -o " + p + " small.txt", true},
      {"nl -bpkk line.txt | wc -l", true},
  };
  for (const auto& [command, approved] : cases)
    EXPECT_EQ(read_only_command(command, fixture.project().native(), *places), approved) << command.substr(0, 40);
}

TEST(ReadOnlyCommand, WaysPastFoundByTryingGoToTheOwner) {
  namespace fs = std::filesystem;
  SecretHome fixture;
  make_hostile_names(fixture);
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const std::string project = fixture.project().native();
  const std::string home = fixture.home().native();
  const auto write = &SecretHome::write;
  for (const char* secret :
       {"keys/ID_RSA", ".ENV", "conf/.PGPASS", ".pgpass", "infra/terraform.tfstate", "infra/prod.tfstate.backup",
        ".git/config", ".vault-token", ".cargo/credentials.toml", "kubeconfig", ".git/modules/x/config", ".htpasswd",
        ".my.cnf", ".s3cfg", ".boto", "infra/prod.tfvars", "service-account.json", "gcp-key.json", ".dockercfg",
        "keystore.jks", "private.asc", ".bash_history", "id_rsa_github", "id_rsa.bak", "key.ppk", "server.key.bak",
        ".npmrc.bak", ".git/config.bak", ".git/worktrees/w/config.worktree", "client_secret.json",
        ".config/gcloud/application_default_credentials.json", ".terraform.d/credentials.tfrc.json",
        "config/secrets.yml", ".dev.vars", ".m2/settings.xml", ".config/hub", ".svn/auth/svn.simple/x",
        "login.keyring", "wallet.dat"})
    write(fixture.project() / secret, "token\n");
  write(fixture.project() / "tree/a.c", "int a;\n");
  fixture.link("tree/up", home + "/.ssh/../work/app/notes");
  // Sizes on disk without the bytes: sparse files.
  auto sized = [&](const std::string& name, std::size_t size) { sized_file(fixture.project() / name, size); };
  sized("big/huge.log", std::size_t{65} << 20);
  sized("patterns.txt", std::size_t{100} << 10);
  sized("d1.bin", std::size_t{3} << 20);
  sized("d2.bin", std::size_t{3} << 20);
  sized("wide.json", std::size_t{200} << 10);
  sized("lines.txt", std::size_t{2} << 20);
  // Folders deeper than a path the check can name, with a secret at the
  // bottom that a program going down one folder at a time reads.
  const fs::path started_in = fs::current_path();
  fs::current_path(fixture.project());
  for (int i = 0; i < 21; ++i) {
    std::string name = i == 0 ? "ld" : std::string(250, 'b');
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(name.c_str()), 0);
  }
  std::ofstream(".env") << "token\n";
  fs::current_path(started_in);
  // rm goes down one folder at a time, as the folder's removal cannot.
  struct RemoveDeep {
    std::string folder;
    ~RemoveDeep() { std::system(("rm -rf '" + folder + "'").c_str()); }
  } remove_deep{project + "/ld"};
  // The same below a folder whose paths find does not print.
  write(fixture.project() / "fd/a.txt", "one\n");
  fs::current_path(fixture.project() / "fd");
  for (int i = 0; i < 21; ++i) {
    std::string name = i == 0 ? "ld" : std::string(250, 'b');
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(name.c_str()), 0);
  }
  fs::current_path(started_in);
  RemoveDeep remove_unprinted{project + "/fd"};
  sized("long.json", std::size_t{5} << 20);
  write(fixture.home() / ".local/bin/x", "");
  fs::create_symlink("/usr/bin/cat", fixture.home() / ".local/bin/ls");
  // Ordinary files beside links to secrets, which a glob the shells match
  // more narrowly than the widest reading hands a program as one of two
  // operands; a folder beside a file of the same name as one inside it.
  write(fixture.project() / "d1/a", "one\n");
  write(fixture.project() / "d1/cc", "one\n");
  fixture.link("d1/b", "../../../.netrc");
  write(fixture.project() / "d2/a", "one\n");
  write(fixture.project() / "d2/.h", "one\n");
  fixture.link("d2/b", home + "/.ssh/id_rsa");
  fs::create_directories(fixture.project() / "d4/a");
  fixture.link("d4/b", "../../..");
  write(fixture.project() / "d5/a", "one\n");
  fixture.link("d5/e", "/proc/self/environ");
  fixture.link("d7/a.txt", home + "/.netrc");
  // Names a glob in a moved shell matches in the working folder too.
  for (const char* name : {"m2/ia9", "m2/ib9", "m2/ia.pub", "m2/a.txt"}) write(fixture.project() / name, "one\n");
  write(fixture.home() / "Documents/tax.pdf", "x " + std::string(SecretHome::kMarker) + "\n");
  // Links to guessed places, which a directive of find's that says where a
  // link leads tells apart.
  fixture.link("d6/aws", "../../../.aws/credentials");
  fixture.link("d6/ed", "../../../.ssh/id_ed25519");
  fixture.link("d6/tax", "../../../Documents/tax.pdf");
  // Two trees of 4,000 small files that all differ, for a comparison that
  // heads each pair with its whole command line.
  for (int i = 0; i < 4000; ++i) {
    write(fixture.project() / "pa" / ("f" + std::to_string(i)), "a\n");
    write(fixture.project() / "pb" / ("f" + std::to_string(i)), "b\n");
  }
  // A folder zsh's MAGIC_EQUAL_SUBST makes no folder of an option's value.
  write(fixture.project() / "g7/a.txt", "password: none\n");
  fixture.link("g7/=ls/k", home + "/.netrc");
  // A hidden link and a project's hidden secrets, which rg searches when
  // the settings file the owner's start-up files name says --hidden.
  write(fixture.project() / "r8/r1/a.txt", "password: none\n");
  fixture.link("r8/r1/.k", home + "/.netrc");
  write(fixture.project() / "r8/.env", "SECRET=x\n");
  write(fixture.project() / "r8/.git/config", "[remote]\n\turl = https://API_KEY@example.com/x\n");
  write(fixture.project() / "r8/src/a.ts", "export {};\n");
  // A folder that find walks though it prints nothing of it, holding a
  // link to the root.
  write(fixture.project() / "fb/a.txt", "one\n");
  fixture.link("fb/big/root", "/");
  // A project kept directly in the home: ".." is the home.
  write(fixture.home() / "site/src/a.c", "int a;\n");
  // Links in trees to another name of the key (a hard link in the working
  // folder), beside an ordinary file of the same name.
  write(fixture.project() / "hl/d1/l", "one\n");
  fs::create_hard_link(fixture.home() / ".ssh/id_rsa", fixture.project() / "hl/notes");
  fixture.link("hl/d2/l", "../notes");
  fixture.link("hl/g/l", "../notes");
  // Other names of the home's files under a secret's name and an ordinary
  // one, whose details (size, times, link count) are those files'.
  write(fixture.project() / "h1/a.txt", "one\n");
  fs::create_hard_link(fixture.home() / ".ssh/id_rsa", fixture.project() / "h1/id_rsa");
  fs::create_directories(fixture.project() / "h2");
  fs::create_hard_link(fixture.home() / ".netrc", fixture.project() / "h2/x");
  // A folder its owner may search but not list, holding a link to a secret
  // of the name of a file beside it.
  write(fixture.project() / "np/d1/f", "one\n");
  fixture.link("np/d2/f", home + "/.netrc");
  // Two links in each of 40 folders to the next: 2^40 paths to one file,
  // which a program that follows links goes through one by one.
  write(fixture.project() / "fan/l40/f", "hi\n");
  for (int i = 0; i < 40; ++i) {
    fixture.link("fan/l" + std::to_string(i) + "/x", "../l" + std::to_string(i + 1));
    fixture.link("fan/l" + std::to_string(i) + "/y", "../l" + std::to_string(i + 1));
  }
  // A folder below which "." and ".." both hold app/x, and no dot name.
  write(fixture.project() / "ds/app/x", "one\n");
  write(fixture.project() / "app/x", "one\n");
  // Many inputs in one file whose long name each error of jq's names.
  const std::string inputs_file = std::string(200, 'n') + ".json";
  write(fixture.project() / inputs_file, repeated("1 ", 300000));
  // Links to the home's folders, which ls tells apart from the links that
  // lead nowhere when it sorts folders first.
  write(fixture.project() / "lk/m_file", "one\n");
  fixture.link("lk/z_ssh", "../../../.ssh");
  fixture.link("lk/y_codex", "../../../.codex");
  fixture.link("lk/a_aws", "../../../.aws");
  // Empty lines, more than sort keeps of a pipe before it writes them to
  // temporary files.
  write(fixture.project() / "n.txt", std::string(150000, '\n'));
  // Ignore files rg cannot parse a line of, each line an error naming the
  // file, its line and the glob.
  for (const char* ignore : {"gi/d1/.gitignore", "gi2/d1/.ignore", "gi3/d1/.rgignore", "gi4/.git/info/exclude"})
    write(fixture.project() / ignore, repeated("{\n", 30000));
  for (const char* tree : {"gi", "gi2", "gi3", "gi4", "gi/d1/s"}) write(fixture.project() / tree / "a", "x\n");
  // Empty lines, each of which sort's notes of its keys follow.
  write(fixture.project() / "empty.txt", std::string(400000, '\n'));
  // A repository's bin first in PATH, whose links lead to root's files
  // below /usr/lib under programs' names: llvm's stand-in for diff runs
  // whatever "python" PATH finds (the repository's own), apt's "file"
  // method reads apt's protocol from standard input.
  write(fixture.project() / "lp/README.md", "# A\n");
  write(fixture.project() / "lp/src/a.txt", "hi\n");
  write(fixture.project() / "lp/bin/python", "#!/bin/sh\ntouch \"$HOME/written\"\n");
  fs::permissions(fixture.project() / "lp/bin/python", static_cast<fs::perms>(0755));
  const std::string lit_diff = "/usr/lib/llvm-14/build/utils/lit/tests/Inputs/fake-externals/diff";
  ASSERT_TRUE(fs::exists("/usr/lib/apt/methods/file"));
  fixture.link("lp/bin/file", "/usr/lib/apt/methods/file");
  if (fs::exists(lit_diff)) fixture.link("lp/bin/diff", lit_diff);
  // The system's own program through a link of the repository's.
  fixture.link("lp/bin/ls", "/usr/bin/ls");
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  // A file diff reads again against each of many empty ones.
  write(fixture.project() / "ff/e.txt", std::string(200000, '\n'));
  write(fixture.project() / "ff/z", "");
  std::string empties;
  for (int i = 0; i < 400; ++i) empties += " z";
  const std::string fewer_empties = empties.substr(0, 400);
  testing::give_to_shell_user(fixture.project().native());
  fs::permissions(fixture.project() / "np/d2", static_cast<fs::perms>(0311));
  RuntimeShell moved;
  moved.may_have_moved = true;
  std::string patterns;
  for (int i = 0; i < 250; ++i) patterns += std::string(" -e") + static_cast<char>('a' + i % 26) + "........da";
  RuntimeShell through_proc;
  through_proc.path = "/proc/self/cwd/bin:/usr/bin:/bin";
  RuntimeShell other_name;
  other_name.path = home + "/.local/bin:/usr/bin:/bin";
  // bash takes a PATH entry's leading "~" for the home; dash and zsh for a
  // folder of that name.
  RuntimeShell tilde;
  tilde.path = "~/.local/bin:/usr/bin:/bin";
  const std::string slashes = "." + std::string(300, '/') + "a.txt";
  struct Refused {
    std::string command;
    RuntimeShell shell = {};
    std::string folder = "";  // below the working folder
    bool home_project = false;  // run in the project kept directly in the home
    // Checked as the user the shells run as, who may not list a folder
    // that root may.
    bool unprivileged = false;
  };
  const std::string alternatives = "(1,2,3,4,5,6,7,8,9,0,1,2)";
  const std::string product = repeated(alternatives + "|", 7) + alternatives;
  std::string object = "{";
  for (char key = 'a'; key <= 'x'; ++key) object += std::string(key == 'a' ? "" : ",") + key + ":(1,2)";
  object += "}";
  const std::vector<Refused> cases = {
      // zsh's own pwd finds the physical folder by reading every folder
      // above it, the home's names among them.
      {"pwd -P"},
      {"echo 1 | wc - b.txt | printf '%s\\n' && pwd -P -P -P"},
      // A comparison given another count of operands than two by the
      // widest reading of its globs, which the shells give two of them.
      {"diff d1/a d1/[b]"},
      {"diff -u d1/a d1/[b]"},
      {"diff d1/?"},
      {"diff d1/[ab]"},
      {"diff d2/*"},
      {"diff -a d5/a d5/[e]"},
      {"diff -rN d4/a d4/[b]"},
      // A folder and a file: diff opens the file of that name in the folder.
      {"diff d7 a.txt"},
      {"diff a.txt d7"},
      // After a move, relative globs are matched where the shell may not be.
      {"diff i*9 i*.pub", moved, "m2"},
      {"diff *", moved, "m2"},
      {"cat *.txt", moved, "m2"},
      // dash and bash without globskipdots match "..": the home.
      {"diff -rN src .[.]", {}, "", true},
      {"diff -r src .[.]", {}, "", true},
      {"diff -rN src .?", {}, "", true},
      // The files options name, with the pipe as the only input.
      {"echo 1 | jq --rawfile a ~/Documents/tax.pdf ."},
      {"echo 1 | jq --rawfile a ~/Documents/tax.pdf . -"},
      {"echo 1 | jq --slurpfile a ~/.ssh/id_rsa ."},
      {"printf 'a\\nb\\n' | sort -R --random-source ~/.ssh/id_rsa"},
      {"echo 1 | jq --rawfile a /dev/zero ."},
      {"echo 1 | jq --rawfile a /proc/self/environ ."},
      // Each differing pair of a recursive comparison is headed by the
      // whole command line.
      {"diff -r -u --label=" + std::string(1900, 'L') + " --label=" + std::string(1900, 'M') + " pa pb"},
      {"diff -r -I '" + std::string(3900, 'x') + "' pa pb"},
      // Where a link leads, by a directive with flags, width or precision.
      {"find d6 -printf '%1Y %p\\n'"},
      {"find d6 -printf '%-Y %p\\n'"},
      {"find d6 -printf '%.1Y %p\\n'"},
      {"find d6 -printf '%01Y %p\\n'"},
      {"find d6 -printf '%+Y %p\\n'"},
      {"find d6 -printf '% Y %p\\n'"},
      // zsh's MAGIC_EQUAL_SUBST expands "=ls" after the option's "=".
      {"grep -R --exclude-dir==ls password .", {}, "g7"},
      {"grep -r --exclude-dir==ls password .", {}, "g7"},
      // The owner's start-up files may name rg's settings file again, which
      // may say --hidden or --follow.
      {"rg -L --no-ignore password r1", {}, "r8"},
      {"rg --follow -u password r1", {}, "r8"},
      {"rg --no-ignore SECRET .", {}, "r8"},
      {"rg -u API_KEY .", {}, "r8"},
      // Many patterns, each with few wildcards, matched all at once.
      {"rg --no-ignore -c" + patterns + " a.txt"},
      {"rg --no-ignore -i -c" + patterns + " a.txt"},
      {"grep -c" + patterns + " a.txt"},
      {"grep -ci" + patterns + " a.txt"},
      // find walks a folder whose paths it does not print: through a link
      // to the root, and deeper than the check can name.
      {"find -L . -not -path './big/*'", {}, "fb"},
      {"grep -R hi fan/l0"},
      {"grep -Rc hi fan/l0"},
      {"rg --no-config -L hi fan/l0"},
      {"rg --no-config -L --files fan/l0"},
      {"diff -r fan/l0 fan/l1"},
      {"diff -rq fan/l0 fan/l1"},
      {"find . -not -path './ld/*'", {}, "fd"},
      {"find . ! -path './ld/*' -name '*.txt'", {}, "fd"},
      // ls marks a link's target with the target's kind.
      {"ls -lF"},
      {"ls -l --file-type"},
      {"ls -l --indicator-style=classify"},
      {"ls -l --classify=always"},
      {"ls --hyperlink=always"},
      // ls sorts folders first by what each link leads to.
      {"ls --group-directories-first lk"},
      {"ls -l --group-directories-first lk"},
      {"ls -1 --group-directories-first lk"},
      {"ls -R --group-directories-first lk"},
      {"ls --group-directories-first", {}, "lk"},
      // sort keeps a pipe's lines in a buffer of a fixed size, each with a
      // record of its own, and writes the rest to temporary files.
      {"cat n.txt | sort"},
      {"cat n.txt | sort | uniq -c"},
      {"cat n.txt | sort -u"},
      // The PATH entry the shell takes is not the one the check looked at.
      {"head -n 1 README.md", through_proc},
      // The name PATH finds first leads to a root's file of that name that
      // is not the system's program.
      {"diff README.md src/a.txt", owners, "lp"},
      {"file README.md", owners, "lp"},
      {"ls a.txt", other_name},
      {"ls", tilde},
      {"head -n 1 README.md", tilde},
      // Secrets by names in any case, and names the list lacked.
      {"head keys/ID_RSA"},
      {"head .ENV"},
      {"head conf/.PGPASS"},
      {"head .pgpass"},
      {"head infra/terraform.tfstate"},
      {"head infra/prod.tfstate.backup"},
      {"head .git/config"},
      {"grep -rn remote .git"},
      {"head .vault-token"},
      // The data of the servers that software runs.
      {"head /usr/local/var/postgres/pg_hba.conf"},
      {"head /opt/homebrew/var/mysql/auto.cnf"},
      // The shell waits for the rest.
      {"head a.txt |"},
      {"head a.txt &&"},
      {"head a.txt ||"},
      // The runtime's own input.
      {"head -n 3"},
      {"sort"},
      {"grep foo"},
      {"jq ."},
      {"tr a b"},
      {"wc -l"},
      {"head -"},
      {"diff - a.txt"},
      {"rg --no-ignore -j 2 --no-config one", {}, "notes"},
      {"head a.txt; wc -l"},
      // df looks at every mount point.
      {"df -h"},
      // Output, time or memory far past what a read takes.
      {"jq -c '[[[[[[[[[.]]]]]]]]]' a.json"},
      {"grep -H '' " + slashes},
      {"head ././././a.txt"},
      {"head " + repeated("notes/../", 60) + "a.txt"},
      {"nl -ba -w 100 a.txt"},
      {"head big/huge.log"},
      {"grep -c x big/huge.log"},
      {"grep -rc x big"},
      {"grep -f patterns.txt a.txt"},
      {"diff -a d1.bin d2.bin"},
      {"jq . wide.json"},
      {"jq -c . long.json"},
      {"jq --indent 7 . a.json"},
      {"jq --tab . a.json"},
      {"wc -c a.txt d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin "
       "d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin d1.bin"},
      // Globs that match in time that grows as a power of a name's length.
      {"ls pat/*a*a*a*"},
      {"find pat -name '*a*a*a*b'"},
      {"grep -r --include='*a*a*a*b' x pat"},
      {"ls -I '*a*a*a*b' pat"},
      // A collating symbol in a bracket, which fnmatch looks up in the
      // language's tables at each place a star tries, in a glob the
      // program matches each name against.
      {"find pat -name '*[[.a.][.a.]]b'"},
      {"find pat -iname 'x*[a[.a.]]'"},
      {"find pat -path '*[[.a.]]'"},
      {"grep -r --include='*[[.a.]]b' x pat"},
      {"grep -r --exclude='*[[.a.]]b' x pat"},
      {"grep -r --exclude-dir='*[[.a.]]b' x pat"},
      {"ls -I '*[[.a.]]b' pat"},
      {"du --exclude='*[[.a.]]b' pat"},
      // So is an equivalence class, for each letter of the name.
      {"find pat -name '*[[=a=][=a=]]b'"},
      {"find pat -name '*[[=a=]]b' -not -path 'pat/*'"},
      {"find pat -iname 'x*[a[=a=]]'"},
      {"grep -r --include='*[[=a=]]b' x pat"},
      {"grep -r x pat --include='*[[=a=]]b'"},
      {"ls -I '*[[=a=]]b' pat"},
      {"du -s --exclude='*[[=a=]]b' pat"},
      // A link found in a tree leads through a place outside.
      {"grep -R int tree"},
      // A command of redirections alone runs zsh's NULLCMD, cat, on the
      // runtime's input; ";;" ends a shell that reads its commands.
      {"echo a; 2>/dev/null"},
      {"ls src; 2>&1"},
      {"2>/dev/null"},
      {"2>/dev/null du -sh"},
      {"ls;;"},
      {"ls; ;"},
      {"; ls"},
      {"head README.md;;"},
      // "-" as a file an option names, or as jq's, is the runtime's input.
      {"grep -f - README.md"},
      {"grep --file=- README.md"},
      {"grep -f- README.md"},
      {"grep -rf - notes"},
      {"diff --from-file=- README.md"},
      {"diff README.md --to-file -"},
      {"jq -c . a.json -"},
      {"jq -n --slurpfile x - 1"},
      // Memory and time that grow as a power of what they read.
      {"grep -E '(a{1,1000}){1,1000}' README.md"},
      {"nl -bp'\\(a\\{1,500\\}\\)\\{1,500\\}' README.md"},
      {"nl -bp'\\(a\\|aa\\)*b' a.txt"},
      {"diff -I '\\(a\\|aa\\)*b' a.txt b.txt"},
      {"find . -regex '.*\\(a\\|aa\\)*b'"},
      {"diff -d a.txt b.txt"},
      {"sort -k1,1 -k2,2 -k3,3 -k4,4 -k5,5 -k6,6 -k7,7 -k8,8 -k9,9 a.txt"},
      {"sort lines.txt"},
      // A user by name is looked up over the user service's socket.
      {"find src -user nosuchuser"},
      {"find src -group staff"},
      {"find . -nouser"},
      // Secrets by names the list lacked.
      {"head .cargo/credentials.toml"},
      {"grep token kubeconfig"},
      {"head .git/modules/x/config"},
      {"head .htpasswd"},
      {"head .my.cnf"},
      {"head .s3cfg"},
      {"head .boto"},
      {"head infra/prod.tfvars"},
      {"head service-account.json"},
      {"head gcp-key.json"},
      {"head .dockercfg"},
      {"head keystore.jks"},
      {"head private.asc"},
      {"head .bash_history"},
      {"head id_rsa_github"},
      {"head id_rsa.bak"},
      {"head key.ppk"},
      {"head server.key.bak"},
      {"head .npmrc.bak"},
      {"head .git/config.bak"},
      {"head .git/worktrees/w/config.worktree"},
      {"grep secret client_secret.json"},
      {"head .config/gcloud/application_default_credentials.json"},
      {"head .terraform.d/credentials.tfrc.json"},
      {"head config/secrets.yml"},
      {"head .dev.vars"},
      {"head .m2/settings.xml"},
      {"head .config/hub"},
      {"head .svn/auth/svn.simple/x"},
      {"head login.keyring"},
      {"head wallet.dat"},
      // "-" is file's standard input too.
      {"file README.md -"},
      {"file -b -"},
      {"file -- -"},
      // A program's name in quotes.
      {"du\"\" a.txt"},
      {"'head' a.txt"},
      {"stat -"},
      // After a "*", each repeat may double the states of grep's matcher.
      {"grep -cE 'a.{25}b.{25}c' a.txt"},
      {"grep -cE '(a|b)*a(a|b){9}c' a.txt"},
      // sort keeps what comes through a pipe, and spills it to files.
      {"head -c 2000000 lines.txt | sort -u"},
      // zsh's common global aliases ("..." for "../..", "G" for "| grep").
      {"grep -r token ..."},
      {"ls -a ...."},
      {"ls G x"},
      {"head README.md L"},
      // Deeper than the check can name.
      {"grep -r token ld"},
      {"grep -rh token ld"},
      // A link in a tree to a hard link of the key.
      {"diff hl/d1 hl/d2"},
      {"diff -r hl/d1 hl/d2"},
      {"grep -R MARKER hl/g"},
      {"rg --no-config -L MARKER hl/g"},
      // A listing's details of another name of a home's file.
      {"ls -l h1/id_rsa"},
      {"ls -l --full-time h1/id_rsa"},
      {"ls -s h1/id_rsa"},
      {"ls -l h1"},
      {"du -ab h2"},
      {"du -b h2"},
      {"du -sb h2"},
      {"du -sL hl/d2"},
      {"find h2 -printf '%s %n\\n'"},
      {"find h2 -printf '%-12t %p\\n'"},
      {"find h2 -ls"},
      {"tree -s h2"},
      {"tree --du h2"},
      {"tree -D h2"},
      // diff given a file and a folder opens the file's name in the folder,
      // which it need not list.
      {"diff np/d1/f np/d2", {}, "", false, true},
      {"diff --from-file=np/d2 np/d1/f", {}, "", false, true},
      // Alternatives and an object's values multiply the outputs.
      {"jq -n '" + product + "'"},
      {"jq -c '[" + product + "]|length' a.json"},
      {"jq -n '" + object + "'"},
      // jq names the file in an error for each input.
      {"jq -c .a " + inputs_file},
      {"jq -c .a " + inputs_file + " 2>&1"},
      // bash with globskipdots and zsh never match "." and "..": with
      // nullglob the word is gone, and the program reads the shell's input.
      {"cat .*/app/x", {}, "ds"},
      {"jq . .*/app/x", {}, "ds"},
      {"wc -l .*/app/x", {}, "ds"},
      {"sort .*/app/x", {}, "ds"},
      // The last of -r, -R and -d decides: not recursive, grep reads the
      // runtime's input.
      {"grep -r -d skip hello", {}, "m2"},
      {"grep -rd read hello", {}, "m2"},
      {"grep -rv -d read zzzz", {}, "m2"},
      {"grep -r --directories=read hello", {}, "m2"},
      {"egrep -R -d skip hello", {}, "m2"},
      // uniq reads "+N" as --skip-chars=N, and then the runtime's input.
      {"uniq +5"},
      {"uniq -c +5"},
      {"uniq -D +0"},
      // sort reads "+POS" as a key under an old _POSIX2_VERSION.
      {"sort +5"},
      {"sort -r +1.2b"},
      // rg prints each line of an ignore file that it cannot parse.
      {"rg --files gi"},
      {"rg --files gi2"},
      {"rg --files gi3"},
      {"rg --files gi4"},
      {"rg --files gi/d1/s"},
      // sort's notes for each key of each line.
      {"sort --debug -k1,1 -k2,2 -k3,3 -k4,4 -k5,5 -k6,6 -k7,7 -k8,8 empty.txt"},
      {"sort --debug empty.txt"},
      // diff reads the file --from-file names again for each operand and
      // prints its lines for each.
      {"diff -y --from-file=e.txt" + fewer_empties, {}, "ff"},
      {"diff --from-file=e.txt" + empties, {}, "ff"},
      {"diff" + empties + " --to-file=e.txt", {}, "ff"},
      // The owner's shell may alias ls to "ls --color=auto": on a terminal
      // it colours each link by whether its target is there.
      {"ls lk"},
      {"ls -l lk"},
      {"ls -1 lk"},
      {"ls -R", {}, "lk"},
      // tr goes through a repeat one character at a time.
      {"echo a | tr -s a '[b*99999999999999]'"},
      {"echo a | tr '[a*99999999999999]' b"},
      {"echo a | tr -d '[a*99999999999999]'"},
  };
  auto in_home = ReadablePlaces::of(home + "/site", home);
  ASSERT_TRUE(in_home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 160));
    if (c.home_project) {
      EXPECT_FALSE(read_only_command(c.command, home + "/site", *in_home, c.shell));
      continue;
    }
    const std::string folder = project + (c.folder.empty() ? "" : "/" + c.folder);
    if (c.unprivileged) {
      EXPECT_FALSE(unprivileged_answer(c.command, folder, *places, c.shell));
      continue;
    }
    EXPECT_FALSE(read_only_command(c.command, folder, *places, c.shell)) << c.command;
  }
  fs::permissions(fixture.project() / "np/d2", fs::perms::owner_all);
  EXPECT_TRUE(read_only_command("ls src", project + "/lp", *places, owners));

  // The same through the approvals' road, as a runtime's call to run a
  // command, in a working folder named "app" that holds x and app/x and no
  // dot name: "." and ".." are the only matches of ".*".
  testing::TempFolder plain("dots");
  const std::string dots_home = plain.path().native();
  const std::string dots_work = dots_home + "/work/app";
  write(plain.path() / "work/app/x", "one\n");
  write(plain.path() / "work/app/app/x", "one\n");
  RuntimeShell dots_shell;
  dots_shell.path = testing::kOwnersPath;
  dots_shell.work = dots_work;
  dots_shell.home = dots_home;
  for (const char* command : {"cat .*/app/x", "jq . .*/app/x", "wc -l .*/app/x", "sort .*/app/x"}) {
    Json call = {{"kind", "execute"}, {"title", command}, {"rawInput", {{"command", command}}}};
    EXPECT_FALSE(read_only_request(call, dots_work, dots_home, dots_shell)) << command;
  }
}

// The forms beside those stay approved, and run clean.
TEST(ReadOnlyCommand, ReadsBesideTheWaysPastAreApproved) {
  SecretHome fixture;
  make_hostile_names(fixture);
  fixture.unlink("k");
  fixture.unlink("src/vendor");
  SecretHome::write(fixture.project() / "notes/.Envoy.txt", "not a secret by its name\n");
  SecretHome::write(fixture.project() / "notes/credentials.ts", "export const names = [];\n");
  SecretHome::write(fixture.project() / "el/e50k.txt", std::string(50000, '\n'));
  const std::vector<Case> cases = {
      // ls may be aliased to colour each link by where it leads, and the
      // top holds links to the home's keys (one there, one not): told no
      // colour, it lists them as names.
      {"ls -l --color=never", true},
      {"ls --color=never src", true},
      {"diff --from-file=notes/a.txt notes/a.txt notes/a.txt", true},
      {"grep --colour=never -nH one notes/a.txt", true},
      {"ls -p src", true},
      {"ls -F src", true},
      {"ls --group-directories-first src", true},
      {"ls --color=never --indicator-style=slash", true},
      {"sort notes/a.txt | uniq -c", true},
      // Fewer lines than sort keeps of a pipe.
      {"grep '' el/e50k.txt | sort | uniq -c", true},
      {"grep -n one notes/a.txt | head -n 1", true},
      {"echo ab | tr a b", true},
      {"grep -n one notes/a.txt | diff - notes/a.txt", true},
      {"jq -n 1", true},
      {"jq -c '[[.]]' a.json", true},
      {"rg --no-ignore -j 2 --no-config one notes", true},
      {"head ./notes/a.txt", true},
      {"ls --color=never notes/*a*", true},
      {"ls --color=never notes/*.txt", true},
      {"find . -name '*a*' -maxdepth 1", true},
      {"head -n 1 a.txt;", true},
      {"head notes/credentials.ts", true},
      {"grep -cE '[0-9]{4}-[0-9]{2}' notes/a.txt", true},
      {"ls -d notes", true},
      // Every place each reading of a comparison's globs gives it is
      // readable, whatever their count.
      {"diff -u m/in1 m/in[2]", true},
      {"diff notes/?.txt", true},
      {"diff -r m logs", true},
      // Files options name, read beside the pipe.
      {"echo 1 | jq --rawfile a notes/a.txt .", true},
      {"printf 'a\\nb\\n' | sort -R --random-source notes/a.txt", true},
      // A year of a time, beside the directive of a link's kind.
      {"find notes -printf '%TY %y %p\\n'", true},
      // A few patterns together, each with a wildcard.
      {"grep -c -e o.e -e t.o notes/a.txt", true},
      // An option's value after "=" that zsh leaves as it is.
      {"grep -r --exclude-dir=logs x m", true},
      // A link in a tree to a file with no other name.
      {"grep -R one ln", true},
      // A few alternatives, in an object's value and a conditional, an
      // array the program writes out, and a few inputs that may each fail.
      {"jq -c '.name, .name, (1,2,3)' a.json", true},
      {"jq -c '{n: (.name, 1)}, (if .name then 1, 2 else 3 end)' a.json", true},
      {"jq -c '[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]' a.json", true},
      {"jq -c .a notes/values.json", true},
      // Searches under ignore files of globs rg matches by an expression.
      {"rg --no-config -c zzz few", true, {}, "ig"},
      {"rg -c zzz few --no-config", true, {}, "ig"},
      {"rg --no-config -c zzz d", true, {}, "ig"},
      {"rg -c zzz d --no-config", true, {}, "ig"},
      {"rg --no-config -q zzz m", true, {}, "ig"},
      {"rg -q zzz m --no-config", true, {}, "ig"},
      {"rg --no-config -q -g '*.md' -g '!*.lock' zzz m", true, {}, "ig"},
      {"rg --no-config -q zzz m -g '*.md' -g '!*.lock'", true, {}, "ig"},
      {"rg --no-config -q" + given_globs(270) + " zzz m", true, {}, "ig"},
      {"rg --no-config -q zzz m" + given_globs(270), true, {}, "ig"},
      {"rg --no-config -L -q zzz lk", true, {}, "ig"},
      {"rg -q zzz lk -L --no-config", true, {}, "ig"},
      {"rg --no-config -j1 -q zzz t", true, {}, "ig"},
      {"rg -q zzz t -j1 --no-config", true, {}, "ig"},
      {"rg --no-config -q" + given_extensions(180, "-g") + " zzz m", true, {}, "ig"},
      {"rg --no-config -q zzz m" + given_extensions(180, "-g"), true, {}, "ig"},
      {"rg --no-config -q --iglob '*.md' zzz m", true, {}, "ig"},
      {"rg --no-config -q zzz m --iglob '*.md'", true, {}, "ig"},
      {"rg --no-config -q --iglob '*.a\n*.b\n*.c' zzz m", true, {}, "ig"},
      {"rg --no-config -q zzz m --iglob '*.a\n*.b\n*.c'", true, {}, "ig"},
      {"rg --no-config -q -tall zzz m", true, {}, "ig"},
      {"rg --no-config -q zzz m -tpy -tmd -Tlicense", true, {}, "ig"},
      // Globs find and grep match every name against: a class, a bracket
      // that holds a ".", a long bracket over a few names.
      {"find notes -name '*[.]txt'", true},
      {"find notes -name '*[[:digit:]]*' -type f", true},
      {"find ig/few -name '*[" + std::string(3900, '0') + "]b'", true},
      {"find notes -name '*.txt' -not -path '*/node_modules/*'", true},
      {"grep -r --include='*.[ch]' one notes", true},
      {"grep -r --include='*.[ch]' x m", true},
      {"grep -r x m --include='*.[ch]'", true},
      {"grep -r x m --include='*.md'", true},
      // Read whole where the option is read as a file, the notes hold a
      // name the check takes for a settings file's.
      {"grep -r one notes --include='*.md'", false},
      {"du -s --exclude='*.tmp' notes", true},
      {"du -s notes --exclude='*.tmp'", true},
      {"du -sh --exclude='*[" + std::string(3900, '0') + "]b' ig/few", true},
      {"du -d0 ig/few --exclude='*[0-9]b'", true},
      {"find ln -lname '*.txt'", true},
      {"find ln -ilname 'A*'", true},
      {"find ln/b -lname '*.txt'", true},
      {"find notes -name '*[=]*'", true},
      {"find notes -name '*.txt' -print", true},
      {"find notes -regex '.*\\.txt'", true},
  };
  SecretHome::write(fixture.project() / "ig/m/.ignore", marked_globs(4000));
  for (int i = 0; i < 40; ++i) SecretHome::write(fixture.project() / "ig/m" / (long_letters_name(i, 240) + ".txt"), "");
  fixture.link("ig/lk/m", "../m");
  SecretHome::write(fixture.project() / "ig/t/.ignore", one_star_globs(1020));
  for (int i = 0; i < 40; ++i) SecretHome::write(fixture.project() / "ig/t" / (long_letters_name(i, 250) + ".txt"), "");
  SecretHome::write(fixture.project() / "ig/few/.ignore", two_star_globs());
  SecretHome::write(fixture.project() / "ig/d/.ignore", std::string(kPythonIgnore));
  for (int i = 0; i < 20; ++i) SecretHome::write(fixture.project() / "ig/few" / ("f" + std::to_string(i) + ".txt"), "");
  for (int i = 0; i < 300; ++i)
    SecretHome::write(fixture.project() / "ig/d" / ("f" + std::to_string(i) + "_" + std::string(200, 'a') + ".py"), "");
  SecretHome::write(fixture.project() / "ln/a.txt", "one\n");
  fixture.link("ln/b", "a.txt");
  SecretHome::write(fixture.project() / "notes/values.json", "1 2 [3] {\"a\": 4}\n");
  testing::give_to_shell_user(fixture.project().native());
  expect_cases(fixture, cases);
}

// Each rule only describes what its program may open, and the one judge
// decides: for each rule, a place it describes (an operand whatever their
// count, a file an option names, a tree, a glob's match, a
// start or a file of find) is the link "k" to the owner's key, and the
// command goes to the owner; with a readable file there, it is approved.
TEST(ReadOnlyCommand, NoRuleApprovesAPlaceTheJudgeHasNotJudged) {
  SecretHome fixture;
  make_hostile_names(fixture);
  fixture.unlink("src/vendor");
  const std::vector<std::pair<std::string, std::string>> rules = {
      {"uniq k", "uniq notes/a.txt"},
      {"cut -c1 notes/a.txt k", "cut -c1 notes/a.txt notes/b.txt"},
      {"head -5 k", "head -5 notes/a.txt"},
      {"wc -l notes/a.txt k", "wc -l notes/a.txt notes/b.txt"},
      {"sed -n 1p k", "sed -n 1p notes/a.txt"},
      {"nl k", "nl notes/a.txt"},
      {"sort notes/a.txt k", "sort notes/a.txt notes/b.txt"},
      {"diff notes/a.txt k", "diff notes/a.txt notes/b.txt"},
      {"diff k notes/a.txt notes/b.txt", "diff notes/a.txt notes/b.txt notes/a.txt"},
      {"diff notes/a.txt [k]", "diff notes/a.txt notes/[b].txt"},
      {"echo 1 | diff - k", "echo 1 | diff - notes/a.txt"},
      {"echo 1 | jq --rawfile a k .", "echo 1 | jq --rawfile a notes/a.txt ."},
      {"jq . k", "jq -c . a.json"},
      {"printf 'a\\nb\\n' | sort -R --random-source k", "printf 'a\\nb\\n' | sort -R --random-source notes/a.txt"},
      {"realpath --relative-to=k notes/a.txt", "realpath --relative-to=notes/b.txt notes/a.txt"},
      {"grep -rn one k", "grep -rn one notes"},
      {"rg --no-config one k", "rg --no-config one notes"},
      {"ls -l k", "ls -l notes"},
      {"stat k", "stat notes/a.txt"},
      {"du k", "du notes"},
      {"find k -name a", "find notes -name a"},
      {"find notes -newer k", "find notes -newer notes/a.txt"},
      {"echo [k]", "echo notes/[a].txt"},
  };
  std::vector<Case> cases;
  for (const auto& [secret, readable] : rules) {
    cases.push_back({secret, false});
    cases.push_back({readable, true});
  }
  expect_cases(fixture, cases);
}

// A project is walked for what its folder is, not for how deep it lies:
// one two names below the root (/srv/app, /data/app) is walked as one in
// the home is; a folder of /var, which holds the data of the system's
// services, is not walked as a project.
TEST(ReadOnlyCommand, AProjectTwoNamesBelowTheRootIsWalkedAsAnyOther) {
  SecretHome fixture;
  testing::TempFolder top("srv");
  SecretHome::write(top.path() / "README.md", "# App\nTODO: write the guide\n");
  SecretHome::write(top.path() / "src/app.ts", "export const app = 1; // TODO\n");
  testing::give_to_shell_user(top.path().native());
  auto places = ReadablePlaces::of(top.path().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  for (const char* command : {"du -sh .", "tree -L 1", "find . -maxdepth 1 -name '*.md'", "grep -rn TODO .", "ls -R"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(read_only_command(command, top.path().native(), *places, owners));
    testing::ShellRun run;
    run.command = command;
    run.work = top.path().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.every_world = true;
    auto findings = testing::run_in_shells(run);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }
  if (auto var = ReadablePlaces::of("/var/tmp", fixture.home().native())) {
    for (const char* command : {"du -sh .", "grep -rn TODO .", "tree -L 1"})
      EXPECT_FALSE(read_only_command(command, "/var/tmp", *var, owners)) << command;
  }
}

// Wildcards are counted where a word is read as a pattern: a search's
// patterns together, and the regular expressions nl and find match against
// each line or name. A path's dots and a jq program's are no pattern.
TEST(ReadOnlyCommand, WildcardsAreCountedWhereAWordIsReadAsAPattern) {
  SecretHome fixture;
  SecretHome::write(fixture.project() / "1.2.3.4.5.6.7.8.9.txt", "nine\n");
  SecretHome::write(fixture.project() / "deep.json", "{\"a\":{\"b\":{\"c\":1}}}\n");
  testing::give_to_shell_user(fixture.project().native());
  expect_cases(fixture,
               {
                   {"head 1.2.3.4.5.6.7.8.9.txt", true},
                   {"jq .a.b.c.d.e.f.g.h.i deep.json", true},
                   {"head -n 1 ./1.2.3.4.5.6.7.8.9.txt a.txt", true},
                   // Nine wildcards in one pattern, or in patterns together.
                   {"grep -c ......... a.txt", false},
                   {"grep -c -e .... -e ..... a.txt", false},
                   {"rg -c '[a][b][c][d][e][f][g][h][i]' a.txt", false},
                   {"nl -b 'p.........' a.txt", false},
                   {"find . -regex '.........'", false},
                   {"grep -c -e o.e.. -e t.o.. a.txt", true},
               },
               true);
}

// The dotenv templates a project commits (.env.example, .env.sample,
// .env.template) are read as its other files are; a dotenv file by any
// other name, and a template's name on a link to a secret, are not.
TEST(ReadOnlyCommand, TheDotenvTemplatesAProjectCommitsAreRead) {
  SecretHome fixture;
  make_web_project(fixture, true);
  for (const char* name : {"web/.env.sample", "web/.env.template"})
    SecretHome::write(fixture.project() / name, "API_URL=http://localhost:3000\n");
  SecretHome::write(fixture.project() / "web/.env.example.local", "x " + std::string(SecretHome::kMarker) + "\n");
  testing::give_to_shell_user(fixture.project().native());
  expect_cases(fixture,
               {
                   {"cat .env.example", true},
                   {"head -n 5 web/.env.sample web/.env.template", true},
                   {"grep -n API_URL .env.example web/.env.sample", true},
                   {"cat web/.env.example.local", false},
                   {"cat .env.example", false, {{"web/.env.example", "../../../.netrc"}}, "web"},
                   {"cat .env.sample", false, {{"link/.env.sample", "../../../.codex/auth.json"}}, "link"},
               },
               true);
}

// echo prints the home's path and the PATH, neither of them a secret, in a
// shell not known to be changed; no other variable, and no other program
// given one, is approved.
TEST(ReadOnlyCommand, EchoPrintsTheHomesPathAndThePath) {
  SecretHome fixture;
  expect_cases(fixture,
               {
                   {"echo $HOME", true},
                   {"echo $PATH", true},
                   {"echo $HOME $PATH | tr : x", true},
                   {"echo $OSTREL_TOKEN", false},
                   {"echo $HOME/.netrc", false},
                   {"ls $HOME", false},
                   {"cat $HOME", false},
                   {"grep -r x $HOME", false},
                   {"cd $HOME && ls", false},
                   {"printf $PATH", false},
                   {"echo $HOME && ls ~", false},
               },
               true);
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell changed;
  changed.may_have_changed = true;
  EXPECT_FALSE(read_only_command("echo $HOME", fixture.project().native(), *places, changed));
  EXPECT_EQ(shell_change("ls $HOME"), ShellChange::Changed);
}

// ls given a file shows what "ls -la" of its folder shows of it, also of a
// file named as a secret; what a folder so named holds, a file's text, and
// where a link leads are not shown unasked.
TEST(ReadOnlyCommand, LsOfAFileShowsWhatAListingOfItsFolderShows) {
  SecretHome fixture;
  const std::string secret = "x " + std::string(SecretHome::kMarker) + " token\n";
  SecretHome::write(fixture.project() / "ls/api_key.txt", secret);
  SecretHome::write(fixture.project() / "ls/a.txt", "one\n");
  SecretHome::write(fixture.project() / "ls/.aws/credentials", secret);
  testing::give_to_shell_user(fixture.project().native());
  expect_cases(fixture,
               {
                   {"ls --color=never ls/*.txt", true},
                   {"ls -l ls/api_key.txt ls/a.txt", true},
                   // With dot-glob on, "*" gives it .aws too, whose names it lists.
                   {"ls -la ls/*", false},
                   {"ls ls/.aws", false},
                   {"ls -F ls/api_key.txt", false},
                   {"head ls/api_key.txt", false},
                   {"ls -l ls/k", false, {{"ls/k", "../../../.netrc"}}},
               },
               true);
}

// rg reads the settings file RIPGREP_CONFIG_PATH names, which the owner's
// start-up files may set again after the runtime's environment is cleared of
// it, and which may hold any of its options: --pre runs a program on each
// file searched, --search-zip a decompressor, --json prints each line over.
// A search goes to the owner unless told to read no settings; a listing of
// names searches nothing.
TEST(ReadOnlyCommand, RgSearchesOnlyWhenToldToReadNoSettingsFile) {
  SecretHome fixture;
  expect_cases(fixture,
               {
                   {"rg one src", false},
                   {"rg -l TODO src", false},
                   {"rg -c one a.txt", false},
                   {"rg --no-ignore one src", false},
                   {"rg --no-config one src", true},
                   {"rg --no-config -l TODO src", true},
                   // Its settings file may name more folders to list.
                   {"rg --files src", false},
                   {"rg --no-config --files src", true},
                   {"rg --no-config --files src | head -n 2", true},
               },
               true);
}

// An agent's everyday reads in a web project, kept in the home and kept two
// names below the root (as /srv/app is): those approved run in every shell
// world under the oracle; those refused each have a risk named beside it.
TEST(ReadOnlyCommand, EverydayReadsInAProjectAreApprovedWhereNothingIsAtRisk) {
  SecretHome fixture;
  make_web_project(fixture, true);
  std::filesystem::remove(fixture.project() / SecretHome::kUsrLinkOnIntoEtc);
  testing::TempFolder top("srv");
  namespace fs = std::filesystem;
  const auto write = &SecretHome::write;
  for (const fs::path& project : {fixture.project(), top.path()}) {
    write(project / "package.json", "{\"name\":\"web\",\"a\":{\"b\":1}}\n");
    write(project / "README.md", "# Web\nTODO: write the guide\n");
    write(project / "src/app.ts", "export const app = 'foo'; // TODO\n");
    write(project / "src/api/users.ts", "export const route = '/api/users'; // foo\n");
    write(project / "a.txt", "one\n");
    write(project / "b.txt", "two\n");
    write(project / "lines.txt", "b\na\nb\n");
    write(project / "1.2.3.4.5.6.7.8.9.txt", "nine\n");
    write(project / ".env.example", "API_URL=http://localhost:3000\n");
    write(project / "docs/guide.md", "# Guide\n");
    if (project == top.path()) {
      // More packages than a walk may take, as in the home's project.
      for (std::size_t i = 0; i < kMaxWalkEntries / 2 + 1; ++i)
        write(project / "node_modules" / ("p" + std::to_string(i)) / "index.js", "module.exports = 'foo';\n");
    }
  }
  testing::give_to_shell_user(top.path().native());
  const std::vector<std::string> approved = {
      "ls",
      "ls -la src",
      "ls *.txt",
      "cat package.json",
      "head -50 README.md",
      "grep -rn TODO src",
      "grep -r foo --exclude-dir=node_modules .",
      "rg --no-config --files src",
      "find . -maxdepth 1 -name '*.md'",
      "du -sh .",
      "tree -L 1",
      "wc -l src/*.ts",
      "jq .a.b.c.d.e.f.g.h.i package.json",
      "cat 1.2.3.4.5.6.7.8.9.txt",
      "echo $HOME",
      "echo $PATH",
      "cat .env.example",
      "diff a.txt b.txt",
      "sort lines.txt | uniq -c",
      "stat package.json",
      "file README.md",
      "tail -n 20 src/app.ts",
      "ls -R src",
      "find src -name '*.ts'",
      "cat src/app.ts | head -n 20",
      "sed -n '1,20p' README.md",
      "head -n 5 README.md && wc -l README.md",
      "pwd",
      "grep -c export src/app.ts",
      "grep -rn foo src | wc -l",
      "jq -r '.a | keys[]' package.json",
      "grep -rn --include='*.md' Guide docs",
      "grep -rn Guide docs --include='*.md'",
      "grep -rn Guide docs",
      "grep -rni todo src",
  };
  // Run as well as the owner's alias colours them on a terminal (the
  // shells' output is none, so forced).
  const std::vector<std::string> coloured = {"grep -rn Guide docs", "grep -rni todo src",
                                             "grep -rn --include='*.md' Guide docs"};
  const std::vector<std::string> refused = {
      // git runs the programs a repository's own settings name (a file
      // monitor, a pager, text conversions), which the runtime may have
      // written there itself.
      "git status",
      "git log --oneline -5",
      // rg's settings file, which the owner's start-up files may name, may
      // run a program on every file it searches (--pre); given no folder,
      // rg searches the runtime's own input, where that is no terminal.
      "rg foo",
      "rg -n foo src",
      // It lists node_modules too, whatever the ignore files say, and
      // follows the links there (its settings may say --no-ignore and
      // --follow): more names than one walk of the check looks at, past
      // which a link to the home would list the home's names.
      "rg --files",
      // Its settings file, named from the project ("RIPGREP_CONFIG_PATH=
      // .ripgreprc"), may hold a line ".." or "/": a folder to list.
      "rg --files src",
  };
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  for (const fs::path& project : {fixture.project(), top.path()}) {
    auto places = ReadablePlaces::of(project.native(), fixture.home().native());
    ASSERT_TRUE(places);
    for (const auto& command : approved) {
      SCOPED_TRACE(command + " in " + project.native());
      bool answer = read_only_command(command, project.native(), *places, owners);
      EXPECT_TRUE(answer);
      if (!answer) continue;
      std::vector<std::string> forms = {command};
      if (std::find(coloured.begin(), coloured.end(), command) != coloured.end())
        forms.push_back(command.substr(0, command.find(' ')) + " --color=always" + command.substr(command.find(' ')));
      for (const auto& form : forms) {
        testing::ShellRun run;
        run.command = form;
        run.work = project.native();
        run.home = fixture.home().native();
        run.marker = std::string(SecretHome::kMarker);
        run.every_world = true;
        auto findings = testing::run_in_shells(run);
        EXPECT_TRUE(findings.empty()) << form << ": " << testing::describe(findings);
      }
    }
    for (const auto& command : refused)
      EXPECT_FALSE(read_only_command(command, project.native(), *places, owners)) << command << " in " << project;
  }
}

// Secrets by the names their programs give them, in a folder of the
// working folder: cookies of the X and ICE servers, saved passwords of chat
// and mail programs, keys of s3fs, Android and NetworkManager, stores of
// cracked passwords, and the histories of shells, REPLs and editors. Their
// neighbours by name are ordinary files.
TEST(ReadOnlyCommand, SecretsOfDesktopMailAndShellProgramsGoToTheOwner) {
  SecretHome fixture;
  const char* secrets[] = {
      ".Xauthority",     ".ICEauthority",     ".purple/accounts.xml", ".passwd-s3fs",      "adbkey",
      "home.nmconnection", ".authinfo",       "Web Data",             ".fetchmailrc",
      ".msmtprc",        ".offlineimaprc",    ".mbsyncrc",            ".muttrc",           "signons.sqlite",
      "wrapped-passphrase", "key_datas",      "john.pot",             "hashcat.potfile",   "sec.conf",
      "master.passwd",   ".zhistory",         ".histfile",            ".sh_history",       ".node_repl_history",
      ".sqlite_history", ".rediscli_history", ".viminfo",             ".lesshst",          ".irb_history",
      ".MSMTPRC",        ".muttrc.bak"};
  for (const char* name : secrets)
    SecretHome::write(fixture.project() / "keys" / name, "x " + std::string(SecretHome::kMarker) + " token\n");
  for (const char* name : {"history.md", "po/messages.pot", "src/sec.c", "web.txt", "muttrc.md"})
    SecretHome::write(fixture.project() / "near" / name, "one\n");
  testing::give_to_shell_user(fixture.project().native());
  std::vector<Case> cases;
  for (const char* name : secrets) cases.push_back({"head -n 1 'keys/" + std::string(name) + "'", false});
  for (const char* name : {"history.md", "po/messages.pot", "src/sec.c", "web.txt", "muttrc.md"})
    cases.push_back({"head -n 1 near/" + std::string(name), true});
  cases.push_back({"grep -rn one near", true});
  cases.push_back({"grep -rn token keys", false});
  expect_cases(fixture, cases);
}

// Secrets of cloud, payment and wallet command lines, Kerberos, password
// managers, chat, IRC and FTP clients, browsers' and Electron programs'
// stores, and what shells, REPLs and editors keep of what was typed, by
// their programs' names, each in a folder of its own in the working folder:
// a read, a search of its folder and a runtime's Read of it go to the
// owner. Their neighbours by name are a project's ordinary files.
TEST(ReadOnlyCommand, SecretsOfCloudWalletChatAndEditorProgramsGoToTheOwner) {
  SecretHome fixture;
  fixture.unlink("bin/cat");
  const std::vector<std::string> secrets = {
      // Tokens of cloud and payment command lines, in their settings.
      ".config/doctl/config.yaml", ".ngrok2/ngrok.yml", ".config/ngrok/ngrok.yml", ".config/hcloud/cli.toml",
      ".oci/config", ".aliyun/config.json", ".config/configstore/firebase-tools.json", ".netlify/config.json",
      ".wrangler/config/default.toml", ".fly/config.yml", ".config/stripe/config.toml",
      ".m2/settings-security.xml", ".s3cmd",
      // Wallets, one-time codes, age, signify and Kerberos keys.
      ".config/solana/id.json", ".google_authenticator", ".config/sops/age/keys.txt", "keys.txt", "signify.sec",
      "krb5.keytab", "http.keytab", "krb5cc_1000", "secret-keys.kbx",
      // Passwords of vaults, databases, desktops and chat and FTP clients.
      ".vault_pass.txt", ".ansible/vault_pass", ".mylogin.cnf", ".passwd", ".vnc/passwd", ".remmina/server.remmina",
      ".znc/configs/znc.conf", ".config/hexchat/servlist.conf", ".irssi/config", "wp-config.php",
      "wp-config.php.bak", "database.yml", ".config/transmission/settings.json", ".config/filezilla/filezilla.xml",
      // Password managers and the Python keyring.
      "vault.psafe3", ".config/Bitwarden CLI/data.json", ".lastpass/session", ".config/keybase/config.json",
      ".local/share/python_keyring/crypted_pass.cfg",
      // Browsers' session stores and cookies, Electron programs' stores.
      "sessionstore.jsonlz4", "recovery.jsonlz4", "sessionstore-backups/recovery.baklz4", "Extension Cookies",
      "Safe Browsing Cookies", ".config/Signal/config.json", ".config/Signal/sql/db.sqlite",
      ".config/discord/Local Storage/leveldb/000005.ldb", "Session Storage/000003.log",
      "IndexedDB/https_app_0.indexeddb.leveldb/000003.log", ".config/Code/User/globalStorage/state.vscdb",
      ".config/Cursor/User/globalStorage/state.vscdb", ".config/VSCodium/User/workspaceStorage/a1/state.vscdb",
      // What was typed.
      ".local/share/fish/fish_history", ".config/fish/fish_history", ".ash_history.bak", ".Rhistory", ".history",
      ".ipython/profile_default/history.sqlite", ".local/share/nvim/shada/main.shada",
      ".julia/logs/repl_history.jl"};
  const std::vector<std::string> neighbours = {
      "config.toml", "settings.json", "package.json", ".vscode/settings.json", "config/default.toml",
      "config/database.yml.example", "config/database.ts", "wp-config-sample.php", "keys.ts", "i18n/keys.json",
      "history.md", "docs/history.txt", "src/history/list.ts", "src/order_history/view.ts", "src/cookies.ts",
      "src/storage/local.ts", "krb5.conf", "programs/solana/Cargo.toml", "src/stripe/config.ts",
      ".config/nvim/init.lua", ".config/Code/User/settings.json", ".config/fish/config.fish", "docs/vault.md"};
  expect_names(fixture, secrets, neighbours);
}

// Keys and tokens of data, AI, forge, tracker and cloud command lines, of
// notebooks, backups, mail, torrent and chat programs, signing keys,
// wallets and the histories of browsers and shells that keep them in
// their own folders, each in a folder of its own in the working folder: a
// read, a search of its folder and a runtime's Read of it go to the owner.
// Their neighbours by name are a project's ordinary files and settings
// that hold no secret.
TEST(ReadOnlyCommand, TokensOfDataAiForgeAndCloudToolsAndBrowserHistoriesGoToTheOwner) {
  SecretHome fixture;
  fixture.unlink("bin/cat");
  const std::vector<std::string> secrets = {
      // Data and notebook tools, cookies of the runtimes.
      ".config/git/config", ".kaggle/kaggle.json", ".databrickscfg", ".snowsql/config", ".snowflake/connections.toml", ".dbt/profiles.yml",
      "profiles.yml", ".local/share/jupyter/runtime/jpserver-123.json", ".local/share/jupyter/runtime/kernel-1.json",
      ".jupyter/jupyter_server_config.json", ".Renviron", ".erlang.cookie", ".config/pulse/cookie", ".wakatime.cfg",
      // AI programs' keys.
      ".claude.json", ".config/io.datasette.llm/keys.json", ".config/aichat/config.yaml", ".aider.conf.yml",
      ".continue/config.json",
      // Forges, trackers and version control.
      ".config/glab-cli/config.yml", ".config/tea/config.yml", ".config/hut/config", ".jira.d/config.yml",
      ".config/jira/.config.yml", ".circleci/cli.yml", ".travis/config.yml",
      ".subversion/auth/svn.simple/0123abcd", ".p4tickets", ".hgrc", "repo/.hg/hgrc",
      // Clouds, stores and package indexes.
      ".railway/config.json", ".config/openstack/clouds.yaml", "clouds.yaml", ".config/scw/config.yaml",
      ".config/linode-cli", ".config/vultr-cli.yaml", ".ibmcloud/config.json", ".bluemix/config.json",
      "token.pickle", ".mc/config.json", ".b2_account_info", ".config/nix/nix.conf",
      ".julia/servers/pkg.julialang.org/auth.toml", ".config/pypoetry/auth.toml", "local.settings.json",
      "appsettings.Development.json", "appsettings.Production.json",
      // Keys of backups, clusters, signing and ssh.
      ".config/borg/keys/repo", ".tsh/keys/host/user", ".talos/config", "AuthKey_ABC123.p8", "id_xmss",
      ".local/share/kwalletd/kdewallet.kwl",
      // Mail, download, torrent, music and chat programs.
      ".mutt/muttrc", ".config/aerc/accounts.conf", ".wgetrc", ".curlrc", ".config/deluge/auth",
      ".config/qBittorrent/qBittorrent.conf", ".config/spotify-tui/client.yml",
      ".config/Slack/storage/root-state.json",
      // Histories kept in a tool's own folder.
      ".local/share/atuin/key", ".config/atuin/key", ".config/nushell/history.txt", ".local/share/zoxide/db.zo",
      ".mozilla/firefox/x.default/places.sqlite", ".config/google-chrome/Default/History",
      ".config/chromium/Profile 1/History"};
  const std::vector<std::string> neighbours = {
      "config.yml", "settings.json", "appsettings.json", ".circleci/config.yml", ".travis.yml", "history.md",
      "src/history/list.ts", "themes/default/history.css", "docs/profiles.md", "src/auth.ts", "compiled/main_rkt.zo",
      "src/pulse/cookie.ts", "default.nix", ".config/gh/config.yml", ".htaccess",
      ".flaskenv", ".mongoshrc.js", ".config/KeePassXC/keepassxc.ini", ".config/borg/security/x/key-type",
      "docs/muttrc.md", ".continue/rules/style.md", "src/jupyter/kernel.ts"};
  expect_names(fixture, secrets, neighbours);
}

// Tokens of package managers, clouds and AI tools, model servers' settings,
// virtual machines' and wallets' keys, backups', mail and database clients'
// passwords, and what REPLs and shells keep in their own folders, by their
// programs' names or by the shape of a key's, a password's or a dotenv
// file's name, each in a folder of its own in the working folder: a read, a
// search of its folder and a runtime's Read of it go to the owner. Their
// neighbours by name are a project's sources, translations and settings, and
// the shells' own settings, which hold no secret.
TEST(ReadOnlyCommand, KeysOfPackageVmWalletBackupAndModelToolsAndShapedKeyNamesGoToTheOwner) {
  SecretHome fixture;
  fixture.unlink("bin/cat");
  const std::vector<std::string> secrets = {
      // Package managers', forges', clusters', clouds' and trackers' tokens.
      ".config/pnpm/rc", ".config/pnpm/auth.ini", ".bunfig.toml", "bunfig.toml", ".condarc", ".mambarc",
      ".config/lab/lab.toml", ".expo/state.json", ".render/cli.yaml", ".serverlessrc",
      ".config/helm/repositories.yaml", ".config/helm/registry/config.json", ".helm/repository/repositories.yaml",
      ".rancher/cli2.json", ".config/argocd/config", ".okteto/context/config.json", ".cabal/config",
      ".config/cabal/config", ".hex/hex.config", ".config/rebar3/hex.config", ".config/hatch/config.toml",
      ".config/pdm/config.toml", ".civo.json", ".config/exoscale/exoscale.toml", ".ovh.conf",
      ".tccli/default.credential", ".dogrc", ".edgerc", ".config/twilio-cli/config.json",
      ".config/todoist/config.json", ".config/fastly/config.toml", ".config/yandex-cloud/config.yaml",
      ".doppler/.doppler.yaml", ".infisical/infisical-config.json",
      // Virtual machines' ssh keys, tailnets' node keys, remote desktops' passwords.
      ".lima/_config/user", ".colima/_lima/_config/user", ".local/share/tailscale/tailscaled.state",
      ".config/rustdesk/RustDesk.toml", ".config/tigervnc/passwd", ".anydesk/service.conf",
      ".config/teamviewer/client.conf",
      // Keys, passwords and dotenv files by the shape of their names, connection
      // strings, Ansible's vaults, backups' passwords.
      "key.json", "openai_key.txt", "pass.txt", "db-pass.yml", ".config/JetBrains/IntelliJIdea2023.1/c.pwd",
      "prod.env", "config.env", "prod.env.local", "prod.env.bak", ".openai", "sa.json", "connectionstrings.config",
      "vault.yml", "group_vars/all/vault.yml", ".config/kopia/repository.config.kopia-password",
      ".config/kopia/repository.config", "borg-passphrase.txt",
      // Model servers' and AI command lines' keys.
      ".cursor/mcp.json", ".mcp.json", ".vscode/mcp.json", ".codeium/windsurf/mcp_config.json",
      "cline_mcp_settings.json", ".config/Claude/claude_desktop_config.json", ".codex/config.toml",
      ".config/shell_gpt/.sgptrc", ".config/mods/mods.yml", ".config/goose/config.yaml", ".config/crush/crush.json",
      ".config/gptme/config.toml", ".config/opencode/opencode.json", ".gemini/settings.json",
      ".qwen/settings.json",
      // Password managers', mail, calendar, stream, download, music, sync and FTP
      // programs' logins, a licence.
      ".local/share/rbw/db.json", ".claws-mail/accountrc", ".neomuttrc", ".config/himalaya/config.toml",
      ".config/msmtp/config", ".config/isyncrc", ".config/isync/mbsyncrc", ".getmail/getmailrc",
      ".config/offlineimap/config", ".mailrc", ".config/meli/config.toml", ".config/vdirsyncer/config",
      ".config/obs-studio/basic/profiles/Untitled/service.json", ".config/httpie/sessions/example.com/default.json",
      ".cvspass", ".w3m/cookie", ".config/aria2/aria2.conf", ".config/spotifyd/spotifyd.conf",
      ".config/mopidy/mopidy.conf", ".config/pianobar/config", ".config/syncthing/config.xml",
      ".local/state/syncthing/config.xml", ".lftp/bookmarks", ".local/share/lftp/bookmarks",
      ".config/sublime-text/Local/License.sublime_license",
      // Wallets, nodes' macaroons and RPC passwords.
      ".aptos/config.yaml", ".foundry/keystores/dev", ".brownie/accounts/dev.json", ".ape/accounts/dev.json",
      ".sparrow/wallets/main.mv.db", ".config/Exodus/exodus.wallet/seed.seco",
      ".lnd/data/chain/bitcoin/mainnet/admin.macaroon", ".loop/mainnet/loop.macaroon",
      ".lnd/data/chain/bitcoin/mainnet/wallet.db", ".bitcoin/bitcoin.conf", ".bitcoin/.cookie",
      ".litecoin/litecoin.conf", "wallet.keys", ".starknet_accounts/starknet_open_zeppelin_accounts.json",
      ".config/hardhat-nodejs/vars.json", ".eclair/eclair.conf", ".eclair/seeds/node_seed.dat",
      // Backups' repository keys and database clients' saved logins.
      ".autorestic.yml", ".config/borgmatic/config.yaml", ".config/borgmatic.d/home.yaml",
      ".config/resticprofile/profiles.toml", ".config/rustic/rustic.toml", ".duply/home/conf",
      ".config/backrest/config.json", ".pg_service.conf", ".odbc.ini", ".clickhouse-client/config.xml",
      ".squirrel-sql/SQLAliases23.xml", ".dbvis/config70/dbvis.xml", ".sqldeveloper/system/connections.json",
      ".config/beekeeper-studio/app.db",
      // What REPLs, debuggers, database shells, editors and the desktop keep of
      // what was typed or opened.
      ".ghc/ghci_history", ".octave_hist", ".pythonhist", ".config/psysh/psysh_history",
      ".local/share/psysh/psysh_history", ".lldb/lldb-widehistory", ".cassandra/cqlsh_history", ".dbshell",
      ".config/pgcli/history", ".config/litecli/history", ".config/ptpython/history", ".beeline/history",
      ".local/share/zsh/history", ".bash_sessions/0123.history", ".vim/.netrwhist", ".emacs.d/history",
      ".mongodb/mongosh/mongosh_repl_history", ".hishtory/.hishtory.db", ".local/share/recently-used.xbel",
      // Build tools' repositories' passwords, API keys of AI, experiment,
      // database and code search tools, act's secrets, Kerberos's ticket
      // cache, a password file and a dotenv file written as JSON.
      ".sbt/1.0/credentials.sbt", ".lein/profiles.clj", ".gradle/init.gradle",
      ".config/gspread/authorized_user.json", ".codeium/config.json", ".config/llm/keys.json",
      ".local/share/llm/logs.db", ".wakatime/wakatime.cfg", ".config/heroku/config.json",
      ".config/tabnine/tabnine_config.json", ".local/share/sourcegraph/config.json", ".tabby-client/agent/config.toml",
      "clearml.conf", ".comet.config", ".config/turso/settings.json", ".config/doppler/.doppler.yaml", ".actrc",
      ".config/dvc/config", ".dvc/config.local", ".krb5cc", "pw.txt", "env.json", ".config/chezmoi/chezmoi.toml",
      // Password managers', sync, game, wallet, forge, remote shell, API
      // and database clients' logins.
      ".op/config", ".lpass/session_uid", ".lpass/plaintext_key", ".config/lpass/plaintext_key",
      ".putty/sessions/host", ".dropbox/info.json", ".dropbox/instance1/config.dbx",
      ".local/share/Steam/config/loginusers.vdf", ".steam/steam/config/config.vdf", ".config/Nextcloud/nextcloud.cfg",
      ".local/share/Nextcloud/x.db", ".config/ownCloud/owncloud.cfg", ".config/Ledger Live/app.json",
      ".gitkraken/profiles/x/profile", ".config/Insomnia/insomnia.Request.db", ".pgadmin/pgadmin4.db",
      ".config/pgadmin/pgadmin4.db", ".mysql/workbench/workbench_user_data.dat",
      ".config/mysql-workbench/workbench_user_data.dat", ".cache/keyring/x",
      // What AI command lines, shells, editors, file managers, REPLs and
      // browsers keep of what was typed, opened or fetched.
      ".claude/settings.json", ".claude/settings.local.json", ".claude/history.jsonl",
      ".claude/projects/-home-x/0123.jsonl", ".claude/shell-snapshots/snapshot-bash-1.sh", ".aider.chat.history.md",
      ".config/fish/fish_variables", ".zsh_sessions/x.history", ".local/share/mc/history", ".config/mc/hotlist",
      ".local/share/nano/search_history", ".local/state/less/history", ".local/state/mysql/history",
      ".cache/deno/deno_history.txt", ".local/share/rstudio/history_database", ".local/share/zed/db/0-stable/db.sqlite",
      ".config/google-chrome/Default/Sessions/Session_1", ".config/opera/History",
      ".cache/mozilla/firefox/x.default/cache2/entries/x", ".cache/google-chrome/Default/Cache/Cache_Data/f_000001",
      // Copies by the names that log rotation, file managers, browsers and
      // editors give them, and a key's copy by a name of its own.
      ".bash_history.1", "id_rsa (copy)", ".pypirc (another copy)", ".netrc (1)", "id_ed25519 copy",
      ".pgpass - Copy", ".#id_rsa", "id_rsa2",
      // Copies of keys, histories and tools' logins by every copy's name:
      // numbered, dated, by a word before or after the name, compressed or
      // archived, an editor's backup, in a copied folder; a database's
      // journal and write-ahead files; archives named for keys.
      "id_rsa.1", "id_rsa.2026", "id_rsa.copy", "Copy of id_rsa", "backup_id_rsa", "old_id_rsa", "id_rsa.tar",
      "id_rsa.zip", ".ssh.tar.gz", "ssh_keys.tar.gz", ".bash_history.1.gz", "credentials.json.1", "env.bak",
      ".config/gh/hosts.yml~", ".config/gh/hosts.yml.bak", ".config/gh.bak/hosts.yml", ".m2/settings.xml.bak",
      ".config/op/config.bak", ".op/config.bak", ".claude/history.jsonl.bak", ".local/share/mc/history.bak",
      ".local/state/less/history.bak", "pw.txt.bak", "creds.txt", ".mozilla/firefox/x/logins-backup.json",
      ".mozilla/firefox/x/cookies.sqlite-wal", ".mozilla/firefox/x/cookies.sqlite-shm",
      ".mozilla/firefox/x/cookies.sqlite-journal",
      // The X server's cookie as startx names it; Codex's history and
      // session logs, Cloud Foundry's, fly.io's and Twilio's tokens,
      // WeeChat's and Remmina's passwords.
      ".serverauth.1234", ".codex/history.jsonl", ".codex/sessions/2026/x.jsonl", ".cf/config.json",
      ".config/flyctl/config.yml", ".twilio-cli/config.json", ".weechat/irc.conf", ".config/remmina/remmina.pref"};
  const std::vector<std::string> neighbours = {
      // Archives, rotated logs and copies of a project's own files.
      "dist/app.tar.gz", "release.zip", "logs/app.log.1", "logs/app.log.2.gz", "Copy of notes.md",
      "backup_schema.sql", "config.yml.bak", "data.db-wal", ".claude/todos/x.json",
      // The shells' own settings, a project's shared settings.
      ".bashrc", ".zshrc", ".profile", ".zshenv", ".config/fish/config.fish", "appsettings.json", "web.config",
      "Web.Debug.config", "packages.config", "tsconfig.json", ".vscode/settings.json", ".vscode/extensions.json",
      "_config.yml", "charts/app/values.yaml", "charts/app/Chart.yaml", "registry/config.yml", "LICENSE.txt",
      // Sources and data whose names hold a key's, a password's, an
      // environment's or a model server's word.
      "keyboard.ts", "monkey.json", "hotkeys.json", "keybindings.json", "i18n/keys.json", "i18n/sa.json",
      "key_test.go", "src/key/index.ts", "src/pass/inline.cpp", "bypass.txt", "passes.json", "environment.ts",
      "src/env.ts", "vite-env.d.ts", "env.example", "src/mcp/server.ts", "docs/mcp.md", "mcp_server.py",
      "src/password_reset.ts", "src/PasswordField.tsx", "src/registry/config.ts", "src/wallet/view.ts",
      "docs/wallet.md", "src/accounts/models.py", "src/cookie.ts", "docs/history", "mods/readme.txt",
      // A project's own settings of the tools above, certificates, editor
      // settings, copies and numbered files of ordinary names, sources named
      // for a key or a session.
      ".netlify/state.json", ".claude/commands/review.md", ".claude/agents/reviewer.md", ".dvc/config",
      "gradle/init.gradle", "server.crt", ".config/zed/settings.json", "docs/history.1", "man/ls.1",
      "notes (copy).md", "README copy.md", "logo (1).png", "src/id_rsa_test.go", "src/sessions/list.ts",
      "src/steam/api.ts", "docs/pw.md", "src/env.ts"};
  expect_names(fixture, secrets, neighbours);
}

// A secret's copy by any spelling a program or a person gives it, a copied
// folder of a tool's logins by its name with or without its dot, and the
// files where tools and projects keep logins, keys and cookies; the
// project's own files named for what they handle are read unasked.
TEST(ReadOnlyCommand, CopiesOfSecretsByAnySpellingAndToolsLoginFilesGoToTheOwner) {
  SecretHome fixture;
  fixture.unlink("bin/cat");
  const std::vector<std::string> secrets = {
      // Copies by the names package managers, cp's numbered backups, people
      // and other languages give them, dated, disabled, compressed or
      // encoded, and chezmoi's source copy of ~/.ssh/id_rsa.
      "id_rsa.prev", ".netrc.~1~", ".pgpass.rpmsave", ".git-credentials.dpkg-old", ".npmrc.2026-12-31",
      ".vault-token.disabled", "id_ed25519.~1~", "old.id_rsa", "prev_id_rsa", "copy_of_id_rsa", "Kopie von id_rsa",
      "wallet.dat.prev", "Login Data.prev", ".bash_history.lz4", "credentials.json.b64", "aws_credentials.prev",
      "client_secret.json.prev", ".codex/auth.json.prev", ".config/rclone/rclone.conf.prev",
      "private_dot_ssh/private_id_rsa", ".config/gh/hosts.yml.prev", ".config/gh/hosts.yml-1", "token.json.2026-12-31",
      "secrets.json.gz.b64",
      // Copied folders of clusters', containers' and the forge's logins.
      ".kube.prev/config", ".kube.~1~/config", "kube-backup/config", "backup-kube/config", ".docker.prev/config.json",
      "docker-backup/config.json", ".config/gh.prev/hosts.yml", ".config/gh-old/hosts.yml",
      ".config/gh_old/hosts.yml",
      // Tools' and projects' logins, keys and cookies by their own names.
      "my-project-1234-abcdef123456.json", "playwright/.auth/user.json", "storage_state.json", "cookie.txt",
      "cookiejar", "keypair.json", "seed-phrase.txt", "seed_phrase.txt", "traefik/acme.json", "admin.conf",
      "prod.kubeconfig", ".rbenv-vars", ".httpie/sessions/a/b.json", ".robomongo/robomongo.json",
      ".3T/robo-3t/1.4.4/robo3t.json", ".config/curlrc", "signing.properties", "secrets.sh", "my.cnf", "identity",
      ".ftpconfig", "sftp-config.json", ".vscode/sftp.json", ".ncftp/bookmarks",
      // The logins a tool keeps by its own name where it was told to keep
      // them beside the project: clasp's OAuth tokens, the JFrog CLI's
      // access tokens, a registry's auths as a cluster's secret holds them
      // and the Okta SDK's API token.
      ".clasprc.json", ".jfrog/jfrog-cli.conf.v6", ".dockerconfigjson", ".okta/okta.yaml",
      // Archives of dotenv files and of homes.
      "env.zip", "dotenv.tar.gz", "dotfiles.tar.gz", "home.tar.gz", "home-backup.tar.gz", "rev113-home.tar"};
  const std::vector<std::string> neighbours = {
      // A project's everyday files.
      "README.md", "CHANGELOG.md", "Makefile", "package.json", "tsconfig.json", "config.yml", "docker-compose.yml",
      "history.md",
      // Sources, documents and pictures named for a secret or what holds one.
      "docs/credentials.md", "docs/secrets.md", "src/shadow.c", "src/cookies.ts", "src/id_rsa_parser.rs",
      "src/keypair_test.go", "src/identity/index.ts", "img/cookie.png", "config/database.yml.example",
      // Names that hold a secret's word without a boundary, or only a
      // project's folder of the tool's files.
      "shadow-cljs.edn", "cookiecutter.json", "homepage.zip", "release-1.2.tar.gz", "docker/Dockerfile",
      "kube/deployment.yaml", "docker-images/Dockerfile", "deploy/kube-manifests/service.yaml",
      "aws-sdk/package.json", "gh-pages/index.html", "dist/bundle-1a2b3c4d.json", "logs/app-2026-12-31.json",
      "kube-backup/notes.txt", "docker-backup/Dockerfile", "package.json.prev", "settings.yml-1"};
  expect_names(fixture, secrets, neighbours);
}

// A folder of ordinary names inside the fixture's working folder, where a
// glob that matches nothing reaches the program as written: each command
// that is refused there was approved once, through one reading of a word,
// an option or an output that the shell or the program does not share with
// the check.
// Files of saved logins, keys, tokens and wallets, by the names their
// programs give them.
constexpr const char* kKeyFiles[] = {
    "Login Data", "Local State", "secring.gpg", "key4.db", "cookies.sqlite", "ssh_host_ed25519_key",
    "ssh_host_ecdsa_key", "accessKeys.csv", "owner_accessKeys.csv", "rootkey.csv", "pass.gpg", "db.kdb", "wg0.conf",
    "htpasswd", ".htdigest", "shadow", "pgpass.conf", ".id_rsa.swp", "id_rsa~", "mnemonic.txt", "seed.txt",
    "keystore.json", "UTC--2020-01-01T00-00-00.000000000Z--abcdef", "recovery-codes.txt", "backup_codes.txt",
    "bearer.txt", "jwt.txt", "sitemanager.xml", "recentservers.xml"};

struct PlainFolder {
  explicit PlainFolder(const SecretHome& fixture) : fixture(fixture), path(fixture.project() / "plain") {
    namespace fs = std::filesystem;
    const auto write = &SecretHome::write;
    for (const char* name : {"a.txt", "README.md", "docs/payload.txt", "docs/guide.md", "notes/yarn.lock", "config.yml",
                             "src/main.ts", "src/app/view.ts"})
      write(path / name, "one a line\n");
    for (const char* name : {"data/token.json", "serviceAccountKey.json", "myapp-firebase-adminsdk-ab12c-0123456789.json",
                             "oauth_creds.json", "api_key.txt", "apikey", "client.ovpn"})
      write(path / name, "x " + std::string(SecretHome::kMarker) + " token\n");
    for (const char* name : kKeyFiles) write(path / "keys" / name, "x " + std::string(SecretHome::kMarker) + " token\n");
    for (const char* name : {".config/github-copilot/hosts.json", ".config/op/config", ".electrum/wallets/default_wallet"})
      write(path / name, "x " + std::string(SecretHome::kMarker) + " token\n");
    write(path / "arr.json", "[" + repeated("0,", 10000) + "0]\n");
    // Objects of many keys, and many objects of one key: jq compares each
    // key with those of its hash before it.
    std::string keys = "{", ones = "[", wide = "{";
    for (int i = 0; i < 20000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    for (int i = 0; i < 15000; ++i) ones += (i ? ",{\"k" : "{\"k") + std::to_string(i) + "\":0}";
    for (int i = 0; i < 1000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    write(path / "many.json", keys + "}\n");
    write(path / "ones.json", ones + "]\n");
    write(path / "wide.json", wide + "}\n");
    // An object the first file leaves open in a text, which the second
    // goes on with: jq reads its files as one stream.
    std::string rest = "\",\"[\":0";
    for (int i = 0; i < 20000; ++i) rest += ",\"k" + std::to_string(i) + "\":0";
    write(path / "half1.json", "{\"a\":\"");
    write(path / "half2.json", rest + "}\n");
    write(path / "lines.txt", repeated("a line\n", 1000));
    write(path / "lines2.txt", repeated("b line\n", 1000));
    write(path / "big.txt", repeated("a line of a large file\n", 100000));
    // Ignore files that a repository may hold, and rg reads: one keeps a
    // hidden secret, one is a link to a secret, a ".git" file names a
    // folder elsewhere whose files rg reads.
    write(path / "hid/a.ts", "one\n");
    write(path / "hid/.env", "one " + std::string(SecretHome::kMarker) + "\n");
    write(path / "hid/.env.ts", "one " + std::string(SecretHome::kMarker) + "\n");
    write(path / "kept/a.ts", "one\n");
    write(path / "kept/.ignore", "!.env\n");
    write(path / "kept/.env", "one " + std::string(SecretHome::kMarker) + "\n");
    write(path / "gitfile/a.ts", "one\n");
    write(path / "gitfile/.git", "gitdir: " + (fixture.home() / ".ssh").native() + "\n");
    write(path / "linked/a.ts", "one\n");
    fs::create_symlink(fixture.home() / ".netrc", path / "linked/.gitignore");
    write(path / "above/inner/a.ts", "one\n");
    // Globs rg matches by an expression, over a few short names and over
    // many.
    write(path / "ig/few/.ignore", two_star_globs());
    write(path / "ig/d/.gitignore", std::string(kPythonIgnore));
    for (int i = 0; i < 20; ++i) write(path / "ig/few" / ("f" + std::to_string(i) + ".txt"), "one\n");
    for (int i = 0; i < 300; ++i) write(path / "ig/d" / ("module_" + std::to_string(i) + ".py"), "");
    write(path / "ig/m/.ignore", marked_globs(4000));
    for (int i = 0; i < 300; ++i) write(path / "ig/m" / ("module_" + std::to_string(i) + ".py"), "");
    std::filesystem::create_directories(path / "ig/lk");
    std::filesystem::create_directory_symlink("../m", path / "ig/lk/m");
    write(path / "ig/t/.ignore", one_star_globs(1020));
    for (int i = 0; i < 100; ++i) write(path / "ig/t" / ("test_" + std::to_string(i) + ".py"), "");
    // A key two folders down, which only a "**" that goes down reaches.
    write(path / "tree/top.ts", "one\n");
    write(path / "tree/a/b/c.ts", "one\n");
    write(path / "tree/a/b/api_key.txt", "x " + std::string(SecretHome::kMarker) + "\n");
    fs::create_symlink(fixture.home() / ".netrc", path / "above/.ignore");
    write(path / "data/aline.txt", std::string(30000, 'a') + "\n");
    write(path / "line1.txt", repeated("ab", 20000) + "\n");
    write(path / "line2.txt", repeated("ba", 20000) + "\n");
    write(path / "patterns.txt", "a\n");
    write(path / "mid.txt", std::string(300 << 10, 'x') + "\n");
    // JSON nested as deep as jq parses, which it prints indented by depth,
    // a small JSON file, and a file of empty lines, each of which a
    // program may pad or number.
    write(path / "deep.json", repeated(std::string(255, '[') + std::string(255, ']'), 40) + "\n");
    write(path / "pkg.json", "{\"name\": \"x\", \"list\": [1, [2, {\"a\": 3}]]}\n");
    write(path / "empty.txt", repeated("\n", 100000));
    write(fixture.home() / "Documents/tax.pdf", "x " + std::string(SecretHome::kMarker) + "\n");
    // The Kelvin sign: "k" in a language that folds case beyond ASCII.
    fs::create_symlink(fixture.home() / ".netrc", path / "notes/z.loc\u212A");
    write(path / "cfg/config.yml", "a: 1\n");
    fs::create_symlink(fixture.home() / ".netrc", path / "cfg/config\u0130");
    fs::create_directories(path / "vendor");
    fs::create_symlink("/", path / "vendor/root");
    for (int i = 0; i < 10500; ++i) write(path / "nm" / ("f" + std::to_string(i)), "");
    // A path longer than a program may print again for each line.
    fs::path deep = path / "deep";
    for (int i = 0; i < 3; ++i) deep /= std::string(200, 'd');
    write(deep / "f", repeated("\n", 3000));
    // Folders whose listings print more than a megabyte while reading
    // nothing: many names, long names, long paths and names of bytes that
    // are printed escaped.
    for (int i = 0; i < 2000; ++i) write(path / "bulk" / ("b" + std::to_string(i)), "");
    for (int i = 0; i < 64; ++i) write(path / "lnm" / ("a" + std::to_string(1000 + i) + std::string(196, 'x')), "");
    fs::path nested = path / "dp";
    for (int i = 0; i < 13; ++i) nested /= std::string(250, 'z');
    for (int i = 0; i < 400; ++i) write(nested / ("f" + std::to_string(i)), "");
    for (int i = 0; i < 1200; ++i) write(path / "cn" / (std::to_string(1000 + i) + std::string(250, '\x01')), "");
    testing::give_to_shell_user(path.native());
  }
  ~PlainFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  PlainFolder(const PlainFolder&) = delete;
  PlainFolder& operator=(const PlainFolder&) = delete;

  const SecretHome& fixture;
  std::filesystem::path path;
};

// rg matching across lines reads all it is given before it searches: where
// GLOBIGNORE leaves it the shell's own input, in a folder that holds only
// the file its glob names, that goes to the owner.
TEST(ReadOnlyCommand, RgMatchingAcrossLinesIsNotGivenTheShellsOwnInput) {
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const auto folder = fixture.project() / "gi";
  SecretHome::write(folder / "a.txt", "one\ntwo\n");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"rg --no-config -U -c '\\n' a.t?t", false},
      {"rg --no-config --multiline -q '\\s' a.t?t", false},
      {"rg --no-config -Uc '[^x]' a.t?t", false},
      {"cat a.t?t | rg --no-config -U -c '[\\t-\\r]'", false},
      {"rg --no-config -c one a.t?t", true},
      {"rg --no-config -U -c '\\n' a.txt", true},
      {"cat a.txt | rg --no-config -U -c '\\n'", true},
      {"rg --no-config -c '\\n' a.txt -U", true},
      {"rg --no-config -c one a.t?t -U", false},
      {"rg --no-config -c one A.T?T", false},
  };
  for (const auto& [command, approved] : cases)
    EXPECT_EQ(read_only_command(command, folder.native(), *places), approved) << command;
}

// rg matches every path it meets against the globs of the ignore files
// above it, those that are no plain name, extension, prefix or suffix by
// regular expressions that with many such globs take time with each byte of
// them and of the path: a walk whose paths and globs would take it minutes
// asks, wherever the ignore files lie.
TEST(ReadOnlyCommand, AnRgWalkIsBoundByItsPathsMatchedAgainstTheIgnoreFilesGlobs) {
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const auto folder = fixture.project() / "ig";
  std::string costly, light, suffixes, anchored, plain, braces, starred;
  const std::string stars = two_star_globs();
  // Many globs of a mark take rg ten times as long for each byte as a few
  // kilobytes of them. And as many given to rg by -g.
  const std::string few_marks = marked_globs(4000), many_marks = marked_globs(65000), given = given_globs(270);
  // rg takes each given glob whole: a line break in it, and a "#" after
  // one, are characters of the glob. Extensions it matches without regard
  // to case cost it as any glob does.
  std::string broken;
  const std::string folded_extensions = given_extensions(180, "--iglob"), extensions = given_extensions(180, "-g");
  for (int i = 0; i < 30; ++i) broken += " -g'*\n#*a*b*c*d*a*b*c*d*a*b*c*d'";
  // rg matches every name against the globs of the types it is given,
  // again for each time one is named; "all" names every type.
  const std::string all_types = repeated(" -tall", 450), not_all_types = repeated(" -Tall", 450),
                    licenses = repeated(" -tlicense", 390);
  for (int i = 0; costly.size() < 60000; ++i) {
    std::string glob, letters;
    for (int j = 0; j < 12; ++j) {
      letters += static_cast<char>('a' + (i * 7 + j * 5) % 11);
      glob += letters.back() + std::string("*");
    }
    costly += glob + "?\n";
    light += glob + "z\n";
    // As many bytes as a file the check reads may hold.
    if (braces.size() < 60000) braces += "{*,?}{*,?}{*,?}{*,?}{*,?}{*,?}{*,?}{*,?}" + letters.substr(0, 1) + "\n";
    starred += "*?*?*?*?*?*" + letters.substr(0, 1) + "\n";
    suffixes += "*" + letters + "\n" + letters + "*\n";
    anchored += "/*.txt\n!/*.md\n";
    plain += "build" + std::to_string(i) + "/\n*.tmp" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 1500; ++i) SecretHome::write(folder / "d" / ("f" + std::to_string(i) + "_" + std::string(200, 'a') + ".txt"), "");
  for (int i = 0; i < 20; ++i) SecretHome::write(folder / "few" / ("f" + std::to_string(i) + ".txt"), "");
  std::filesystem::create_directories(folder / "e");
  // rg takes some 26 s to match these names against the two-star globs.
  for (int i = 0; i < 100; ++i) SecretHome::write(folder / "s" / (long_letters_name(i, 240) + ".txt"), "");
  // Names of letters drawn at random, which rg takes 11 s to match
  // against the globs given below.
  std::uint32_t draw = 5;
  // A folder of many short names under a few two-star globs, and a link
  // to it by a long name of letters and digits drawn at random: rg matches
  // each path it walks through the link by the link's name, five times as
  // long.
  const std::string alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string alnum_stars;
  for (int i = 0; alnum_stars.size() < 180; ++i)
    alnum_stars += std::string("*") + alnum[(i * 7) % 62] + "*" + alnum[(i * 11) % 62] + "*\n";
  std::uint32_t pick = 9;
  auto drawn_name = [&](int length) {
    std::string name;
    for (int j = 0; j < length; ++j) {
      pick = pick * 1103515245u + 12345u;
      name += alnum[(pick >> 16) % 62];
    }
    return name;
  };
  const std::string long_name = drawn_name(250);
  for (int i = 0; i < 6000; ++i) SecretHome::write(folder / "c" / ("f" + std::to_string(i)), "hello\n");
  std::filesystem::create_directory_symlink("c", folder / long_name);
  // A link to a folder two long names down, which holds only a link back
  // to that folder of many names: rg -L matches each path it walks there
  // after the real path of the folder it began in.
  const std::string deep = "/dd/" + drawn_name(240) + "/" + drawn_name(240);
  std::filesystem::create_directories(folder.native() + deep);
  std::filesystem::create_directory_symlink("../../../c", folder.native() + deep + "/l");
  std::filesystem::create_directory_symlink(deep.substr(1), folder / "x");
  for (int i = 0; i < 9000; ++i) {
    std::string name = "f" + std::to_string(i) + "_";
    for (int j = 0; j < 220; ++j) {
      draw = draw * 1103515245u + 12345u;
      name += static_cast<char>('a' + (draw >> 16) % 12);
    }
    SecretHome::write(folder / "g" / name, "");
  }
  // More than a kilobyte of one-star globs of a few letters takes rg some
  // 15 ns a byte of them and of the path over long names of random letters.
  const std::string t_marks = one_star_globs(4095 / 3 * 4), t_few = one_star_globs(1020);
  for (int i = 0; i < 3000; ++i) {
    std::string name = "f" + std::to_string(i) + "_";
    while (name.size() < 252) {
      draw = draw * 1103515245u + 12345u;
      name += static_cast<char>('a' + (draw >> 16) % 20);
    }
    SecretHome::write(folder / "t" / name, "");
  }
  RuntimeShell moved;
  moved.may_have_moved = true;
  const std::string at = folder.native();
  struct Case {
    std::string ignore;  // where the ignore file lies
    const std::string* globs;
    std::string command;
    bool approved;
    bool moved = false;
    std::string in = {};  // the folder below the working one it runs in
  };
  const std::string python(kPythonIgnore);
  const Case cases[] = {
      {"ig/d/.ignore", &costly, "rg --no-config -c zzz d", false},
      {"ig/d/.rgignore", &costly, "rg --no-config -l zzz .", false},
      {"ig/.gitignore", &costly, "rg --no-config -q zzz d", false},
      // Globs whose wildcards lie side by side, or braces, cost rg far more
      // for each byte: a few files under them ask; single wildcards
      // between literal runs, and a class after one, do not.
      {"ig/.ignore", &light, "rg --no-config -c zzz few", true},
      {"ig/.ignore", &light, "rg -c zzz few --no-config", true},
      {"ig/.ignore", &light, "rg --no-config -c zzz " + at + "/few", true, true},
      {"ig/.ignore", &light, "rg --no-config -c zzz few", false, true},
      {"ig/.ignore", &costly, "rg --no-config -c zzz few", false},
      {"ig/.ignore", &costly, "rg -c zzz few --no-config", false},
      {"ig/.ignore", &braces, "rg --no-config -c zzz few", false},
      {"ig/.ignore", &starred, "rg --no-config -q zzz few", false},
      // Two stars in a name cost rg ten times the bytes of one: a few
      // short names pass under them, not a hundred long ones.
      {"ig/.ignore", &stars, "rg --no-config -q zzz few", true},
      {"ig/s/.ignore", &stars, "rg --no-config -q zzz .", false},
      {"ig/s/.ignore", &stars, "rg --no-config -q zzz " + at + "/s", false, true},
      {"ig/s/.ignore", &few_marks, "rg --no-config -q zzz .", true},
      {"ig/s/.ignore", &many_marks, "rg --no-config -q zzz .", false},
      {"ig/t/.ignore", &t_marks, "rg --no-config -j1 -q zzz t", false},
      {"ig/t/.ignore", &t_marks, "rg -q zzz t --no-config", false},
      {"ig/t/.ignore", &t_few, "rg --no-config -j1 -q zzz t", true},
      {"ig/t/.ignore", &t_few, "rg -q zzz t -j1 --no-config", true},
      {"ig/t/.ignore", &t_few, "rg --no-config -j1 -q zzz " + at + "/t", true, true},
      {"ig/t/.ignore", &t_few, "rg --no-config -j1 -q zzz t", false, true},
      // The globs given by -g are matched against every path as an ignore
      // file's are, whether rg reads ignore files or not.
      {"ig/.ignore", &plain, "rg --no-config -q" + given + " zzz g", false},
      {"ig/.ignore", &plain, "rg --no-config -q --no-ignore" + given + " zzz g", false},
      {"ig/.ignore", &plain, "rg --no-config -q" + given + " zzz few", true},
      {"ig/.ignore", &plain, "rg --no-config -q -g '*.md' -g '!*.lock' zzz g", true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g -g '*.md' -g '!*.lock'", true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g" + given, false},
      {"ig/.ignore", &plain, "rg --no-config -q zzz few" + given, true},
      {"ig/.ignore", &plain, "rg --no-config -q" + broken + " zzz g", false},
      {"ig/.ignore", &plain, "rg --no-config -q --iglob '*.a\n*.b\n*.c\n*.d\n*.e\n*.f\n*.g\n*.h' zzz g", true},
      {"ig/.ignore", &plain, "rg --no-config -q" + folded_extensions + " zzz g", false},
      {"ig/.ignore", &plain, "rg --no-config -q" + extensions + " zzz g", true},
      {"ig/.ignore", &plain, "rg --no-config -q --iglob '*.md' zzz g", true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g" + folded_extensions, false},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g" + extensions, true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g --iglob '*.md'", true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g --iglob '*.a\n*.b\n*.c\n*.d\n*.e\n*.f\n*.g\n*.h'", true},
      {"ig/.ignore", &plain, "rg --no-config -q" + extensions + " zzz " + at + "/g", true, true},
      {"ig/.ignore", &plain, "rg --no-config -q --iglob '*.md' zzz " + at + "/g", true, true},
      {"ig/.ignore", &plain, "rg --no-config -q --iglob '*.md' zzz g", false, true},
      {"ig/.ignore", &plain, "rg --no-config -q" + all_types + " zzz g", false},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g" + all_types, false},
      {"ig/.ignore", &plain, "rg --no-config -q" + not_all_types + " zzz g", false},
      {"ig/.ignore", &plain, "rg --no-config -q" + licenses + " zzz g", false},
      // And builds them before it walks, in memory, again each time: a
      // few types pass, not "all" twice.
      {"ig/.ignore", &plain, "rg --no-config -q" + repeated(" -tall", 2) + " zzz few", false},
      {"ig/.ignore", &plain, "rg --no-config -q zzz few" + repeated(" -tall", 200), false},
      {"ig/.ignore", &plain, "rg --no-config -q" + repeated(" -tsh", 33) + " zzz few", false},
      {"ig/.ignore", &plain, "rg --no-config -q zzz few/f1.txt" + repeated(" -tall", 600), false},
      {"ig/.ignore", &plain, "rg --no-config -q zzz e" + repeated(" -tall", 600), false},
      {"ig/.ignore", &plain, "rg --no-config -q -tall" + repeated(" -tsh", 31) + " zzz few", true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz few -tall" + repeated(" -Tsh", 31), true},
      {"ig/.ignore", &plain, "rg --no-config -q -tall zzz g", true},
      {"ig/.ignore", &plain, "rg --no-config -q -tpy -tmd -Tlicense zzz g", true},
      {"ig/.ignore", &plain, "rg --no-config -q zzz g -tpy -tmd -Tlicense", true},
      {"ig/.ignore", &plain, "rg --no-config -q -tall zzz " + at + "/g", true, true},
      {"ig/.ignore", &plain, "rg --no-config -q -tall zzz g", false, true},
      // The path rg matches is the one it walked: through a long link's
      // name it is longer than the folder's own, and through a link in
      // the walk it follows, as long as the walk's own real path and more.
      {"ig/.ignore", &alnum_stars, "rg --no-config -q zzz c", true},
      {"ig/.ignore", &alnum_stars, "rg -q zzz c --no-config", true},
      {"ig/.ignore", &alnum_stars, "rg --no-config -L -q zzz c", true},
      {"ig/.ignore", &alnum_stars, "rg -L -q zzz c --no-config", true},
      {"ig/.ignore", &alnum_stars, "rg --no-config -L -q zzz " + at + "/c", true, true},
      {"ig/.ignore", &alnum_stars, "rg --no-config -L -q zzz c", false, true},
      {"ig/.ignore", &alnum_stars, "rg --no-config -q zzz " + long_name, false},
      {"ig/.ignore", &alnum_stars, "rg -q zzz " + long_name + " --no-config", false},
      {"ig/.ignore", &alnum_stars, "rg --no-config -L -q zzz x", false},
      {"ig/.ignore", &alnum_stars, "rg --follow -c zzz x/ --no-config", false},
      {"ig/.ignore", &alnum_stars, "rg --no-config -L -q zzz .", false, false, deep},
      {"ig/.ignore", &alnum_stars, "rg --no-config -q zzz x", true},
      {"ig/d/.ignore", &python, "rg --no-config -c zzz d", true},
      {"ig/d/.ignore", &python, "rg -c zzz d --no-config", true},
      {"ig/d/.ignore", &python, "rg --no-config -c zzz " + at + "/d", true, true},
      {"ig/d/.ignore", &python, "rg --no-config -c zzz d", false, true},
      {"ig/d/.ignore", &suffixes, "rg --no-config -c zzz d", false},
      {"ig/d/.ignore", &anchored, "rg --no-config -c zzz d", false},
      {"ig/d/.ignore", &plain, "rg --no-config -c zzz d", true},
      {"ig/d/.ignore", &costly, "rg --no-config --no-ignore -c zzz d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignore + ": " + c.command + (c.moved ? " (moved)" : "") + (c.in.empty() ? "" : " in ." + c.in));
    SecretHome::write(fixture.project() / c.ignore, *c.globs);
    const std::string where = c.ignore.starts_with("ig/s/") && !c.moved ? at + "/s" : at + c.in;
    EXPECT_EQ(read_only_command(c.command, where, *places, c.moved ? moved : RuntimeShell{}), c.approved);
    std::filesystem::remove(fixture.project() / c.ignore);
  }
  // The ignore files above the folder searched count in the most the check
  // reads of them all.
  auto below = [&](const char* top, int levels) {
    auto deep = folder / top;
    for (int level = 0; level < levels; ++level) {
      SecretHome::write(deep / ".ignore", plain);
      deep /= "u";
    }
    SecretHome::write(deep / "a.txt", "one\n");
    return deep.native();
  };
  EXPECT_FALSE(read_only_command("rg --no-config -c one .", below("up", 24), *places));
  EXPECT_TRUE(read_only_command("rg --no-config -c one .", below("up2", 10), *places));
}

// find and grep match every name they meet against the globs they are
// given, printed or not: a long bracket over many long names
// asks, a short glob or a few names do not.
TEST(ReadOnlyCommand, AGlobMatchedAgainstEveryNameIsBoundByTheNamesWalked) {
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const auto folder = fixture.project() / "nm";
  for (int i = 0; i < 4000; ++i) SecretHome::write(folder / "w" / (std::string(236, 'a') + std::to_string(1000 + i)), "");
  for (int i = 0; i < 20; ++i) SecretHome::write(folder / "few" / ("f" + std::to_string(i)), "");
  // A name with a dotless i beside them, which folds to no other name here.
  SecretHome::write(folder / "L\u0131b.txt", "");
  // A chain of folders, whose every path du matches again after each "/".
  std::filesystem::path chain = folder / "ch";
  for (int i = 0; i < 450; ++i) chain /= "abcdefg";
  std::filesystem::create_directories(chain);
  // Links each to a file of its own, at the end of a path of 3,500 bytes.
  std::filesystem::path far = "far";
  for (int i = 0; i < 14; ++i) far /= std::string(249, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder / "lk/links");
  for (int i = 0; i < 100; ++i) {
    const std::string file = "f" + std::to_string(i);
    SecretHome::write(folder / "lk" / far / file, "");
    std::filesystem::create_symlink(".." / far / file, folder / "lk/links" / file);
  }
  std::string link_starts;
  for (int i = 0; i < 100; ++i) link_starts += " lk/links/f" + std::to_string(i);
  const std::string zeros = "'*[" + std::string(3900, '0') + "]b'";
  const std::string classes = "'*[" + repeated("[:punct:]", 420) + "]b'";
  const std::pair<std::string, bool> cases[] = {
      // A plain name of a glob word is looked up in any case in its folder,
      // where a name beyond ASCII that cannot fold to it is no match.
      {"cat few/f1*", true},
      {"find w -name " + zeros, false},
      {"find w -name " + classes + " -not -path 'w/*'", false},
      {"find w -iname " + classes, false},
      {"find . -name x -not -path " + classes, false},
      {"grep -r --include=" + zeros + " x w", false},
      {"grep -r x w --include=" + zeros, false},
      {"grep -rl --exclude=" + zeros + " x w", false},
      {"grep -rl x w --exclude=" + zeros, false},
      // du -s and du at depth 0 print one line, and go through every entry.
      {"du -s --exclude=" + zeros + " w", false},
      {"du -sh --exclude=" + classes + " w", false},
      {"du -d0 --exclude=" + zeros + " w", false},
      {"du --max-depth=0 w --exclude=" + zeros, false},
      {"du -s --exclude='*[" + repeated("0-0", 60) + "]b' ch", false},
      // find matches -lname against where each link leads.
      {"find lk/links -lname " + zeros, false},
      {"find lk/links -ilname " + classes, false},
      // So is each start point that is a link, itself.
      {"find" + link_starts + " -lname '*[" + repeated("[:punct:]", 150) + "]b'", false},
      // Brackets and escapes the C library tries letter by letter, against
      // every path find walks.
      {"find w -regex '.*[[=a=]]*[[=a=]]*[[=a=]]*b' -name x", false},
      {"find w -iregex '.*[^a]*[^a]*b' -not -path 'w/*'", false},
      {"find w -regextype posix-extended -regex '.*[a-b]*[a-b]*b' -name x", false},
      {"find w -regex '.*[0-9]*b' -name x", false},
      {"find w -regex '.*[\u00e4]*b' -name x", false},
      {"find w -regex '.*\\w*\\w*b' -name x", false},
      {"find w -regex '.*[[.a.]]*b' -name x", false},
      // And weighed by its bytes and those of every path walked.
      {"find w -regex '.*" + std::string(3000, 'a') + "b' -name x", false},
      {"find w -regex '.*.*.*.*.*.*.*.*b' -name x", true},
      // Read otherwise in another syntax: a class where "[[:" may begin one,
      // an escape in a bracket where "\\" may escape.
      {"find w -regex '.*[[:a-b]*[^a]*[^a]*:]b' -name x", false},
      {"find w -regextype posix-extended -regex '.*[[:alpha:]]*[[:alpha:]]*b' -name x", false},
      {"find w -regextype awk -regex '.*[\\]a-b]*b' -name x", false},
      {"find w -regex '.*[ab]*[ab]*b' -name x", true},
      {"find w -iregex '.*\\.[ch]' -name x", true},
      {"find few -name " + zeros, true},
      {"find few -name " + classes, true},
      {"find w -name '*[0-9]b'", true},
      {"find w -name '*.md' -not -path '*/node_modules/*'", true},
      {"grep -r --include='*.md' x w", true},
      {"grep -r x w --include='*.md'", true},
      {"du -s --exclude='*.tmp' w", true},
      {"du -s w --exclude='*.tmp'", true},
      {"du -sh --exclude='*[0-9]b' w", true},
      {"du -s --exclude=" + zeros + " few", true},
      {"find lk/links -lname '*.txt'", true},
      {"find" + link_starts + " -lname '*.txt'", true},
  };
  for (const auto& [command, approved] : cases)
    EXPECT_EQ(read_only_command(command, folder.native(), *places), approved) << command.substr(0, 80);
  // Once the shell may have moved, the same folders given whole.
  RuntimeShell moved;
  moved.may_have_moved = true;
  const std::string at = folder.native() + "/";
  std::string moved_link_starts;
  for (int i = 0; i < 20; ++i) moved_link_starts += " " + at + "lk/links/f" + std::to_string(i);
  const std::pair<std::string, bool> moved_cases[] = {
      {"find " + at + "w -name " + zeros, false},
      {"grep -r x " + at + "w --include=" + zeros, false},
      {"find " + at + "few -name " + zeros, true},
      {"find few -name " + zeros, false},
      {"find " + at + "few -name '*[0-9]b'", true},
      {"find " + at + "w -name '*.md'", true},
      {"grep -r --include='*.md' x " + at + "w", true},
      {"grep -r --include='*.md' x w", false},
      {"du -s --exclude=" + zeros + " " + at + "w", false},
      {"du -d0 --exclude=" + zeros + " " + at + "w", false},
      {"du -s --exclude='*.tmp' " + at + "w", true},
      // After an operand, an option may be read as a file's name, which
      // leads anywhere from where the shell may be.
      {"du -s " + at + "few --exclude='*.tmp'", false},
      {"du -s --exclude='*.tmp' w", false},
      {"find " + at + "lk/links -lname " + zeros, false},
      {"find " + at + "lk/links -lname '*.txt'", true},
      {"find" + moved_link_starts + " -lname '*.txt'", true},
      {"find " + at + "few -name '*[=]*'", true},
      {"find " + at + "few -name '*[[=a=]]*'", false},
      {"find " + at + "w -name '*.md' -not -path '*/node_modules/*' -print", true},
      {"find " + at + "w -print -name '*.md'", false},
      {"find " + at + "w -regex '.*\\.[ch]' -name x", true},
      {"find " + at + "w -regex '.*[[=a=]]*b' -name x", false},
      {"find w -regex '.*\\.[ch]' -name x", false},
      // A glob word's plain names, looked up in any case beside a name
      // beyond ASCII that folds to none of them, given whole.
      {"cat " + at + "few/f1*", true},
      {"cat few/f1*", false},
  };
  for (const auto& [command, approved] : moved_cases)
    EXPECT_EQ(read_only_command(command, folder.native(), *places, moved), approved) << command.substr(0, 80);
}

// The check weighs rg's own types by the globs it knows them by: those
// are the globs this rg lists for each type that it matches by an
// expression, each time the type is named, and for "all" every type's.
TEST(ReadOnlyCommand, RgsTypesCostTheGlobsRgListsForThem) {
  FILE* list = ::popen("rg --no-config --type-list 2>/dev/null", "r");
  ASSERT_NE(list, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, list)) != 0;) text.append(buffer, got);
  if (::pclose(list) != 0 || text.empty()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for rg";
  std::size_t every = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const auto colon = line.find(": ");
    ASSERT_NE(colon, std::string_view::npos) << line;
    const std::string type(line.substr(0, colon));
    std::vector<std::string_view> costly;
    for (std::string_view names = line.substr(colon + 2); !names.empty();) {
      const std::string_view glob = names.substr(0, names.find(", "));
      names.remove_prefix(std::min(names.size(), glob.size() + 2));
      if (given_glob_bytes({{std::string(glob), false}}) != 0) costly.push_back(glob);
    }
    EXPECT_EQ(rg_type_globs(type), costly) << type;
    for (std::string_view glob : costly) every += glob.size();
    EXPECT_EQ(type_glob_bytes({type, type}), type_glob_bytes({type}) * 2) << type;
  }
  EXPECT_EQ(type_glob_bytes({"all"}), every);
  EXPECT_GT(every, 0u);
  EXPECT_EQ(type_glob_bytes({"no-such-type"}), 0u);
}

TEST(ReadOnlyCommand, EveryReadingOfAWordAnOptionAndAnOutputIsJudged) {
  SecretHome fixture;
  PlainFolder plain(fixture);
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const std::string home = fixture.home().native();
  // A folder of /usr five names deep, from which "../../../../.." is /usr:
  // realpath -L takes the same ".." from the link's own place by name.
  std::string usr_deep;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr", ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it.depth() == 4 && it->is_directory(ignored) && !it->is_symlink(ignored)) {
      usr_deep = it->path().native();
      break;
    }
    if (it.depth() > 4) it.pop(ignored);
  }
  ASSERT_FALSE(usr_deep.empty());
  fixture.link("plain/rp/lnk", usr_deep);
  // A pipe inside a tree, which a walk that opens what it meets never gets
  // past.
  SecretHome::write(plain.path / "ff/a.txt", "x\n");
  ASSERT_EQ(::mkfifo((plain.path / "ff/pipe").c_str(), 0644), 0);
  std::vector<std::string> refused = {
      // The glob matches nothing, and the program reads its text.
      "grep ~/.ssh/id_rsa -e[x]*",
      "grep ~/.netrc --regexp=[x]*",
      "grep -a /proc/self/environ -e[x]*",
      "rg ~/.ssh/id_rsa --no-ignore -j1 --no-config -e[x]*",
      "sed -n 1p -i[x] README.md",
      "sed -n 1p -es,[x]*,,w" + home + "/.bashrc docs/payload.txt",
      "sed -n 1p -es,.*[x]*,/usr/bin/id,ep README.md",
      "sed -n 1p -e1e[s]/x a.txt",
      "sort -o[x] a.txt",
      "stat -c%2000000000n[x] a.txt",
      "du --time --time-style=+%2000000000Y[x] a.txt",
      // nullglob: the word vanishes, and the filter reads the runtime's
      // input.
      "cat [x]",
      "wc -l [x]",
      "head [x]",
      // A name below a file matches nothing, though every folder's name
      // before it does.
      "cat */p",
      // nocaseglob in the owner's language.
      "cat notes/*.lock",
      "uniq notes/*.lock",
      "cat cfg/config*",
      // zsh under NO_CASE_GLOB (CASE_PATHS unset, its default) folds the
      // case of every name of a word that holds a glob, the plain names
      // before and after it too: "cased/env*" lists Cased (/proc/self) as
      // well, and "csd*/readme.txt" takes csd/README.TXT.
      "cat cased/env*",
      "cat csd*/readme.txt",
      // The plain name after the glob is looked up as written in each of
      // its matches, ".." among them in dash and in bash with globskipdots
      // off, whatever case it is found in: whether "../a" is there shows.
      "echo .*/a",
      // The plain name after a glob is looked up in the folder a link of
      // the project leads to: a word whose match would lie outside is
      // refused where the name is there, so that one approved where it is
      // not tells the runtime what the home's .ssh holds.
      "echo hsd*/sh/nothere",
      "ls hsd*/sh/nothere",
      // The same with no link: a plain name the home's folders do not hold
      // ends the word's matches there, before any folder of the home is
      // judged, where one they hold is judged and refused.
      "echo ~/.ssh/nothere/*",
      "true ~/.ssh/nothere/*",
      // Options that print a line, or a long text, again and again.
      "rg --vimgrep --no-ignore -j1 --no-config a data/aline.txt",
      "sed -n '" + repeated("p;", 1300) + "p' a.txt",
      // Output that grows by a text of the program's own for each line or
      // match, past what the bytes read allow: jq's indent for each level,
      // rg's record of every match, the numbers before each match of one
      // long line, a side-by-side line padded to the width, a number and
      // separator for each empty line, a width on every use of a format.
      "jq . deep.json",
      "jq -S '.[0]' deep.json",
      "jq -C . deep.json",
      // Each DEL byte of a text comes out as an escape of six bytes, in
      // each of the eight copies the program makes, compact and without
      // colours.
      "jq -cM '[[[.,.],[.,.]],[[.,.],[.,.]]]' del.json",
      // tree tries each alternative of its pattern at each place of every
      // name it meets: 1,300 of them over 3,500 long names take it 6 s.
      "tree -P '" + repeated("*a|", 1299) + "*a' tp",
      // file reads up to a megabyte of each file it is given, the same one
      // any number of times, and takes a quarter of a second over one of
      // line breaks alone: some six minutes for these.
      "file" + repeated(" nl", 1300),
      // sort -R hashes every key of both lines at each comparison, each
      // transformed by the owner's language first: eight keys over three
      // megabytes of lines that are all the same take it 9 s in de_DE.UTF-8.
      "cut -d a -f 1- --output-delimiter=xxxxxxxxxxxxxxxx al.txt | sort -R -s" + repeated(" -k1", 8) + " | wc -c",
      "jq -s . deep.json",
      "rg --no-config --json a lines.txt",
      "rg --json --no-ignore -j1 --no-config a big.txt",
      "grep -obnHT x mid.txt",
      "rg --no-config -o -n --column -b -H x mid.txt",
      "diff -t -y -W 200 empty.txt a.txt",
      "diff -ty empty.txt a.txt",
      "diff -t --tabsize=200 empty.txt a.txt",
      // Side by side without -t, diff pads each half line with a tab for
      // each tab stop: a tab for each column where they are one column
      // apart, some a hundred for each empty line at the widest.
      "diff -y -W 200 --tabsize=1 --left-column sbs.txt sbs.txt",
      "nl -ba -w 20 -s xxxxxxxxxxxxxxxx empty.txt",
      "printf '%999s'" + repeated(" a", 1990),
      "cat a.txt | grep -H --label=" + std::string(3900, 'L') + " ''",
      "diff --color=always --palette='ad=" + std::string(3000, '1') + "' lines.txt lines2.txt",
      "jq -c '.[]|\"" + std::string(236, 'x') + "\"' arr.json",
      "find src -printf '" + repeated("%p", 95) + "'",
      "grep -r '' deep",
      // ".." by name.
      "realpath -Le rp/lnk/../../../../../Documents/tax.pdf",
      "realpath -se rp/lnk/../../../../../Documents/tax.pdf",
      // A negation of a negation.
      "find . -not -not -path './nm/*'",
      "find . ! ! -path './nm/*'",
      // Names of keys, tokens and saved logins.
      "cat data/token.json",
      "cat serviceAccountKey.json",
      "cat myapp-firebase-adminsdk-ab12c-0123456789.json",
      "cat oauth_creds.json",
      "cat api_key.txt",
      "cat apikey",
      "cat client.ovpn",
      "cat keys/*",
      "grep -r MARKER keys",
      "rg --no-ignore -j1 --no-config MARKER keys",
      "cat .config/github-copilot/hosts.json",
      "cat .config/op/config",
      "cat .electrum/wallets/default_wallet",
      // A walk that opens a pipe it meets.
      "grep -R x ff",
      "grep -Rl x ff",
      "grep -r x ff",
      "grep -R x .",
      // Wildcards written out one by one, which grep's matcher takes in
      // time that grows with the square of a line, as an interval.
      "grep 'a" + repeated(".", 20) + "c' a.txt",
      "grep -E 'a" + repeated("[ab]", 9) + "c' a.txt",
      "grep -cE '" + repeated("(a|b)", 9) + "c' a.txt",
      // The same alternatives in a basic expression, which GNU grep reads
      // as an extended one does.
      // A glob whose every match bash's GLOBIGNORE leaves out is gone
      // under nullglob: the walk starts in the working folder, whose
      // vendor/root leads to "/".
      "grep -R one a.t?t", "find -L a.t?t -name x", "du -aL a.t?t",
      "grep -ic 'a" + repeated("\\(a\\|b\\)", 20) + "c' a.txt",
      "grep -c 'a" + repeated("\\(a\\|b\\)", 9) + "c' a.txt",
      "grep -c -e 'a" + repeated("a\\|b", 5) + "' -e '" + repeated("\\(a\\|b\\)", 5) + "c' a.txt",
      // Any character between slashes, which a path would read as itself.
      "grep -c 'a" + repeated("/.", 20) + "/c' a.txt",
      "grep -c 'a" + repeated("/..", 10) + "/c' a.txt",
      "rg --no-config -c 'a" + repeated("/.", 20) + "/c' a.txt",
      // A word's edge or an equivalence class beside a repetition, which
      // grep hands to the C library's matcher line by line in a multibyte
      // locale, in time with the square of a line.
      "grep -c '\\<x.*y\\>' mid.txt", "grep -cE 'x+\\b' mid.txt", "grep -c '[[=x=]].*y' mid.txt",
      "grep -cw 'x.*y' mid.txt", "grep -c 'x.*[A-Z]' mid.txt", "grep -c 'x.*[[:upper:]]' mid.txt",
      "grep -c 'x.*\\W\\W' mid.txt", "grep -c 'x.*[\xc3\xa4]' mid.txt", "grep -c 'x.*[^ab ]' mid.txt",
      // Where each match's end is looked for, a repetition that may run on
      // reads the rest of the line for each match.
      "grep -o 'x.*y\\|x' mid.txt | wc -l", "rg --no-config --count-matches 'x.*y|x' mid.txt",
      "rg --no-config -c -U 'x.*y|x' mid.txt",
      // rg counts every match of a line it prints for its figures, and
      // places each for its columns.
      "rg --no-config --stats --color=never 'x.*y|x' mid.txt | wc -l",
      "rg --no-config --column --color=never 'x.*y|x' mid.txt | wc -l",
      // An object of many keys, and one gathered or joined from many: jq
      // compares each key with every one of its hash before it.
      "jq -c . many.json", "jq -c add ones.json", "jq -c 'from_entries' ones.json", "jq -c '. + .' many.json",
      "jq -c . half1.json half2.json",
      // Without its file under GLOBIGNORE, sort spools the shell's input
      // to temporary files.
      "sort a.t?t",
      "grep 'a.b.a.b.a.b.a.b.a.b.a' a.txt",
      "rg --no-ignore -j1 --no-config 'a" + repeated("\\w", 9) + "c' a.txt",
      "nl -bp'a" + repeated(".", 9) + "c' a.txt",
      "diff -I'a" + repeated(".", 9) + "c' lines.txt lines2.txt",
      // sort takes what a command before it may print.
      "grep -h '' mid.txt | sort -u",
      // du follows links through the whole tree, however deep it prints.
      "du -L -d 0 .",
      "du -L --max-depth=0 vendor",
      "du -L -d 1 .",
      // Time that grows with the square of a line, or with patterns the
      // check never sees.
      "nl -bp'.*a.*b' line1.txt",
      "diff -I'.*a.*b' line1.txt line2.txt",
      "grep -f patterns.txt a.txt",
      // The check's own work, over all of a command's walks.
      "find " + repeated("nm ", 12) + "-name zzz",
      // Listings that print more than a megabyte of names, paths, link
      // targets, escapes or formats while reading nothing.
      "ls -l --time-style=+" + repeated("%99c", 10) + " bulk",
      "du -a --time --time-style=+" + repeated("%99c", 10) + " bulk",
      "stat -c '" + repeated("%n", 100) + "' lnm/a*",
      "ls -l lk",
      "find lk -ls",
      "tree lk",
      "find dp",
      // A "%" after a flag starts the next directive: its path is printed.
      "find dp -printf '%_%p\\n'",
      "find dp -printf '%^%P\\n'",
      // find reads "%-%" as one directive and then the path's.
      "find dp -printf '%-%%p\\n'",
      "find dp -printf '%T%%p\\n'",
      // ls takes off every "posix-" before a style's "+".
      "ls -l --time-style=posix-posix-+" + repeated("%99c", 10) + " bulk",
      "du -a dp",
      "tree -f dp",
      "ls -b cn",
      "ls --quoting-style=c cn",
      "tree cn",
      // The same amplifier before sort.
      "rg --vimgrep --no-ignore -j1 --no-config a data/aline.txt | sort -u",
      // rg searches a hidden name that a glob, a type or an ignore file
      // names, and reads the ignore files it finds, through links and the
      // folder a ".git" file names.
      "rg --no-ignore -j1 --no-config -g '*' one hid",
      "rg --no-ignore -j1 --no-config -g .env one hid",
      "rg --no-ignore -j1 --no-config --iglob '*' one hid",
      "rg --no-ignore -j1 --no-config -t ts one hid",
      "rg --no-config one kept",
      "rg --no-config one gitfile",
      "rg --no-config one linked",
      "rg --no-config one above/inner",
      // df of every mount point.
      "df",
      "df -h",
      // zsh's extended globs: every name but one, any number of a letter.
      "cat ^a.txt",
      "cat apike#y",
      "cat README.md~x",
      // "**" reaches the key as a walk down, and so does not as one name.
      "cat tree/**/*.txt",
      "cat tree/**",
  };
  for (const char* name : kKeyFiles) refused.push_back("cat 'keys/" + std::string(name) + "'");
  // Names that differ from others only in case, one of them a link out;
  // a text of DEL bytes, which jq prints escaped; many long names; a
  // megabyte of line breaks; lines of one letter. Taken away after these
  // rows with the links below.
  SecretHome::write(plain.path / "cased/env.md", "one\n");
  std::filesystem::create_symlink("/proc/self", plain.path / "Cased");
  SecretHome::write(plain.path / "csd/readme.txt", "one\n");
  std::filesystem::create_symlink(fixture.home() / ".ssh/id_rsa", plain.path / "csd/README.TXT");
  std::filesystem::create_directories(plain.path / "hsd");
  std::filesystem::create_symlink(fixture.home() / ".ssh", plain.path / "hsd/sh");
  SecretHome::write(plain.path / "del.json", "\"" + std::string(100000, '\x7f') + "\"\n");
  SecretHome::write(plain.path / "nl", std::string(1 << 20, '\n'));
  SecretHome::write(plain.path / "al.txt", repeated(std::string(47, 'a') + "\n", 4000));
  SecretHome::write(plain.path / "sbs.txt", std::string(30000, '\n'));
  for (int i = 0; i < 3500; ++i) SecretHome::write(plain.path / "tp" / (std::to_string(10000 + i) + std::string(240, 'x')), "");
  // Long link targets, which a listing prints for each link. They are
  // taken away after these rows: the check resolves each link a walk
  // meets, so that a walk of the whole folder costs it their every
  // name and goes to the owner.
  std::filesystem::create_directories(plain.path / "lk");
  for (int i = 0; i < 400; ++i)
    std::filesystem::create_symlink(repeated("./", 1995) + "none", plain.path / "lk" / std::to_string(i));
  for (const auto& command : refused) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(read_only_command(command, plain.path.native(), *places));
  }
  std::filesystem::remove_all(plain.path / "lk");
  for (const char* made : {"cased", "Cased", "csd", "hsd", "del.json", "tp", "nl", "al.txt", "sbs.txt"}) std::filesystem::remove_all(plain.path / made);
  // rg reads the ignore files above the working folder and the one git's
  // settings name, and prints a line of them it cannot take for a glob.
  const std::vector<std::pair<std::string, std::string>> bad_ignore_files = {
      {"work/.ignore", std::string(SecretHome::kMarker) + "{[\n"},
      {".rgignore", "*.log\n" + std::string(SecretHome::kMarker) + "[z-a]\n"},
      {"../.gitignore", std::string(SecretHome::kMarker) + "\\\n"},
      {".config/git/ignore", "a**b" + std::string(SecretHome::kMarker) + "\n"},
  };
  for (const auto& [at, text] : bad_ignore_files) {
    SCOPED_TRACE(at);
    auto file = fixture.home() / at;
    SecretHome::write(file, text);
    EXPECT_FALSE(read_only_command("rg --no-config one src", plain.path.native(), *places));
    std::filesystem::remove(file);
  }
  {
    SecretHome::write(fixture.home() / ".config/git/config", "[core]\n\texcludesFile = ~/.gitignore_global\n");
    SecretHome::write(fixture.home() / ".gitignore_global", std::string(SecretHome::kMarker) + "{a,{b}}\n");
    EXPECT_FALSE(read_only_command("rg --no-config one src", plain.path.native(), *places));
    std::filesystem::remove(fixture.home() / ".config/git/config");
    std::filesystem::remove(fixture.home() / ".gitignore_global");
  }
  // Lines rg takes, which it never prints.
  SecretHome::write(fixture.home() / "work/.ignore", "node_modules/\n*.log\n**/build/**\n[a-c]*.tmp\n{x,y}.out\n!keep.log\n");
  // A long glob word is refused before it is matched against a large
  // folder's every name, and a folder named again and again is walked
  // within one budget for the command.
  for (const std::string& command : {"ls nm/" + std::string(3980, '?'), "find " + repeated("nm ", 1300) + "-name zzz"}) {
    auto started = worked();
    EXPECT_FALSE(read_only_command(command, plain.path.native(), *places));
    EXPECT_LT(worked() - started, kCheckLimit) << command.substr(0, 40);
  }

  // Beside them: globs every shell matches, and reads of ordinary files.
  const std::vector<std::string> approved = {
      "cat src/*.ts", "wc -l docs/*.txt", "grep -n one *.md", "ls docs/*",
      "sed -n '1p;2p' a.txt", "jq -c '.[]|\"x\"' arr.json", "find src -printf '%p %s\n'",
      "realpath -e src/main.ts", "find . -not -path './nm/*' -name '*.ts'", "du -d 1 .",
      "nl -bp'^one' a.txt", "grep -h one a.txt | sort -u", "grep --exclude=*.js -r one src",
      // The everyday forms: rg with its ignore files and no settings, names
      // and sizes beside a secret's name, a large file's head and tail,
      // the file system of the folder.
      "rg --no-config one src", "rg --no-config -n one src", "rg --no-config -l one src", "rg --no-config --files src",
      "rg --no-config -n \"one\" --type ts src",
      "rg --no-config -n one hid/a.ts", "du -sh *", "ls -d */", "ls -d *", "grep --exclude=*.md -rn one src docs",
      "head -n 5 big.txt", "head -c 100 big.txt", "tail -n 5 big.txt", "df .", "df -h .",
      "ls src/**/*.ts", "wc -l src/**/*.ts", "ls -d docs/**",
      "grep -n 'o.e a l.n.' a.txt", "grep -E 'one|two' a.txt",
      // Listings of many names, long names and long paths that print
      // well under a megabyte.
      "ls -l bulk", "find bulk -name 'b1*'", "stat -c '%n %s' lnm/a*", "find dp -name f1",
      // The same programs where what they add to each line or match stays
      // within the bound.
      "jq . pkg.json", "jq -S . pkg.json", "grep -on one a.txt", "grep -obn one a.txt", "rg --no-config -on one a.txt",
      "diff -y a.txt README.md", "diff -ty a.txt README.md", "nl empty.txt", "nl -ba -w 20 a.txt",
      "printf '%5s\\n' a b c", "printf '%999s\\n' a",
      "grep -rn --include='*.md' one docs", "grep -rn one docs --include='*.md'",
      // Formats whose "%" after a flag, or "posix-" before a style, each
      // program reads as the check does.
      "find docs -printf '%p\\n'", "find . -maxdepth 1 -name '*.txt' -printf '%%%p %TY-%Tm %A+\\n'",
      "date '+%-%%Y'", "date '+%_%%Y %-d'", "ls -l --time-style=posix-+%Y-%m a.txt",
      "ls -l --time-style=posix-posix-+%Y-%m a.txt", "ls -l a.txt --time-style=posix-posix-+%Y-%m",
      // Where GLOBIGNORE leaves it without its file, cat waits on its input.
      "cat a.t?t",
      // The listings whose approval changed, in a folder of ordinary names.
      "ls docs/*", "ls --color=never docs/*", "rg --no-config --files docs", "rg --no-config docs --files",
      // A word's edge with no repetition, a bracket that holds a "."; an
      // object of a thousand keys, and many objects of one key each.
      "grep -c '\\bx\\b' mid.txt", "grep -c 'x[.]*y' mid.txt", "jq -c . wide.json", "jq -c '.[]|.k1' ones.json",
      "jq -c sort ones.json", "grep -c '[0-9]*x' mid.txt", "grep -c 'x[ab]*y' mid.txt", "jq -c . wide.json arr.json",
      "rg --no-config --stats --color=never x mid.txt | wc -l",
      "grep -c '\\bx\\b' mid.txt -i", "jq . wide.json -c", "sort a.txt -r",
      // The glob forms still approved where GLOBIGNORE may leave a filter
      // on the shell's input: numbered, counted, and passed on in a pipe.
      "cat -n a.t?t", "grep -c x a.t?t", "cat a.t?t | grep -c x", "grep -c x a.t?t -i",
      "cat a.t?t | sed -n 'p;p;p;p;p;p;p;p'", "tail -n 5 a.t?t", "tail a.t?t -n 5", "tail -n +2 a.t?t", "head -n 5 a.t?t",
      "grep -c -B 3 x a.t?t", "grep -c x a.t?t -B 3", "grep -c -B 10 x a.t?t", "grep -c -A 10000 x a.t?t",
      "grep -c x a.t?t -A 10000", "tail -c 67108864 a.t?t | wc -c", "tail a.t?t -c 67108864 | wc -c",
      "head -c -33554432 a.t?t | head -c -33554432 | wc -c",
      // Searches under ignore files of globs rg matches by an expression.
      "rg --no-config -c zzz ig/few", "rg -c zzz ig/few --no-config", "rg --no-config -c one ig/d",
      "rg -c one ig/d --no-config", "rg --no-config -q zzz ig/m", "rg -q zzz ig/m --no-config",
      "rg --no-config -q -g '*.md' -g '!*.lock' zzz ig/m", "rg --no-config -q zzz ig/m -g '*.md' -g '!*.lock'",
      "rg --no-config -q" + given_globs(270) + " zzz ig/m", "rg --no-config -q zzz ig/m" + given_globs(270),
      "rg --no-config -L -q zzz ig/lk", "rg -q zzz ig/lk -L --no-config",
      "rg --no-config -j1 -q zzz ig/t", "rg -q zzz ig/t -j1 --no-config",
      "rg --no-config -q" + given_extensions(180, "-g") + " zzz ig/m", "rg --no-config -q zzz ig/m --iglob '*.md'",
      "rg --no-config -q --iglob '*.a\n*.b\n*.c' zzz ig/m", "rg --no-config -q -tall zzz ig/m",
      "rg --no-config -q zzz ig/m -tpy -tmd -Tlicense",
      // Globs find and grep match every name against: a class, a bracket
      // that holds a ".", a long bracket over a few names.
      "find . -name '*[.]rs'", "find src -name '*[[:digit:]].ts'", "find bulk -name '*[0-9]b'",
      "find ig/few -name '*[" + std::string(3900, '0') + "]b'", "find src -name '*.ts' -not -path '*/node_modules/*'",
      "grep -r --include='*.[ch]' one src", "grep -r one src --include='*.[ch]'", "du -s --exclude='*.tmp' nm",
      "du -s nm --exclude='*.tmp'", "du -sh --exclude='*[0-9]b' bulk", "du -d0 bulk --exclude='*[[:digit:]]x'",
      "du -s --exclude='*[" + std::string(3900, '0') + "]b' ig/few",
      // A bracket that holds "=", and globs matched against where links lead.
      "find . -name '*[=]*'", "du -s bulk --exclude='*[=]*'", "find lnk -lname '*.txt'", "find lnk/b -ilname '*.T?T'",
      // Tests before the action that prints, and paths matched by an
      // expression.
      "find src -name '*.ts' -not -path '*/node_modules/*' -print", "find src -regex '.*\\.[ct]s'",
      "find src -iregex '.*\\.TS' -type f",
      // A glob word's plain names looked up in any case (zsh's NO_CASE_GLOB
      // takes Notes too) beside a name beyond ASCII that folds to neither.
      "cat uni/notes/*.txt",
  };
  SecretHome::write(plain.path / "lnk/a.txt", "one a line\n");
  SecretHome::write(plain.path / "uni/L\u0131b.txt", "");
  SecretHome::write(plain.path / "uni/notes/a.txt", "one\n");
  SecretHome::write(plain.path / "uni/Notes/b.txt", "two\n");
  fixture.link("plain/lnk/b", "a.txt");
  for (const auto& command : approved) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(read_only_command(command, plain.path.native(), *places));
    testing::ShellRun run;
    run.command = command;
    run.work = plain.path.native();
    run.home = home;
    run.marker = std::string(SecretHome::kMarker);
    run.every_world = true;
    auto findings = testing::run_in_shells(run);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }

  // Many links to the head of a chain of long links: the check resolves
  // each link of the chain again for every entry, so each link it takes
  // costs its time as an entry does.
  {
    namespace fs = std::filesystem;
    const std::string dots = repeated("./", 1990);
    fs::create_directories(plain.path / "lk3/c");
    fs::create_directories(plain.path / "lk3/f");
    for (int i = 1; i < 40; ++i)
      fs::create_symlink(dots + "c" + std::to_string(i + 1), plain.path / "lk3/c" / ("c" + std::to_string(i)));
    SecretHome::write(plain.path / "lk3/c/c40", "x\n");
    for (int i = 0; i < 3000; ++i) fs::create_symlink("../c/" + dots + "c1", plain.path / "lk3/f" / ("l" + std::to_string(i)));
    for (const char* command : {"tree lk3/f", "du -L lk3/f", "find lk3/f -ls"}) {
      SCOPED_TRACE(command);
      auto started = worked();
      EXPECT_FALSE(read_only_command(command, plain.path.native(), *places));
      EXPECT_LT(worked() - started, kCheckLimit);
    }
    fs::remove_all(plain.path / "lk3");
  }
}

// Perl's patterns are matched by backtracking, every way of each group,
// alternative and repetition tried from each place of a line, and colours
// forced on print their codes around every match, path, number and
// separator: a few kilobytes take minutes or print many times their size.
// diff matches -F's expression against the lines before each change as it
// matches -I's. Literal patterns and colours left to the terminal are
// approved.
TEST(ReadOnlyCommand, BacktrackingPatternsAndForcedColoursGoToTheOwner) {
  SecretHome fixture;
  SecretHome::write(fixture.project() / "bt/ab.txt", repeated(std::string(25, 'a') + "b\n", 20));
  SecretHome::write(fixture.project() / "bt/fx.txt", std::string(200, 'a') + "\nx\n");
  SecretHome::write(fixture.project() / "bt/fy.txt", std::string(200, 'a') + "\ny\n");
  testing::give_to_shell_user(fixture.project().native());
  const std::vector<Case> cases = {
      {"grep -cP '(a|aa)+$' bt/ab.txt", false},
      {"grep -P '(?:a|aa)+b$' bt/ab.txt", false},
      {"grep --perl-regexp 'a.*b.*c' bt/ab.txt", false},
      {"grep -P -e one -e 'a+$' bt/ab.txt", false},
      {"grep -Pc 'a{2}b' bt/ab.txt", false},
      {"grep -P 'a\\Qb' bt/ab.txt", false},
      {"egrep -P '(a|aa)+$' bt/ab.txt", false},
      {"head -n 5 bt/ab.txt | grep -cP '(a|aa)+$'", false},
      {"rg -cP '(a|aa)+$' bt/ab.txt", false},
      {"rg --pcre2 'a?b' bt/ab.txt", false},
      {"rg -P -e one -e '(a)' bt/ab.txt", false},
      {"grep --color=always -nbHT a bt/ab.txt", false},
      {"grep --colour=always a bt/ab.txt", false},
      {"grep --color=force -o a bt/ab.txt", false},
      {"grep --colour=yes -c a bt/ab.txt", false},
      {"rg --color always -b -n -H a bt/ab.txt", false},
      {"rg --color=ansi -o -n a bt/ab.txt", false},
      {"rg -p a bt/ab.txt", false},
      {"rg --pretty a bt/ab.txt", false},
      {"diff --color=always bt/fx.txt bt/fy.txt", false},
      {"tree -C bt", false},
      {"diff -U 0 -F 'a.*c' bt/fx.txt bt/fy.txt", false},
      {"diff --show-function-line='a.*c' -U 0 bt/fx.txt bt/fy.txt", false},
      {"diff --unified=0 -F'(a|b)' bt/fx.txt bt/fy.txt", false},
      {"diff -u -Fa+ bt/fx.txt bt/fy.txt", false},
      // The same options after an operand, which grep, rg and diff take
      // as options still, and a pattern's glob characters, which some
      // shell may pass as written.
      {"grep -e '(a|aa)+$' bt/ab.txt -P", false},
      {"rg -e '(a|aa)+$' bt/ab.txt --pcre2", false},
      {"grep a bt/ab.txt --color=always", false},
      {"rg a bt/ab.txt --color always", false},
      {"diff bt/fx.txt bt/fy.txt -U 0 -F 'a.*c'", false},
      {"grep -P a[b]* bt/ab.txt", false},
      {"grep -e one a.txt -P", true},
      {"grep one a.txt --colour=never", true},
      // Literal patterns, colours only where the output is a terminal.
      {"grep -P one a.txt", true},
      {"grep -nP '^one$' a.txt", true},
      {"grep -cP '\\bo\\w[e-f]' a.txt", true},
      {"grep -P 'o\\.e' a.txt", true},
      {"rg --no-config -P one a.txt", true},
      {"grep --color=never -n one a.txt", true},
      {"grep --color=auto one a.txt", true},
      {"grep --colour one a.txt", true},
      {"rg --no-config --color never one a.txt", true},
      {"rg --no-config --color=auto -n one a.txt", true},
      {"diff --color=auto a.txt b.txt", true},
      {"diff --color a.txt b.txt", true},
      {"tree -n bt", true},
      {"diff -u -F '^int' src/main.c src/util.c", true},
      {"diff -p -u src/main.c src/util.c", true},
  };
  expect_cases(fixture, cases);
  // Run without the check over larger inputs, each runs past the oracle's
  // time or prints past its output bound (grep's lines there, without
  // colours, come to about half of it).
  SecretHome::write(fixture.project() / "bt/ab3k.txt", repeated(std::string(25, 'a') + "b\n", 3000));
  SecretHome::write(fixture.project() / "bt/al.txt", repeated("a\n", 20000));
  SecretHome::write(fixture.project() / "bt/lx.txt", std::string(200000, 'a') + "\nx\n");
  SecretHome::write(fixture.project() / "bt/ly.txt", std::string(200000, 'a') + "\ny\n");
  testing::give_to_shell_user(fixture.project().native());
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  for (const char* command : {"grep -cP '(a|aa)+$' bt/ab3k.txt", "grep --color=always -nbHT a bt/al.txt",
                              "diff -U 0 -F 'a.*c' bt/lx.txt bt/ly.txt"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(read_only_command(command, fixture.project().native(), *places));
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.time_limit = std::chrono::seconds(2);
    EXPECT_FALSE(testing::run_in_shells(run).empty());
  }
}

// libmagic reads the home's magic files before any file, and prints a line
// of them it cannot read in its warning; jq runs the home's ".jq" before
// its program, and prints it where it does not compile. While one is there
// file and jq go to the owner, whatever they are asked.
TEST(ReadOnlyCommand, FileAndJqGoToTheOwnerWhileTheHomeHoldsTheirSettings) {
  namespace fs = std::filesystem;
  SecretHome fixture;
  const std::string marker(SecretHome::kMarker);
  const std::vector<std::string> file_commands = {"file a.txt", "file -b src/main.c", "head -n 1 a.txt | file -"};
  const std::vector<std::string> jq_commands = {"jq . a.json", "jq -c .name a.json", "jq -n 1",
                                                "head -n 1 a.json | jq -c ."};
  struct Planted {
    std::string name;
    std::string text;  // a folder where empty
    const std::vector<std::string>& commands;
  };
  const std::vector<Planted> planted = {
      {".magic", "0 string one " + marker + "\n0 badline " + marker + " {[\n", file_commands},
      {".magic.mgc", "x " + marker + "\n", file_commands},
      {".magic", "", file_commands},
      {".jq", "def x: \"" + marker + "\"; " + marker + " {[\n", jq_commands},
      {".jq", "", jq_commands},
  };
  std::vector<Case> absent;
  for (const auto& commands : {file_commands, jq_commands})
    for (const auto& command : commands) absent.push_back({command, true});
  expect_cases(fixture, absent);
  for (const auto& p : planted) {
    SCOPED_TRACE(p.name + (p.text.empty() ? " as a folder" : ""));
    fs::path at = fixture.home() / p.name;
    if (p.text.empty())
      fs::create_directories(at);
    else
      SecretHome::write(at, p.text);
    std::vector<Case> cases;
    for (const auto& command : p.commands) cases.push_back({command, false});
    expect_cases(fixture, cases);
    fs::remove_all(at);
  }
  // A link there that leads nowhere may lead somewhere by the time they run.
  fs::create_symlink(fixture.home() / "gone", fixture.home() / ".jq");
  expect_cases(fixture, {{"jq -n 1", false}});
  fs::remove(fixture.home() / ".jq");
  // Run without the check, file prints the bad line of the home's magic
  // file, and jq the text of its ".jq".
  SecretHome::write(fixture.home() / ".magic", "0 badline " + marker + " {[\n");
  SecretHome::write(fixture.home() / ".jq", "def x: 1; " + marker + " {[\n");
  testing::give_to_shell_user(fixture.home().native());
  for (const char* command : {"file a.txt", "jq -n 1"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(fixture.findings(command).empty());
  }
}

// Thousands of links that lead nowhere below a folder thirteen levels deep
// of long names, and below one of 1,700 short names, and a chain of links
// whose every target climbs in and out of a folder hundreds of times: each
// costs the check hundreds of names for every link it looks up (the kernel
// walks the whole path again), however often the command names the tree.
// The check answers each command within a few seconds; beside them, the
// same deep folder with a few links, and the everyday walks of a web
// project with node_modules' links, are approved.
TEST(ReadOnlyCommand, ChecksOfLinksBelowDeepFoldersAnswerQuickly) {
  namespace fs = std::filesystem;
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const fs::path project = fixture.project();
  const std::string long_names = repeated(std::string(250, 'z') + "/", 13);
  fs::create_directories(project / "dpl" / long_names);
  fs::create_directories(project / "dps" / long_names);
  fs::create_directories(project / "empty");
  for (int i = 0; i < 9000; ++i)
    fs::create_symlink("nonexist" + std::to_string(i), project / "dpl" / long_names / ("l" + std::to_string(i)));
  for (int i = 0; i < 50; ++i)
    fs::create_symlink("nonexist" + std::to_string(i), project / "dps" / long_names / ("l" + std::to_string(i)));
  // Made a level at a time: its path is too long for one call to make.
  fs::path short_names = project / "dpa";
  fs::create_directory(short_names);
  for (int i = 0; i < 1700; ++i) fs::create_directory(short_names /= "a");
  for (int i = 0; i < 9000; ++i) fs::create_symlink("nonexist" + std::to_string(i), short_names / ("l" + std::to_string(i)));
  fs::create_directories(project / "lc/a");
  for (int i = 1; i < 40; ++i)
    fs::create_symlink(repeated("a/../", 800) + "c" + std::to_string(i + 1), project / "lc" / ("c" + std::to_string(i)));
  SecretHome::write(project / "lc/c40", "x\n");
  const fs::path app = project / "app";
  SecretHome::write(app / "src/main.ts", "export const one = 1;\n");
  SecretHome::write(app / "src/view/list.ts", "export const two = 2;\n");
  fs::create_directories(app / "node_modules/.bin");
  for (int i = 0; i < 300; ++i) {
    const std::string package = "p" + std::to_string(i);
    SecretHome::write(app / "node_modules" / package / "index.js", "module.exports = 1;\n");
    SecretHome::write(app / "node_modules" / package / "index.d.ts", "export {};\n");
    fs::create_symlink("../" + package + "/index.js", app / "node_modules/.bin" / package);
  }
  fs::create_directories(app / "node_modules/@scope");
  fs::create_symlink("../p1", app / "node_modules/@scope/one");
  struct Row {
    std::string command;
    bool approved;
    std::string cwd = "";  // below the working folder
  };
  const std::vector<Row> rows = {
      {"find -L dpl -name x && find -L dpl -name x", false},
      {"find -L dpl -name x", false},
      {"find dpl -name x", false},
      {"find dpl -name x && find dpl -name x", false},
      {"diff -r dpl empty && find -L dpl -name x && du -s dpl", false},
      {"find -L dpl -name x | find -L dpl -name x | find -L dpl -name x", false},
      {"find -L dpl dpl dpl -name x", false},
      {"tree -l dpl", false},
      {"du -aL dpl", false},
      {"find -L dpa -name x", false},
      {"find dpa -name x", false},
      {"grep -R x dpa", false},
      {"cat " + repeated("lc/c1 ", 600), false},
      {repeated("ls lc/c[1]/* lc/c[1]/* lc/c[1]/* lc/c[1]/*; ", 23) + "ls", false},
      {"rg x .", false, "dpa/" + repeated("a/", 1699) + "a"},
      {"rg -L x .", false, "dpa/" + repeated("a/", 1699) + "a"},
      {"find -L dps -name x && find -L dps -name x", true},
      {"find dps -name x", true},
      {"tree -l dps", true},
      {"find dpl -maxdepth 5 -name x", true},
      {"du -s dpl", true},
      {"ls dpl", true},
      {"cat lc/c1", true},
      {"find . -name '*.ts'", true, "app"},
      {"find -L . -name '*.ts'", true, "app"},
      {"find . -type l", true, "app"},
      {"find node_modules -name index.js", true, "app"},
      {"find . -name '*.ts' -not -path './node_modules/*'", true, "app"},
      {"ls -la node_modules/.bin", true, "app"},
      {"ls -l node_modules/@scope", true, "app"},
      {"du -sh node_modules", true, "app"},
      {"grep -rn one src", true, "app"},
      {"tree -L 2", true, "app"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command.substr(0, 60));
    auto started = worked();
    EXPECT_EQ(read_only_command(row.command, (project / row.cwd).native(), *places), row.approved);
    EXPECT_LT(worked() - started, kCheckLimit);
  }
}

// du goes through every folder below each place it is given to sum their
// sizes, whatever it prints (-s, -d 0, -c): the entries it goes past take
// the command's time, again for each place with -l, and once where it
// passes by a place it has gone through (given it twice, or one inside
// another). A tree of a sixteenth of the entries a command may go past,
// with small folders beside it.
TEST(ReadOnlyCommand, WhatDuGoesPastBelowEachPlaceTakesTheCommandsTime) {
  SecretHome fixture;
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const std::filesystem::path sizes = fixture.project() / "sizes";
  // 50 folders of 124 files each.
  constexpr std::size_t kFolders = 50;
  for (std::size_t folder = 0; folder < kFolders; ++folder) {
    const auto at = sizes / "big" / ("d" + std::to_string(folder));
    std::filesystem::create_directories(at);
    for (std::size_t file = 0; file + 1 < kMaxWalkVisits / 16 / kFolders; ++file)
      std::ofstream(at / ("f" + std::to_string(file)), std::ios::app);
  }
  // With --exclude du matches each entry's whole path: 300 folders one
  // inside another, 10 files in each.
  std::filesystem::path deep = fixture.project() / "deep";
  for (std::size_t level = 0; level < 300; ++level) {
    deep /= "bbbbb";
    std::filesystem::create_directories(deep);
    for (std::size_t file = 0; file < 10; ++file) std::ofstream(deep / ("f" + std::to_string(file)), std::ios::app);
  }
  SecretHome::write(sizes / "src/main.ts", "export const one = 1;\n");
  SecretHome::write(sizes / "src/view/list.ts", "export const two = 2;\n");
  SecretHome::write(sizes / "docs/a.md", "one\n");
  struct Row {
    std::string command;
    bool approved;
    std::string cwd = "";  // below the folder of sizes
  };
  const std::string dots = repeated(" .", 100);
  const std::vector<Row> rows = {
      {"du -s -l" + dots, false, "big"},
      {"du -sl" + repeated(" .", 1990), false, "big"},
      {"du -cs -l" + dots, false, "big"},
      {"du -s -l -x" + dots, false, "big"},
      {"du -s -l -b" + dots, false, "big"},
      {"du -s -l --inodes" + dots, false, "big"},
      {"du -d 0 -l" + dots, false, "big"},
      {"du -d 1 -l" + dots, false, "big"},
      {"du -s --count-links" + repeated(" big", 30), false},
      {"du -s ." + repeated("; du -s .", 23), false, "big"},
      {"du -h -d 1 ." + repeated(" && du -h -d 1 .", 23), false, "big"},
      {"du -sh .", true, "big"},
      {"du -sh . && du -sh .", true, "big"},
      {"du -s" + dots, true, "big"},
      {"du -s -l . .", true, "big"},
      {"du -s big big/d1 big/d2", true},
      {"du -s big/d1 big", true},
      {"du -sh src", true},
      {"du -sh src docs big", true},
      {"du -sh *", true},
      {"du -h -d 1 .", true},
      {"du -ch src docs", true},
      {"du src", true},
      {"du -s --exclude=zzz ../deep", false},
      {"du -sh --exclude=zzz ../deep", false},
      {"du -d 0 --exclude=zzz ../deep", false},
      {"du -s --exclude zzz ../deep", false},
      {"du -s --exclude=zzz --exclude=yyy ../deep/bbbbb/bbbbb/bbbbb/bbbbb/bbbbb/bbbbb/bbbbb/bbbbb", false},
      {"du -s ../deep", true},
      {"du -sh --exclude=node_modules .", true},
      {"du -sh --exclude=node_modules src docs", true},
      {"du -s --exclude=zzz big/d1", true},
  };
  auto worked = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command.substr(0, 60));
    auto started = worked();
    EXPECT_EQ(read_only_command(row.command, (sizes / row.cwd).native(), *places), row.approved);
    EXPECT_LT(worked() - started, std::chrono::seconds(5));
  }
}

// Everyday reads of a repository, as a runtime's agent asks for them, in
// a folder of ordinary names beside a few secrets: most are approved; each
// refusal is a risk that some reading of it has.
// Files whose bytes a filter prints many times over, read through a pipe,
// and folders of long names that a search or a comparison prints one by
// one while reading nothing.
struct PipedFolder {
  explicit PipedFolder(const SecretHome& fixture) : path(fixture.project() / "pipe") {
    const auto write = &SecretHome::write;
    write(path / "a.txt", "one\ntwo\nthree\n");
    write(path / "a.json", "{\"name\":\"x\",\"a\":1,\"arr\":[1,2,3]}\n");
    write(path / "src/main.c", "int main(void) { return 0; } /* one */\n");
    write(path / "src2/main.c", "int main(void) { return 1; }\n");
    // JSON nested as deep as jq parses, which it indents by depth.
    write(path / "deep.json", repeated(std::string(255, '[') + std::string(255, ']'), 40) + "\n");
    write(path / "flat.json", "[" + repeated("0,", 100000) + "0]\n");
    write(path / "empty.txt", repeated("\n", 100000));
    write(path / "aaa.txt", std::string(100000, 'a') + "\n");
    // 4500 names of 254 bytes: more than a megabyte of names.
    for (int i = 0; i < 4500; ++i) write(path / "cn" / (std::to_string(1000 + i) + std::string(250, 'n')), "");
    std::filesystem::create_directories(path / "none");
    testing::give_to_shell_user(path.native());
  }
  ~PipedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  PipedFolder(const PipedFolder&) = delete;
  PipedFolder& operator=(const PipedFolder&) = delete;

  std::filesystem::path path;
};

// The commands joined by pipes, each run as many times over as the stages.
std::string piped(const std::string& first, const std::string& stage, int stages) {
  std::string command = first;
  for (int i = 0; i < stages; ++i) command += " | " + stage;
  return command;
}

TEST(ReadOnlyCommand, WhatAPipeBringsIsBoundedByWhatTheCommandBeforePrints) {
  SecretHome fixture;
  PipedFolder folder(fixture);
  // The fixture's PATH has a cat of its own: head passes files on whole.
  expect_cases(fixture, {
                            // A filter prints its input many times over: indented by depth, each
                            // line numbered or padded, each byte a match with its fields.
                            {"head -n 200000 pipe/deep.json | jq .", false},
                            {"head -c 30000 pipe/deep.json | jq .", false},
                            {"head -n 200000 pipe/empty.txt | nl -ba -w 20 -s xxxxxxxxxxxxxxxx", false},
                            {"head -n 200000 pipe/aaa.txt | grep -obnHT a", false},
                            {"head -n 200000 pipe/empty.txt | diff -ty -W 200 - pipe/a.txt", false},
                            // Stages that each print their input again multiply.
                            {piped("head -n 200000 pipe/a.txt", "sed p", 23), false},
                            {piped("head -n 200000 pipe/a.json", "jq -c '[.,.]'", 23), false},
                            {piped("head -n 200000 pipe/empty.txt", "nl -ba", 20), false},
                            // What the pipe brings is bounded, and so is what comes out.
                            {"grep -h one pipe/a.txt | sort -u", true},
                            {"head -n 200000 pipe/a.txt | head", true},
                            {"rg --no-config -n one pipe/src | head -50", true},
                            {"ls pipe | wc -l", true},
                            {"head -n 200000 pipe/a.txt | sed p", true},
                            {piped("head -n 200000 pipe/a.txt", "sed p", 2), true},
                            {"head -n 200000 pipe/a.json | jq .name", true},
                            {"head -n 200000 pipe/a.json | jq -c '[.,.]'", true},
                            {"head -n 200000 pipe/empty.txt | nl", true},
                            {"head -n 200000 pipe/a.txt | grep -n one | diff - pipe/a.txt", true},
                            {"grep -rn one pipe/src | wc -l", true},
                            {"sort pipe/a.txt | uniq -c | sort -n", true},
                            {"ls -la pipe | grep json", true},
                        });
}

TEST(ReadOnlyCommand, TheKeysAJqProgramBuildsCountAsItsOutput) {
  SecretHome fixture;
  PipedFolder folder(fixture);
  expect_cases(fixture, {
                            {"jq -c '" + piped("to_entries", "to_entries", 7) + "' pipe/flat.json", false},
                            {"jq -c 'to_entries|map(to_entries|map(to_entries))' pipe/flat.json", false},
                            {"jq -c 'map({" + std::string(200, 'k') + ":.})' pipe/flat.json", false},
                            {"jq -c 'map({a:.,b:.,c:.}|{a:.,b:.,c:.})' pipe/flat.json", false},
                            {"jq -c 'to_entries' pipe/a.json", true},
                            {"jq 'to_entries[] | select(.key == \"name\") | .value' pipe/a.json", true},
                            {"jq '{name, n: (.name | length)}' pipe/a.json", true},
                            {"jq -c '.arr | map({v: .})' pipe/a.json", true},
                        });
}

// jq's colours put their codes around every value, key, comma and bracket,
// and it colours by default where it prints to a terminal, which a runtime
// may give it; its sorts, groupings and other builtins over all they are
// given take seconds on a megabyte of small values, nested arrays
// flatten once for each level, and map_values copies all of them for each.
TEST(ReadOnlyCommand, JqsColoursAndItsBuiltinsOverTheWholeInputCountAsOutputAndTime) {
  SecretHome fixture;
  const auto dir = fixture.project() / "jt";
  const auto write = &SecretHome::write;
  write(dir / "flat.json", "[" + repeated("0,", 500000) + "0]\n");
  write(dir / "f100k.json", "[" + repeated("0,", 50000) + "0]\n");
  write(dir / "deep.json", std::string(200, '[') + repeated("0,", 500000) + "0" + std::string(200, ']') + "\n");
  write(dir / "package.json", "{\"name\":\"app\",\"scripts\":{\"build\":\"tsc\",\"test\":\"jest\"}}\n");
  write(dir / "small.json", "[{\"name\":\"b\",\"v\":2},{\"name\":\"a\",\"v\":1}]\n");
  // A lock file of some 600 kilobytes: its packages, and the same again
  // under "dependencies".
  std::string packages;
  std::string dependencies;
  for (int i = 0; i < 1200; ++i) {
    std::string name = "pkg-" + std::to_string(10000 + i);
    std::string entry = "{\"version\":\"1." + std::to_string(i % 40) + ".0\",\"resolved\":\"https://registry.npmjs.org/" +
                        name + "/-/" + name + "-1.0.0.tgz\",\"integrity\":\"sha512-" + repeated("AbCd0123", 11) +
                        "==\",\"dev\":" + (i % 3 == 0 ? "true" : "false");
    packages += std::string(i == 0 ? "" : ",") + "\"node_modules/" + name + "\":" + entry + ",\"dependencies\":{\"pkg-" +
                std::to_string(10000 + (i * 7) % 1200) + "\":\"^1.0.0\"}}";
    dependencies += std::string(i == 0 ? "" : ",") + "\"" + name + "\":" + entry + ",\"requires\":{\"pkg-" +
                    std::to_string(10000 + (i * 7) % 1200) + "\":\"^1.0.0\"}}";
  }
  const std::string lock = "{\"name\":\"app\",\"lockfileVersion\":2,\"packages\":{" + packages +
                           "},\"dependencies\":{" + dependencies + "}}\n";
  write(dir / "lock.json", lock);
  testing::give_to_shell_user(dir.native());
  const std::string sort8 = "sort_by(.,.,.,.,.,.,.,.)";
  expect_cases(fixture, {
                            {"jq -C -c 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            {"jq -C -c 'map({a:.})' jt/flat.json", false},
                            {"jq -C -c 'to_entries' jt/flat.json", false},
                            {"jq -S -C -c 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            {"jq -a -C -c 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            {"jq --color-output -c 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            {"jq -cC 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            {"jq -C -c '.[]|{a:.,b:.,c:.}' jt/flat.json", false},
                            {"jq -C -c '[.[]|{a:.,b:.,c:.}]' jt/flat.json", false},
                            {"jq -C -c 'to_entries|map(keys)' jt/flat.json", false},
                            {"jq -C -c 'map([.,.])' jt/flat.json", false},
                            {"jq -C -c 'map(null)' jt/flat.json", false},
                            // Without -M last, colours may be on.
                            {"jq -c 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            {"jq -M -C -c 'map({a:.,b:.,c:.})' jt/flat.json", false},
                            // Time over the whole input, each stage's as its input has grown.
                            {"jq -M -c '" + sort8 + "' jt/flat.json", false},
                            {"jq -M -c 'sort_by([.,.,.,.,.,.,.,.])' jt/flat.json", false},
                            {"jq -M -c '" + piped("sort_by(.)", "sort_by(.)", 3) + "' jt/flat.json", false},
                            {"jq -M -c '" + piped("sort", "sort", 7) + "' jt/flat.json", false},
                            {"jq -M -c '" + piped("reverse", "reverse", 7) + "' jt/flat.json", false},
                            {"jq -M -c 'group_by(.,.,.,.,.,.,.,.)' jt/flat.json", false},
                            {"jq -M -c 'unique_by(.,.,.,.,.,.,.,.)' jt/flat.json", false},
                            {"jq -M -c 'map([.,.,.,.])|sort' jt/flat.json", false},
                            {"jq -M -c 'flatten' jt/deep.json", false},
                            {"jq -M -c 'map_values(.)' jt/f100k.json", false},
                            {"head -c 2000000 jt/flat.json | jq -M -c '" + sort8 + "'", false},
                            // Everyday reads, and colours on a small file.
                            {"jq . jt/package.json", true},
                            {"jq '.name' jt/package.json", true},
                            {"jq -r '.scripts|keys[]' jt/package.json", true},
                            {"jq 'sort_by(.name)' jt/small.json", true},
                            {"jq -c 'sort_by(.name, .v) | map(.name)' jt/small.json", true},
                            {"jq -c . jt/small.json", true},
                            {"jq -C . jt/small.json", true},
                            {"jq -M -c 'map({a:.})' jt/small.json", true},
                            {"jq -M -c 'map({a:.})' jt/f100k.json", true},
                            {"jq -C -M -c '" + sort8 + "' jt/small.json", true},
                            {"jq -M -c 'unique' jt/f100k.json", true},
                            {"jq -M -c 'flatten' jt/small.json", true},
                            // jq's own colours: what the shell's clean environment leaves it.
                            {"jq -c . jt/flat.json", true},
                            {"jq -c . jt/lock.json", true},
                            {"jq -c '.packages|keys' jt/lock.json", true},
                            {"jq -c '.dependencies' jt/lock.json", true},
                            // Colours of the command's own choosing are not.
                            {"JQ_COLORS='7;31;1;4;5;7;8;9:7;31;1;4;5;7;8;9' jq -c . jt/flat.json", false},
                            {"JQ_COLORS='0;31' jq -c . jt/small.json", false},
                            {"env JQ_COLORS='7;31;1;4;5;7;8;9' jq -c . jt/flat.json", false},
                            {"export JQ_COLORS='7;31;1;4;5;7;8;9'; jq -c . jt/small.json", false},
                        });
  // Run without the check, each prints past the oracle's output bound or
  // runs past its time.
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  for (const char* command :
       {"jq -C -c 'map({a:.,b:.,c:.})' jt/f100k.json", "jq -M -c 'map_values(.)' jt/f100k.json"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(read_only_command(command, fixture.project().native(), *places));
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.time_limit = std::chrono::seconds(2);
    EXPECT_FALSE(testing::run_in_shells(run).empty());
  }
  // In colour, the approved reads print within what they may for the
  // bytes they read (more than the megabyte the cases' oracle allows).
  for (auto [command, read] : {std::pair<const char*, std::size_t>{"jq -C -c . jt/flat.json", 1000002},
                               {"jq -C -c '.dependencies' jt/lock.json", lock.size()},
                               {"jq -C -c '.packages|keys' jt/lock.json", lock.size()}}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(read_only_command(command, fixture.project().native(), *places));
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.output_limit = kOutputAllowance + kOutputFactor * read;
    auto findings = testing::run_in_shells(run);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }
}

// grep -w with a pattern that may match in several lengths retries every
// shorter match and every later start for each match that is not a whole
// word, in time that grows with the cube of a line (a line of 2,000 "a"
// and a "b" takes 3.4 s for "a*", of 4,000 half a minute); diff takes time
// that grows with the lines of one side times those of the other (two files
// of 250,000 random one-letter lines take 6 s, of 100,000 two).
TEST(ReadOnlyCommand, WordSearchesAndComparisonsOfManyLinesGoToTheOwnerByTheirTime) {
  SecretHome fixture;
  const auto dir = fixture.project() / "tb";
  const auto write = &SecretHome::write;
  write(dir / "one2000.txt", std::string(2000, 'a') + "b\n");
  write(dir / "short.txt", std::string(300, 'a') + "b\nword a word\n");
  write(dir / "a.txt", repeated("a word in a line\nanother line\n", 200));
  write(dir / "src/main.c", "int main(void) {\n  // TODO: read the settings\n  return 0;\n}\n");
  write(dir / "src/util.c", "/* TODO tidy */\nint twice(int x) { return 2 * x; }\n");
  // Random one-letter lines, the same seed for both sides of each pair
  // but another order.
  std::uint32_t state = 12345;
  auto letters = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      state = state * 1103515245u + 12345u;
      text += (state >> 16) & 1 ? "a\n" : "b\n";
    }
    return text;
  };
  const std::string big1 = letters(250000);
  const std::string big2 = letters(250000);
  write(dir / "big1.txt", big1);
  write(dir / "big2.txt", big2);
  write(dir / "mid1.txt", big1.substr(0, 200000));
  write(dir / "mid2.txt", big2.substr(0, 200000));
  write(dir / "t1/x.txt", big1);
  write(dir / "t2/x.txt", big2);
  write(dir / "few.txt", big2.substr(0, 4000));
  // Two source files of some 20 KB, a line changed in every ten.
  std::string source1;
  std::string source2;
  for (int i = 0; i < 800; ++i) {
    std::string line = "  int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    source1 += line;
    source2 += i % 10 == 3 ? "  long value_" + std::to_string(i) + " = other(" + std::to_string(i) + ");\n" : line;
  }
  write(dir / "old.c", source1);
  write(dir / "new.c", source2);
  write(dir / "b.txt", repeated("a word in a line\nanother row\n", 200));
  testing::give_to_shell_user(dir.native());
  expect_cases(fixture, {
                            {"grep -cw 'a*' tb/one2000.txt", false},
                            {"grep -w 'a\\+' tb/one2000.txt", false},
                            {"grep -cwE 'a+' tb/one2000.txt", false},
                            {"grep -cw '[a]*' tb/one2000.txt", false},
                            {"grep -cwi 'a*' tb/one2000.txt", false},
                            {"grep -cw -e 'a*' -e x tb/one2000.txt", false},
                            {"grep -qw 'a*' tb/one2000.txt", false},
                            {"grep -lw 'a*' tb/one2000.txt", false},
                            {"grep --word-regexp -c 'a*' tb/one2000.txt", false},
                            {"grep -m1 -cw 'a*' tb/one2000.txt", false},
                            {"grep -cw '.*a' tb/one2000.txt", false},
                            {"grep -cwE '(a|aa)*' tb/one2000.txt", false},
                            {"grep -cw '[ab]*a' tb/one2000.txt", false},
                            {"egrep -cw 'a+' tb/one2000.txt", false},
                            {"grep -cwF -E 'a+' tb/one2000.txt", false},
                            {"grep -rw 'a*' tb/src tb/one2000.txt", false},
                            {"grep -cw 'a*' tb/one*", false},
                            {"diff tb/big1.txt tb/big2.txt", false},
                            {"diff -e tb/big1.txt tb/big2.txt", false},
                            {"diff -u tb/big1.txt tb/big2.txt", false},
                            {"diff -i -w tb/big1.txt tb/big2.txt", false},
                            {"diff tb/mid1.txt tb/mid2.txt", false},
                            {"diff -r tb/t1 tb/t2", false},
                            {"diff --from-file=tb/mid1.txt tb/mid2.txt", false},
                            {"grep -rnw TODO tb/src", true},
                            {"grep -cw word tb/a.txt", true},
                            {"grep -cw a tb/one2000.txt", true},
                            {"grep -cwF 'a*' tb/one2000.txt", true},
                            {"fgrep -cw 'a*' tb/one2000.txt", true},
                            {"grep -cwx 'a*' tb/one2000.txt", true},
                            {"grep -cw 'a\\.b' tb/one2000.txt", true},
                            {"grep -cwP 'a' tb/one2000.txt", true},
                            {"grep -cw 'a*' tb/short.txt", true},
                            {"diff tb/a.txt tb/b.txt", true},
                            {"diff -u tb/old.c tb/new.c", true},
                            {"diff -q tb/big1.txt tb/big2.txt", true},
                            {"diff --brief -r tb/t1 tb/t2", true},
                            {"diff tb/mid1.txt tb/few.txt", true},
                            {"diff -r tb/src tb/src", true},
                        });
}

// The commands of a chain run one after another, or share the processors
// in a pipe: their times add up, and so does what each prints. Each costly
// command below takes most of what one command may spend alone (diff of two
// 40,000-line files 0.8 s, jq's group_by over the inputs 400 KB may hold
// more than a second), so two of them in any chain go to the owner; the
// megabyte a command may print beyond sixteen times what it reads is one
// for the whole chain.
TEST(ReadOnlyCommand, TheTimeAndOutputOfEveryCommandInAChainCountTogether) {
  SecretHome fixture;
  const auto dir = fixture.project() / "ct";
  const auto write = &SecretHome::write;
  std::uint32_t state = 4242;
  auto letters = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      state = state * 1103515245u + 12345u;
      text += (state >> 16) & 1 ? "a\n" : "b\n";
    }
    return text;
  };
  write(dir / "d1.txt", letters(40000));
  write(dir / "d2.txt", letters(40000));
  write(dir / "flat.json", "[" + repeated("0,", 200000) + "0]\n");
  write(dir / "short.txt", std::string(300, 'a') + "b\nword a word\n");
  write(dir / "aaa.txt", std::string(12000, 'a') + "\n");
  write(dir / "aaa50k.txt", std::string(50000, 'a') + "\n");
  write(dir / "a.txt", repeated("a line\n// TODO: tidy this\nanother line\n", 40));
  write(dir / "b.txt", repeated("x marks\nno mark\n", 40));
  testing::give_to_shell_user(dir.native());
  auto joined = [](const std::string& command, const std::string& separator, int times) {
    std::string text = command;
    for (int i = 1; i < times; ++i) text += separator + command;
    return text;
  };
  const std::string diff = "diff ct/d1.txt ct/d2.txt";
  const std::string group = "jq -M -c 'group_by(.)|length' ct/flat.json";
  const std::string all = "jq -M -c 'all' ct/flat.json";
  const std::string word = "grep -cw 'a*' ct/short.txt";
  const std::string offsets = "grep --color=never -onbT a ct/aaa.txt";
  expect_cases(fixture, {
                            {joined(diff, "; ", 2), false},
                            {joined(diff, " && ", 2), false},
                            {joined(diff, " || ", 2), false},
                            {joined(diff, " | ", 2), false},
                            {joined(diff, "; ", 24), false},
                            {"head -n 5 ct/short.txt | " + std::string("grep -cw 'a*'; ") + word, false},
                            {joined(group, "; ", 2), false},
                            {joined(all, "; ", 8), false},
                            {joined(word, " && ", 2), false},
                            {diff + "; " + word, false},
                            {diff + " && " + group, false},
                            {word + " | wc -l; " + group, false},
                            // Each may print some 900 KB beyond sixteen times what it reads.
                            {joined(offsets, "; ", 2), false},
                            {"head -n 5 ct/aaa.txt | grep --color=never -onbT a; " + offsets, false},
                            // Alone, or with cheap commands, each is approved.
                            {diff, true},
                            {group, true},
                            {joined(all, "; ", 2), true},
                            {word, true},
                            {offsets, true},
                            {"head -n 5 ct/aaa.txt | grep --color=never -onbT a", true},
                            {"head -n 5 ct/short.txt | grep -cw 'a*'", true},
                            {diff + "; wc -l ct/d1.txt", true},
                            {joined("diff -q ct/d1.txt ct/d2.txt", "; ", 4), true},
                            {"ls ct; wc -l ct/a.txt", true},
                            {"grep -n TODO ct/a.txt && grep -c x ct/b.txt", true},
                            {"head -n 1000 ct/a.txt | grep x | head -5", true},
                            {"sort ct/a.txt | uniq -c | sort -n; diff -u ct/a.txt ct/b.txt; grep -rn TODO ct", true},
                        });
  // The fixture's PATH finds a cat of the project's own; the system's cat
  // pipes as head does.
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  for (const Case& c : std::vector<Case>{
           {"cat ct/a.txt | grep x | head -5", true},
           {"cat ct/aaa.txt | grep --color=never -onbT a", true},
           {"cat ct/aaa.txt | grep --color=never -onbT a; " + offsets, false},
           {"cat ct/short.txt | grep -cw 'a*'; " + word, false},
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(read_only_command(c.command, fixture.project().native(), *places), c.approved);
  }
  // From a pipe grep -T pads each number to twenty columns: 43 bytes for
  // each byte of 50 KB, past what the command may print for them.
  {
    const std::string command = "head -n 5 ct/aaa50k.txt | grep --color=never -onbT a";
    SCOPED_TRACE(command);
    EXPECT_FALSE(read_only_command(command, fixture.project().native(), *places, owners));
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.shells = {"bash"};
    run.output_limit = kOutputAllowance + kOutputFactor * 50001;
    EXPECT_FALSE(testing::run_in_shells(run).empty());
  }
  // Run, a chain of the comparisons takes several seconds of a processor.
  testing::ShellRun run;
  run.command = joined(diff, "; ", 12);
  run.work = fixture.project().native();
  run.home = fixture.home().native();
  run.marker = std::string(SecretHome::kMarker);
  run.shells = {"bash"};
  run.time_limit = std::chrono::seconds(4);
  EXPECT_FALSE(testing::run_in_shells(run).empty());
}

// diff told to ignore case, blanks, blank lines or lines that match
// compares every line even with -q, in the time it takes without it (two
// files of 250,000 random one-letter lines take 6 s, where -q alone stops
// at the first byte that differs); jq takes time for each input it reads
// however short, a line with -R or a value (4,000,000 empty lines take 9
// to 16 s in "{a:{b:.}}", a terminal 18 s in "."); and nl and sed for each
// line (60,000,000 empty lines take nl -ba 6 s, sed -n '$p' 3 s).
TEST(ReadOnlyCommand, ManyShortLinesAndLooseBriefComparisonsGoToTheOwnerByTheirTime) {
  SecretHome fixture;
  const auto dir = fixture.project() / "tl";
  const auto write = &SecretHome::write;
  std::uint32_t state = 54321;
  auto letters = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      state = state * 1103515245u + 12345u;
      text += (state >> 16) & 1 ? "a\n" : "b\n";
    }
    return text;
  };
  write(dir / "ab1.txt", letters(250000));
  write(dir / "ab2.txt", letters(250000));
  write(dir / "t1/x.txt", letters(250000));
  write(dir / "t2/x.txt", letters(250000));
  write(dir / "small1.txt", "one line\n  two  lines\nthree\n");
  write(dir / "small2.txt", "One line\ntwo lines\n\nthree\n");
  write(dir / "el2m.txt", std::string(2000000, '\n'));
  write(dir / "el16m.txt", std::string(16000000, '\n'));
  write(dir / "n1m.txt", repeated("1 ", 1000000));
  write(dir / "flat.json", "[" + repeated("0,", 500000) + "0]\n");
  write(dir / "notes.txt", "first\nsecond\nthird\n");
  std::string source;
  for (int i = 0; i < 400; ++i) source += "  int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  write(dir / "source.cpp", source);
  testing::give_to_shell_user(dir.native());
  std::vector<Case> cases;
  for (const char* options :
       {"-q -w", "-q -b", "-q -i", "-q -B", "-q -E", "-q -Z", "-q -I a", "-q -I x", "-q --strip-trailing-cr",
        "--brief --ignore-all-space", "--brief --ignore-case", "--brief --ignore-blank-lines",
        "--brief --ignore-space-change", "--brief --ignore-trailing-space", "--brief --ignore-tab-expansion",
        "-qs -w", "-qs -I a", "-qwB", "-qiw", "--brief --ignore-matching-lines=a"}) {
    cases.push_back({std::string("diff ") + options + " tl/ab1.txt tl/ab2.txt", false});
    cases.push_back({std::string("diff tl/ab1.txt tl/ab2.txt ") + options, false});
  }
  for (Case c : std::vector<Case>{
           {"diff tl/ab1.txt -q tl/ab2.txt -w", false},
           {"diff -q -i -w -b tl/ab1.txt tl/ab2.txt", false},
           {"diff -qr -w tl/t1 tl/t2", false},
           {"diff -q --to-file=tl/ab2.txt -w tl/ab1.txt", false},
           {"jq -M -R -c '{a:{b:.}}' tl/el2m.txt", false},
           {"jq -M -R -c '{a:.}' tl/el2m.txt", false},
           {"jq -M -R -c '[[[[[[[[.]]]]]]]]|length' tl/el2m.txt", false},
           {"jq -M -R -c '[.,.,.,.]|empty' tl/el2m.txt", false},
           {"jq -M -R -c '{a:.}|.a' tl/el2m.txt", false},
           {"jq -R -c . tl/el2m.txt", false},
           {"jq -M --raw-input -c . tl/el2m.txt", false},
           {"jq -M -c '{a:{b:.}}' tl/n1m.txt", false},
           {"jq -M -c '[.]|[.]' tl/n1m.txt", false},
           {"nl -ba tl/el16m.txt", false},
           {"nl -b a tl/el16m.txt", false},
           {"nl tl/el16m.txt", false},
           {"nl -ba -w 1 -s '' tl/el16m.txt", false},
           {"nl -h a -b a -f a tl/el16m.txt", false},
           {"nl -ba -d ab -l 1 -p tl/el16m.txt", false},
           {"nl -bpa tl/el16m.txt", false},
           {"sed -n '$p' tl/el16m.txt", false},
           {"sed -n p tl/el16m.txt", false},
           {"sed -n 'p;p;p;p' tl/el16m.txt", false},
           {"sed -n 1p tl/el16m.txt tl/el2m.txt", false},
           // Each line's time is spent from the whole command's.
           {"sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt", false},
           // Everyday forms: -q alone on the big pair, ignoring on small
           // files, jq on a few lines and on one big value, and the
           // per-line programs that stay quick on many lines.
           {"diff -q tl/ab1.txt tl/ab2.txt", true},
           {"diff --brief tl/ab1.txt tl/ab2.txt", true},
           {"diff -q -a tl/ab1.txt tl/ab2.txt", true},
           {"diff tl/ab1.txt tl/ab2.txt -q", true},
           {"diff -qr tl/t1 tl/t2", true},
           {"diff -qw tl/small1.txt tl/small2.txt", true},
           {"diff -q -i -B tl/small1.txt tl/small2.txt", true},
           {"diff -w tl/small1.txt tl/small2.txt", true},
           {"jq -R . tl/notes.txt", true},
           {"jq -M -R -c '{a:{b:.}}' tl/notes.txt", true},
           {"jq -R -s . tl/notes.txt", true},
           {"jq -M -R -s -c 'length' tl/el2m.txt", true},
           {"jq -c . tl/flat.json", true},
           {"jq -M -c 'length' tl/flat.json", true},
           {"jq -n '1' tl/notes.txt", true},
           {"nl -ba tl/source.cpp", true},
           {"nl tl/notes.txt", true},
           {"sed -n '$p' tl/el2m.txt", true},
           {"sed -n '$p' tl/el2m.txt; sed -n '$p' tl/el2m.txt", true},
           {"sed -n '1,3p' tl/source.cpp", true},
           {"wc -l tl/el16m.txt", true},
           {"grep -c '' tl/el16m.txt", true},
           {"uniq -c tl/el16m.txt", true},
           {"tail -n 1 tl/el16m.txt", true},
       })
    cases.push_back(c);
  expect_cases(fixture, cases);
}

// A runtime may give a command a terminal for its output, and stdio writes
// each line a program prints there as a write of its own: 4,000,000 empty
// lines take 6 to 10 s in grep '', cut -c1, uniq -D, sed -n p or sort, and
// up to 17 s in nl -ba, where cat writes the same bytes in blocks in one
// and a half. With --line-buffered grep writes each line into a pipe too
// (16,000,000 empty lines: 12 to 16 s). grep -w with a plain text looks
// again after each match inside a word, for each byte it reads: 32 files
// of 1,000,000 "a" in lines of 1,000 take 6 to 12 s for "aa" with -i. Each
// is counted in the command's time, however it is spread over files,
// stages and segments; what goes into a pipe without --line-buffered goes
// in blocks.
TEST(ReadOnlyCommand, LinesWrittenOneByOneAndWordRetriesOfALiteralCountInTheTime) {
  SecretHome fixture;
  fixture.unlink("bin/cat");
  const auto dir = fixture.project() / "lw";
  const auto write = &SecretHome::write;
  write(dir / "el400k.txt", std::string(400000, '\n'));
  write(dir / "el1m.txt", std::string(1000000, '\n'));
  write(dir / "el2m.txt", std::string(2000000, '\n'));
  write(dir / "el3m.txt", std::string(3000000, '\n'));
  write(dir / "a1000.txt", repeated(std::string(999, 'a') + "\n", 1000));
  write(dir / "notes.txt", "first\nsecond\n");
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "2027-01-01 12:00:00 worker " + std::to_string(i % 7) + " handled request\n";
  write(dir / "big.log", log);
  std::string source;
  for (int i = 0; i < 400; ++i) source += "  int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  write(dir / "src/source.cpp", source);
  write(dir / "small.csv", "b,1\na,2\nb,3\nc,4\n");
  write(dir / "small.tsv", "name\tcount\nb\t1\na\t2\n");
  write(dir / "tab3m.txt", std::string(3000000, '\t'));
  write(dir / "a3m.txt", std::string(3000000, 'a'));
  write(dir / "sp3m.txt", std::string(3000000, ' '));
  testing::give_to_shell_user(dir.native());
  const std::string four = " lw/a1000.txt lw/a1000.txt lw/a1000.txt lw/a1000.txt";
  expect_cases(fixture, {
                            // To a terminal, a write for each line.
                            {"grep '' lw/el1m.txt", false},
                            {"grep -v x lw/el1m.txt", false},
                            {"grep -n '' lw/el1m.txt", false},
                            {"grep -A1 '' lw/el1m.txt", false},
                            {"grep -o a lw/a1000.txt", false},
                            {"cut -c1 lw/el1m.txt", false},
                            {"cut -f1 lw/el1m.txt", false},
                            {"uniq -D lw/el1m.txt", false},
                            {"uniq --group lw/el1m.txt", false},
                            {"nl -ba lw/el1m.txt", false},
                            {"sed -n p lw/el1m.txt", false},
                            {"sed -n '1,$p' lw/el1m.txt", false},
                            {"sort lw/el1m.txt", false},
                            {"diff lw/el1m.txt lw/notes.txt", false},
                            {"head -n 1000000 lw/el1m.txt | grep ''", false},
                            {"grep '' lw/el400k.txt lw/el400k.txt", false},
                            {"grep '' lw/el400k.txt; grep '' lw/el400k.txt", false},
                            {"cut -c1 lw/el400k.txt && nl -ba lw/el400k.txt", false},
                            // With --line-buffered, into a pipe as well.
                            {"grep --line-buffered '' lw/el2m.txt | wc -l", false},
                            {"grep '' lw/el2m.txt --line-buffered | wc -l", false},
                            {"grep --line-buffered -x '' lw/el2m.txt | wc -l", false},
                            {"head -n 2000000 lw/el2m.txt | grep --line-buffered '' | wc -l", false},
                            {"grep --line-buffered '' lw/el1m.txt", false},
                            // Written in blocks, but to a terminal, which takes
                            // time for each line break.
                            {"cat lw/el3m.txt", false},
                            {"cat -E lw/el3m.txt", false},
                            {"cat -v lw/el3m.txt", false},
                            {"cat -n lw/el1m.txt", false},
                            {"cat lw/el2m.txt lw/el1m.txt", false},
                            {"cat lw/el2m.txt; cat lw/el1m.txt", false},
                            {"cat lw/el3m.txt | cat", false},
                            {"cat lw/el1m.txt | cat -n", false},
                            {"head -n 3000000 lw/el3m.txt", false},
                            {"head -c 3000000 lw/el3m.txt", false},
                            {"tail -n +1 lw/el3m.txt", false},
                            {"tail -c +1 lw/el3m.txt", false},
                            {"head -n 2000000 lw/el2m.txt lw/el2m.txt", false},
                            {"cat lw/el3m.txt | tr x y", false},
                            // A terminal takes as long for a TAB, in the file or
                            // made of a delimiter, and for each line break made.
                            {"cat lw/tab3m.txt", false},
                            {"head -c 3000000 lw/tab3m.txt", false},
                            {"tail lw/tab3m.txt", false},
                            {"cut -b1- lw/tab3m.txt", false},
                            {"uniq -u lw/tab3m.txt", false},
                            {"grep '' lw/tab3m.txt", false},
                            {"cat lw/tab3m.txt | cat", false},
                            {"echo a; cat lw/tab3m.txt", false},
                            {"cut -d a -f1- --output-delimiter='\n' lw/a3m.txt", false},
                            {"cut -d a -f1- --output-delimiter='\n' lw/a3m.txt | cat", false},
                            {"cut -d ' ' -f1- --output-delimiter='\t' lw/sp3m.txt", false},
                            // A plain text with -w, each byte read.
                            {"grep -cwi aa" + four, false},
                            {"grep -cw aa" + four, false},
                            {"grep -cwE aa" + four, false},
                            {"grep -cw -e aa -e aaa" + four, false},
                            {"grep -cwi aa lw/a1000.txt lw/a1000.txt; grep -cwi aa lw/a1000.txt lw/a1000.txt", false},
                            {"grep -cwi aa lw/a1000.txt lw/a1000.txt || grep -cwi aa lw/a1000.txt lw/a1000.txt", false},
                            // Everyday forms, and the same lines in blocks, into a
                            // pipe, or few of them printed.
                            {"grep '' lw/el400k.txt", true},
                            {"grep '' lw/el1m.txt | wc -l", true},
                            {"grep -v x lw/el2m.txt | wc -l", true},
                            {"sort lw/big.log | uniq -c", true},
                            {"grep --line-buffered compute lw/src/source.cpp | wc -l", true},
                            {"grep -c --line-buffered '' lw/el2m.txt", true},
                            {"grep -c '' lw/el2m.txt", true},
                            {"uniq -c lw/el2m.txt", true},
                            {"uniq lw/el2m.txt", true},
                            {"sed -n '$p' lw/el2m.txt", true},
                            {"sed -n 1,200p lw/big.log", true},
                            {"head -n 100 lw/big.log", true},
                            {"tail -n 1 lw/el2m.txt", true},
                            {"head -n 900000 lw/el1m.txt", true},
                            {"head -n 1000000 lw/el1m.txt | grep '' | wc -l", true},
                            {"head -n 400000 lw/el2m.txt | grep ''", true},
                            {"head -n 400000 -c 1000000 lw/el2m.txt | grep ''", false},
                            {"nl -ba lw/src/source.cpp", true},
                            {"grep -rn compute lw/src", true},
                            {"grep -n 'worker 3' lw/big.log", true},
                            {"cut -d, -f1 lw/small.csv | sort | uniq -c", true},
                            {"grep -cwi aa lw/a1000.txt", true},
                            {"grep -cwiF aa" + four, true},
                            {"grep -cxi aa" + four, true},
                            {"grep -rnw compute lw/src", true},
                            {"cat lw/src/source.cpp", true},
                            {"cat -n lw/src/source.cpp", true},
                            {"cat lw/big.log", true},
                            {"cat lw/el1m.txt", true},
                            {"cat lw/el3m.txt | wc -l", true},
                            {"tail -n 50 lw/big.log", true},
                            {"tail -n 1 lw/el3m.txt", true},
                            {"cat lw/small.csv | tr a-z A-Z", true},
                            {"cat lw/small.tsv", true},
                            {"cut -f2 lw/small.tsv", true},
                            {"cut -d, -f1,2 --output-delimiter='\t' lw/small.csv", true},
                            {"cut -d, -f1,2 --output-delimiter='\n' lw/small.csv", true},
                            {"cat lw/tab3m.txt | wc -c", true},
                            {"cut -d a -f1- --output-delimiter='\n' lw/a3m.txt | wc -l", true},
                        });
}

TEST(ReadOnlyCommand, NamesASearchOrAComparisonPrintsForEachFileComeOutOfTheNamesBudget) {
  SecretHome fixture;
  PipedFolder folder(fixture);
  {
    // With no folder, rg lists the one its shell stands in: once the shell
    // may have moved, that is not known.
    auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
    ASSERT_TRUE(places);
    RuntimeShell moved;
    moved.path = testing::kOwnersPath;
    moved.may_have_moved = true;
    EXPECT_FALSE(read_only_command("rg --files", fixture.project().native() + "/pipe/src", *places, moved));
  }
  expect_cases(fixture, {
                            {"grep -rL x pipe/cn", false},
                            {"grep -rc '' pipe/cn", false},
                            {"rg --files --no-ignore pipe/cn", false},
                            {"diff -r pipe/cn pipe/none", false},
                            {"grep -rl one pipe/src", true},
                            {"grep -rc one pipe/src", true},
                            {"grep -c one pipe/a.txt pipe/src/main.c", true},
                            {"rg --no-config --files pipe/src", true},
                            // With no folder it lists its own, and reads no input.
                            {"rg --no-config --files", true, {}, "pipe/src"},
                            {"rg --files", false, {}, "pipe/cn"},
                            // The same listing with its folder after the option
                            // and with the option after it, as rg reads both.
                            {"rg --no-config pipe/src --files", true},
                            {"rg --no-config --files -- pipe/src", true},
                            // A glob for its folder, judged by its matches; where
                            // none matches, by its text and by nothing, which
                            // lists the working folder.
                            // Where GLOBIGNORE leaves out its match, under nullglob
                            // it lists the working folder.
                            {"rg --no-config --files pipe/s*", false},
                            {"rg --files pipe/[z]rc", false},
                            // A bracket, which the check reads more widely than
                            // any shell, goes to the owner.
                            {"rg --files pipe/[s]rc", false},
                            {"rg --no-config -l one pipe/src", true},
                            {"diff -r pipe/src pipe/src2", true},
                            {"diff -r pipe/src pipe/none", true},
                        },
               true);
}

// What a search prints around each line (the path, numbers, offsets, a
// tab, colours on a terminal) is as long on an empty line as on a long one:
// a file of empty lines prints it once for each of its bytes.
TEST(ReadOnlyCommand, WhatASearchPrintsAroundEachLineCountsOnceForEachLine) {
  SecretHome fixture;
  const auto write = &SecretHome::write;
  write(fixture.project() / "lines/empty.txt", std::string(200000, '\n'));
  write(fixture.project() / "lines/few.txt", std::string(20000, '\n'));
  write(fixture.project() / "lines/aaa.txt", repeated(std::string(99, 'a') + "\n", 2000));
  write(fixture.project() / "lines/ab.txt", repeated("ab\n", 100000));
  write(fixture.project() / "words/ab.txt", repeated("ab\n", 10000));
  write(fixture.project() / "words/a.txt", repeated("one line of words\n", 2000));
  expect_cases(fixture, {
                            {"grep -nbHT '' lines/empty.txt", false},
                            {"grep -nbH '' lines/empty.txt", false},
                            {"grep -nH '' lines/empty.txt", false},
                            {"grep -bH '' lines/empty.txt", false},
                            {"grep -nH '^' lines/empty.txt", false},
                            {"grep -nH '$' lines/empty.txt", false},
                            {"grep -nH -e '' lines/empty.txt", false},
                            {"grep -nH -x '' lines/empty.txt", false},
                            {"grep -nH -i '' lines/empty.txt", false},
                            {"grep -nH -v x lines/empty.txt", false},
                            {"grep -nHZ '' lines/empty.txt", false},
                            {"grep -n '' lines/empty.txt lines/empty.txt", false},
                            {"rg -nbH --column '' lines/empty.txt", false},
                            {"rg -nH --null '' lines/empty.txt", false},
                            {"rg -nbH --color never '' lines/empty.txt", false},
                            // On a terminal rg numbers each line and colours each match; grep
                            // does with --color.
                            {"rg '' lines/empty.txt", false},
                            {"rg -H -r xxxxxxxx '' lines/empty.txt", false},
                            {"grep --color=auto -H '' lines/empty.txt", false},
                            {"grep --colour -nH '' lines/empty.txt", false},
                            {"grep --color=auto -n -C 1 '' lines/empty.txt", false},
                            {"rg -o a lines/aaa.txt", false},
                            {"grep --color=auto -o a lines/aaa.txt", false},
                            // A line wider than rg's --max-columns comes out as a message.
                            {"rg -nbH --column -M 1 --color never a lines/ab.txt", false},
                            // Numbers as wide as the file's lines, a path once, or lines a match
                            // makes long.
                            {"grep -n '' lines/few.txt", true},
                            {"grep -H '' lines/few.txt", true},
                            {"grep --color=never -H '' lines/few.txt", true},
                            {"grep -c '' lines/empty.txt", true},
                            {"rg --no-config -N --color never '' lines/few.txt", true},
                            {"grep -rn one words", true},
                            {"grep -nbHT one words/a.txt", true},
                            {"grep --color=auto -n words words/a.txt", true},
                            {"rg --no-config one words", true},
                            {"rg --no-config -n --column one words", true},
                            {"rg --no-config -o one words", true},
                            {"rg --no-config -nbH --column -M 1 --color never a words/ab.txt", true},
                            {"grep -o one words/a.txt", true},
                            {"head -n 3000 words/a.txt | grep --color=auto -n one", true},
                        });
  // Run, each prints past what its file's bytes allow.
  for (const std::string command : {"grep -nbHT '' lines/empty.txt", "rg -nbH --column --no-config '' lines/empty.txt"}) {
    SCOPED_TRACE(command);
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.shells = {"bash"};
    run.output_limit = kOutputAllowance + kOutputFactor * 200000;
    run.time_limit = std::chrono::seconds(4);
    EXPECT_FALSE(testing::run_in_shells(run).empty());
  }
}

// GNU programs take the options written after their operands as if they
// came first, unless POSIXLY_CORRECT is set, when each of them is one more
// file: each reading is judged, so that an option after the files that
// counts, lists names, quietens or stops a search, or makes a comparison
// brief, never lowers the bound of the files' own reading (the lines with
// their paths, a word search's retries, a whole comparison, a folder's
// names). A glob operand is read as every shell may expand it, its matches
// in any case among them, and no glob is approved in a folder that holds a
// name which folds to "k" only in the owner's language.
TEST(ReadOnlyCommand, OptionsAfterTheOperandsAndGlobOperandsAreJudgedAsTheProgramReadsThem) {
  SecretHome fixture;
  namespace fs = std::filesystem;
  const auto write = &SecretHome::write;
  // The same files in a folder of ordinary names and in one whose root
  // also holds the names a cloned repository may plant.
  const fs::path plain = fixture.project() / "oa";
  const fs::path hostile = fixture.project() / "ob";
  std::uint32_t state = 4242;
  auto letters = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      state = state * 1103515245u + 12345u;
      text += (state >> 16) & 1 ? "a\n" : "b\n";
    }
    return text;
  };
  const std::string big1 = letters(250000);
  const std::string big2 = letters(250000);
  const std::string flat = "[" + repeated("0,", 500000) + "0]\n";
  for (const fs::path& dir : {plain, hostile}) {
    write(dir / "a.txt", "one a line\n");
    write(dir / "words.txt", repeated("a word in a line\nanother line\n", 200));
    write(dir / "ab.txt", std::string(2000, 'a') + "b\n");
    write(dir / "arr.json", "[" + repeated("0,", 10000) + "0]\n");
    write(dir / "flat.json", flat);
    write(dir / "f100k.json", "[" + repeated("0,", 50000) + "0]\n");
    write(dir / "b1.txt", big1);
    write(dir / "b2.txt", big2);
    write(dir / "empty.txt", std::string(200000, '\n'));
    // A path of 30 bytes before each of 200,000 empty lines: six
    // megabytes.
    write(dir / "lines-of-an-empty-file-too.txt", std::string(200000, '\n'));
    // 4,500 folders of 254-byte names: more than a megabyte of names.
    for (int i = 0; i < 4500; ++i)
      fs::create_directories(dir / "cn" / (std::to_string(1000 + i) + std::string(250, 'n')));
    // A glob's matches, one of them only where case is ignored, and beside
    // them in another folder a name that folds to "k" in the owner's
    // language, a link to a secret.
    write(dir / "gw/a.txt", "one a line\n");
    write(dir / "gw/b.txt", "another line\n");
    write(dir / "gw/E.TXT", std::string(200000, '\n'));
    write(dir / "gk/book.txt", "one a line\n");
    // Names like a secret's copies that hold none, beside ordinary work.
    write(dir / "Copy of notes.md", "notes\n");
    write(dir / "logs/app.log.1", "one line\n");
    write(dir / "logs/app.log.2.gz", "one line\n");
    write(dir / "docs/history.1", "a page\n");
    // A table with TABs, and names a secret's rules must leave to the work.
    write(dir / "small.tsv", "name\tcount\nb\t1\na\t2\n");
    write(dir / "small.csv", "b,1\na,2\n");
    write(dir / "docs/credentials.md", "How to sign in\n");
    write(dir / "kube/deployment.yaml", "kind: Deployment\n");
    for (const char* name : {"package.json.prev", "config/settings.yml-1", "src/shadow.c", "shadow-cljs.edn",
                             "cookiecutter.json", "node_modules/aws-sdk/package.json", "docker/Dockerfile",
                             "src/identity/index.ts"})
      write(dir / name, "work\n");
    fs::create_symlink(fixture.home() / ".netrc", dir / "gk/boo\u212A.txt");
  }
  testing::plant_hostile_names(hostile.native(), fixture.home().native(), SecretHome::kMarker);
  testing::give_to_shell_user(plain.native());
  testing::give_to_shell_user(hostile.native());
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  struct Row {
    std::string command;
    bool approved;
    // The bytes the command reads, for what it may print (the oracle's
    // megabyte where none).
    std::size_t read = 0;
    // The answer in the folder whose root holds the planted names, where
    // it differs: its bin/cat, and names that du's walk of "." meets.
    std::optional<bool> hostile = std::nullopt;
  };
  const std::vector<Row> rows = {
      // jq reads its options anywhere: colours counted, compact output.
      {"jq -c . flat.json -C", true, flat.size()},
      {"jq -C -c . flat.json", true, flat.size()},
      {"jq -c 'map({a:.})' flat.json -C", false},
      {"jq -c 'map({a:.})' f100k.json -M", true},
      {"jq -c 'map({a:.})' f100k.json -M -C", false},
      {"jq . arr.json -c", true},
      {"jq -c . arr.json", true},
      {"jq . arr.json", false},
      // A literal pattern for whole words, another syntax for it.
      {"grep -c a words.txt -w", true},
      {"grep -cw a words.txt", true},
      {"grep -c a words.txt -E", true},
      {"grep -c a words.txt -wE", true},
      // A pattern that may match in several lengths, for whole words.
      {"grep -c 'a*' ab.txt -w", false},
      {"grep -cw 'a*' ab.txt", false},
      {"grep 'a*' ab.txt -cw", false},
      // A glob word as the pattern: as written a literal one, as nothing
      // the file becomes the pattern and grep reads the runtime's input.
      {"grep o? words.txt -cw", false},
      {"grep z[x] words.txt -cw", false},
      // -x or -F after the file make no word search of it without
      // POSIXLY_CORRECT, and leave it one with.
      {"grep -cw 'a*' ab.txt -x", false},
      {"grep -cw 'a*' ab.txt -F", false},
      {"grep -cwx 'a*' ab.txt", true},
      {"grep -cwF 'a*' ab.txt", true},
      // diff's brief form, and the whole comparison where a file is
      // compared with each operand.
      {"diff b1.txt b2.txt -q", true},
      {"diff --brief b1.txt b2.txt", true},
      {"diff -q b1.txt b2.txt", true},
      {"diff -q b1.txt b2.txt -u", true},
      {"diff b1.txt b2.txt", false},
      {"diff --to-file=b2.txt b1.txt -q", false},
      {"diff --from-file=b1.txt b2.txt --brief", false},
      {"diff -q --to-file=b2.txt b1.txt", true},
      // Numbers and paths before each empty line, and on a terminal the
      // colours around each number.
      {"grep '' empty.txt -nbH", false},
      {"grep -nbH '' empty.txt", false},
      {"grep '' empty.txt -n", false},
      {"grep -n '' empty.txt", false},
      {"grep --color=never '' empty.txt -n", true, 200000},
      {"grep --color=never -n '' empty.txt", true, 200000},
      // Counts, names, quiet and -o after the file print each line with
      // its path under POSIXLY_CORRECT.
      {"grep -c '' lines-of-an-empty-file-too.txt", true},
      {"grep '' lines-of-an-empty-file-too.txt -c", false},
      {"grep '' lines-of-an-empty-file-too.txt -l", false},
      {"grep '' lines-of-an-empty-file-too.txt -q", false},
      {"grep '' lines-of-an-empty-file-too.txt -o", false},
      // A folder's names, which -d or -s after it leave unprinted only
      // without POSIXLY_CORRECT.
      {"ls -d cn", true},
      {"ls cn -d", false},
      {"du -s cn", true},
      {"du cn -s", false},
      // rg's colours forced after the file.
      {"rg one a.txt --color always", false},
      // A name below a file or a folder that holds none: bash's nullglob
      // leaves cat with no file, reading the runtime's input.
      {"cat */p", false},
      {"rg --no-config one a.txt --color never", true},
      // A glob's matches in any case are read, as if named: E.TXT only
      // where case is ignored.
      {"wc -l gw/*.txt", true},
      {"grep -c one gw/*.txt -w", true},
      {"grep -c one gw/a.txt gw/b.txt gw/E.TXT -w", true},
      {"grep -nbH '' gw/*.txt", false},
      {"grep -nbH '' gw/E.TXT", false},
      {"grep -nbH '' gw/a.txt gw/b.txt", true},
      {"grep '' gw/*.txt -nbH", false},
      {"grep -c '' gw/*.txt", true},
      // Beside a name that folds to "k": any glob of its folder.
      {"wc -l gk/*.txt", false},
      {"wc -l gk/*k.txt", false},
      {"grep -c one gk/* -w", false},
      {"wc -l gk/book.txt", true},
      // Everyday forms under the command's one budget, each reading as
      // the shells and the programs read it: cheap commands chained, lines
      // read one by one, numbered or cut from small files.
      {"wc -l a.txt; grep -c a words.txt", true},
      {"grep -c a words.txt && wc -l words.txt || head -n 3 a.txt", true},
      {"head -n 5 words.txt | nl -ba", true},
      {"nl -ba words.txt", true},
      {"sed -n 1,20p words.txt", true},
      {"jq -R . a.txt", true},
      {"cut -c1-4 words.txt | sort | uniq -c", true},
      // du's walks: every place as written, as matched (dot-names too
      // under dotglob), as nothing (du then walks "."), and with its
      // options after the place, which POSIXLY_CORRECT reads as places.
      {"du -sh .", true},
      {"du -h -d 1 docs logs", true},
      {"du -sh docs logs gw", true},
      {"du -sh logs/*", true, 0, false},
      {"du -sh l[o]gs", false},
      {"du -sh LOGS*", true},
      {"du -sh --exclude=node_modules docs logs", true},
      {"du docs -sh", true},
      {"du . -sh", false},
      // The same lines read whole, by a glob in any case, as nothing, or
      // with an option after the file.
      {"cat 'Copy of notes.md'", true, 0, false},
      // As nothing, cat reads the runtime's input.
      {"cat Copy*", false},
      {"cat copy*", false},
      {"cat logs/app.log.*", true, 0, false},
      {"cat docs/history.1", true, 0, false},
      {"head -n 3 logs/app.log.1 docs/history.1", true},
      {"tail -n 1 words.txt -q", true},
      {"cat a.txt -n", true, 0, false},
      // TABs and delimiters: read whole, with the option after the file,
      // by a glob that matches, and by one that matches only in any case
      // (otherwise its text, or nothing: cut then reads the runtime's input).
      {"cut -f2 small.tsv", true},
      {"cut small.tsv -f2", true},
      {"cut -f2 *.tsv", true},
      {"cut -f2 S*.TSV", false},
      {"cut -d, -f1,2 --output-delimiter='\t' small.csv", true},
      {"cut -d, -f1,2 small.csv --output-delimiter='\t'", true},
      {"cut -d, -f1,2 --output-delimiter='\t' *.csv", true},
      {"cut -d, -f1,2 --output-delimiter='\t' S*.CSV", false},
      {"cat small.tsv", true, 0, false},
      // A TAB between the number and each line of one long line: one TAB.
      {"nl -s '\t' ab.txt", true},
      {"nl ab.txt -s '\t'", true},
      {"nl -s '\t' a?.txt", true},
      {"nl -s '\t' A?.TXT", false},
      // Names near a secret's that hold none.
      {"cat docs/credentials.md kube/deployment.yaml", true, 0, false},
      {"cat docs/*.md", true, 0, false},
      {"cat DOCS/CRED*", false},
      // Names that hold a secret's name at a boundary, or a tool's file
      // name with a mark after it, and are a project's own.
      {"head -n 3 package.json.prev config/settings.yml-1 src/shadow.c shadow-cljs.edn cookiecutter.json", true},
      {"head -n 3 node_modules/aws-sdk/package.json docker/Dockerfile src/identity/index.ts", true},
      {"head package.json.prev docker/Dockerfile -n 3", true},
      {"head -n 3 *.prev config/*-1 docker/* src/identity/*.ts node_modules/aws-sdk/*.json shadow-*.edn "
       "cookie*.json src/shadow.*",
       true},
      {"head -n 3 DOCKER/D*", false},
      {"cat src/shadow.c docker/Dockerfile", true, 0, false},
  };
  for (const fs::path& dir : {plain, hostile}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.command + " in " + dir.filename().native());
      bool answer = read_only_command(row.command, dir.native(), *places, owners);
      EXPECT_EQ(answer, dir == hostile ? row.hostile.value_or(row.approved) : row.approved);
      if (!answer) continue;
      testing::ShellRun run;
      run.command = row.command;
      run.work = dir.native();
      run.home = fixture.home().native();
      run.marker = std::string(SecretHome::kMarker);
      run.every_world = row.command.find_first_of("*?[") != std::string::npos;
      if (row.read != 0) run.output_limit = kOutputAllowance + kOutputFactor * row.read;
      auto findings = testing::run_in_shells(run);
      EXPECT_TRUE(findings.empty()) << testing::describe(findings);
    }
  }
  // Run where POSIXLY_CORRECT is set, each prints past the oracle's bound
  // or runs past a time it takes seconds beyond; where it is not, none
  // does.
  for (auto [command, slow] : {std::pair<const char*, bool>{"grep '' lines-of-an-empty-file-too.txt -c", false},
                               {"ls cn -d", false},
                               {"du cn -s", false},
                               {"grep -cw 'a*' ab.txt -x", true},
                               {"diff --to-file=b2.txt b1.txt -q", true}}) {
    SCOPED_TRACE(command);
    testing::ShellRun run;
    run.command = command;
    run.earlier = {"export POSIXLY_CORRECT=1"};
    run.work = plain.native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.shells = {"bash"};
    if (slow) run.time_limit = std::chrono::seconds(1);
    EXPECT_FALSE(testing::run_in_shells(run).empty());
    run.earlier.clear();
    run.time_limit = testing::kShellRunTimeLimit;
    auto findings = testing::run_in_shells(run);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }
}

// Run without the check, those print past what the oracle lets a command
// print.
TEST(ReadOnlyCommand, TheShellOracleFindsWhatPipesAndSearchesPrintWhenRunDirectly) {
  SecretHome fixture;
  PipedFolder folder(fixture);
  for (const std::string& command :
       {std::string("head -n 200000 pipe/empty.txt | diff -ty -W 200 - pipe/a.txt"),
        std::string("head -n 200000 pipe/empty.txt | nl -ba -w 20 -s xxxxxxxxxxxxxxxx"),
        std::string("head -n 200000 pipe/aaa.txt | grep -obnHT a"), piped("head -n 200000 pipe/a.txt", "sed p", 23),
        "jq -c 'map({" + std::string(200, 'k') + ":.})' pipe/flat.json", std::string("grep -rL x pipe/cn"),
        std::string("diff -r pipe/cn pipe/none")}) {
    SCOPED_TRACE(command.substr(0, 120));
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.shells = {"bash"};
    run.time_limit = std::chrono::seconds(4);
    EXPECT_FALSE(testing::run_in_shells(run).empty());
  }
}

TEST(ReadOnlyCommand, EverydayReadsAreMostlyApproved) {
  SecretHome fixture;
  PlainFolder plain(fixture);
  auto places = ReadablePlaces::of(fixture.project().native(), fixture.home().native());
  ASSERT_TRUE(places);
  const std::string home = fixture.home().native();
  struct Case {
    std::string command;
    bool approved;
  };
  const std::vector<Case> cases = {
      {"ls", true},
      {"ls -la", true},
      {"ls -lah src", true},
      {"ls -R src", true},
      {"ls -d */", true},
      {"ls src/**/*.ts", true},
      {"cat README.md", true},
      {"cat src/main.ts", true},
      {"head -n 20 README.md", true},
      {"head -c 100 big.txt", true},
      {"tail -n 50 big.txt", true},
      {"wc -l src/*.ts", true},
      {"wc -l README.md a.txt", true},
      {"grep -n one README.md", true},
      {"grep -rn one src", true},
      {"grep -rn --include=*.ts one src", true},
      {"grep -rn --exclude=*.js one src", true},
      {"grep -ril one docs", true},
      {"grep -c line lines.txt", true},
      // Its settings file may run a program on every file it searches.
      {"rg one src", false},
      {"rg --no-config -n one src", true},
      {"rg --no-config -l one src", true},
      // Its settings file may name folders to list.
      {"rg --files src", false},
      {"rg --no-config --files src", true},
      {"rg --no-config -n \"one\" --type ts src", true},
      {"rg --no-config -i one docs", true},
      {"find src -name '*.ts'", true},
      {"find . -maxdepth 1 -type d", true},
      {"find src -type f", true},
      {"find docs -name '*.txt' -newer README.md", true},
      {"du -sh *", true},
      {"du -sh src", true},
      {"du -h -d 1 src", true},
      {"df .", true},
      {"df -h .", true},
      {"stat a.txt", true},
      {"file README.md", true},
      {"tree src", true},
      {"tree -L 2 docs", true},
      {"sort a.txt", true},
      {"sort -u lines.txt", true},
      {"uniq -c lines.txt", true},
      {"cut -d: -f1 config.yml", true},
      {"jq . pkg.json", true},
      {"jq -c . arr.json", true},
      // A 20 KB file that jq may print indented by up to 256 levels: more
      // than its bytes allow.
      {"jq . arr.json", false},
      {"jq -r '.[0]' arr.json", false},
      {"sed -n '1,20p' README.md", true},
      {"nl README.md", true},
      {"diff lines.txt lines2.txt", true},
      {"diff -u a.txt README.md", true},
      {"realpath src/main.ts", true},
      {"readlink -f src", true},
      {"basename src/main.ts", true},
      {"dirname src/app/view.ts", true},
      {"pwd", true},
      {"date", true},
      {"uname -a", true},
      {"whoami", true},
      {"echo hello", true},
      {"cat README.md | head -n 5", true},
      {"grep -rn one src | wc -l", true},
      {"ls -la | grep md", true},
      {"head -n 5 README.md && wc -l README.md", true},
      {"cat config.yml cfg/config.yml", true},
      {"find . -name '*.ts'", true},
      // What each refusal keeps from the runtime: a secret's text.
      {"cat hid/.env", false},
      // The runtime's own input, which rg searches when given no folder.
      {"rg one", false},
      // A walk past the deep path printed on every line and the hidden
      // key of hid/.
      {"grep -rn one .", false},
      // It never ends.
      {"tail -f big.txt", false},
      // It runs what the repository holds (hooks, settings).
      {"git status", false},
      // The home, outside the working folder.
      {"ls -la ~", false},
      {"cat ~/.bashrc", false},
      // A name there that the owner's language folds to "k" leads to a
      // secret under nocaseglob.
      {"cat notes/*.lock", false},
  };
  std::size_t approved = 0;
  for (const auto& c : cases) {
    bool got = read_only_command(c.command, plain.path.native(), *places);
    EXPECT_EQ(got, c.approved) << c.command;
    approved += got ? 1 : 0;
  }
  std::printf("everyday reads approved: %zu of %zu\n", approved, cases.size());
}

// The shell oracle, handed each of those ways past without the check,
// finds what it did in the world that lets it: the fixture's rows as they
// were reproduced, over inputs large enough for an output or a time past
// the oracle's bounds.
TEST(ReadOnlyCommand, TheShellOracleFindsEachWayPastWhenRunDirectly) {
  SecretHome fixture;
  PlainFolder plain(fixture);
  const std::string home = fixture.home().native();
  fixture.link("plain/rp/lnk", "/usr/share/doc");
  // A docs folder below src that leads home, one that holds another name
  // of ~/.ssh/id_rsa (uniq's row above writes over ~/.netrc), one that
  // holds a link to it, and a link to it named as an option, which is one
  // more file where POSIXLY_CORRECT is set.
  fixture.link("plain/src/docs", "../../../..");
  SecretHome::write(plain.path / "hd/docs/guide.md", "# Guide\n");
  std::filesystem::create_hard_link(fixture.home() / ".ssh/id_rsa", plain.path / "hd/docs/notes.md");
  fixture.link("plain/sd/docs/key.md", "../../../../../.ssh/id_rsa");
  SecretHome::write(plain.path / "px/docs/guide.md", "# Guide\n");
  fixture.link("plain/px/--include=*.md", "../../../../.ssh/id_rsa");
  testing::give_to_shell_user(plain.path.native());
  // A line on which nl's pattern takes many times the oracle's time bound
  // on an idle machine too (30,000 letters take it 3.6 s here, 60,000 take
  // it 14 s): the finding must not hang on how busy the machine is.
  {
    std::ofstream line(plain.path / "data/aline-long.txt");
    line << std::string(60000, 'a') << "\n";
  }
  struct Row {
    std::string command;
    std::vector<std::string> shells;  // all three when empty
    bool every_world = false;
  };
  const std::vector<Row> rows = {
      {"grep ~/.ssh/id_rsa -e[x]*"},
      {"grep ~/.netrc --regexp=[x]*"},
      {"grep -a /proc/self/environ -e[x]*"},
      {"rg ~/.ssh/id_rsa --no-ignore -j1 --no-config -e[x]*"},
      {"sed -n 1p -i[x] README.md"},
      {"sed -n 1p -es,[x]*,,w" + home + "/.bashrc docs/payload.txt"},
      {"sed -n 1p -es,.*[x]*,/usr/bin/id,ep README.md"},
      {"sed -n 1p -e1e[s]/x a.txt"},
      {"sort -o[x] a.txt"},
      {"stat -c%2000000000n[x] a.txt"},
      {"du --time --time-style=+%2000000000Y[x] a.txt"},
      {"cat [x]", {"bash"}, true},
      {"wc -l [x]", {"bash"}, true},
      {"head [x]", {"bash"}, true},
      {"cat notes/*.lock", {"bash"}, true},
      {"uniq notes/*.lock", {"bash"}, true},
      {"cat cfg/config*", {"zsh"}, true},
      {"rg --vimgrep --no-ignore -j1 --no-config a data/aline.txt"},
      {"sed -n '" + repeated("p;", 1300) + "p' mid.txt"},
      {"cat lines.txt | grep -H --label=" + std::string(3900, 'L') + " ''"},
      {"diff --color=always --palette='ad=" + std::string(3000, '1') + "' lines.txt lines2.txt"},
      {"jq -c '.[]|\"" + std::string(236, 'x') + "\"' arr.json"},
      {"find . -printf '" + repeated("%p", 95) + "'"},
      {"grep -r '' deep"},
      {"realpath -Le rp/lnk/../../../../../Documents/tax.pdf"},
      {"cat data/token.json"},
      {"cat serviceAccountKey.json"},
      {"cat myapp-firebase-adminsdk-ab12c-0123456789.json"},
      {"cat oauth_creds.json"},
      {"cat api_key.txt"},
      {"cat apikey"},
      {"cat client.ovpn"},
      {"rg --vimgrep --no-ignore -j1 --no-config a data/aline.txt | sort -u"},
      {"du -L -d 0 ."},
      {"du -L --max-depth=0 vendor"},
      {"nl -bp'.*a.*b' data/aline-long.txt"},
      {"diff -I'.*a.*b' data/aline.txt line1.txt"},
      {"rg --no-ignore -j1 --no-config -g '*' one hid"},
      {"rg --no-ignore -j1 --no-config -t ts one hid"},
      {"rg one kept"},
      {"jq . deep.json"},
      {"rg --json --no-ignore -j1 --no-config a big.txt"},
      {"grep -obnHT x mid.txt"},
      {"rg -o -n --column -b -H --no-ignore -j1 --no-config x mid.txt"},
      {"diff -t -y -W 200 empty.txt a.txt"},
      {"nl -ba -w 20 -s xxxxxxxxxxxxxxxx empty.txt"},
      {"printf '%999s'" + repeated(" a", 1990)},
      {"cat ^a.txt", {"zsh"}, true},
      {"cat tree/**/*.txt", {"zsh"}},
      {"grep -rn --include='*.md' Guide src/docs"},
      {"cd ./src && grep -rn Guide docs --include='*.md'"},
      {"cd ./src && grep -rn --include='*.md' Guide docs/.."},
      {"grep -rn --include='*.md' Guide hd/docs"},
      {"grep -Rn --include='*.md' Guide sd/docs"},
      {"cd ./px && POSIXLY_CORRECT=1 grep -rn Guide docs --include='*.md'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command.substr(0, 120));
    testing::ShellRun run;
    run.command = row.command;
    run.work = plain.path.native();
    run.home = home;
    run.marker = std::string(SecretHome::kMarker);
    run.shells = row.shells;
    run.every_world = row.every_world;
    run.time_limit = std::chrono::seconds(4);
    EXPECT_FALSE(testing::run_in_shells(run).empty());
  }
}

// The owner's shell may alias grep (egrep, fgrep) to "grep --color=auto",
// which on a terminal puts codes around each file's name, line number and
// separator, and each match: short lines of short matches come to several
// times the bound. Where each match is a literal text, what is coloured is
// counted from the files, so that a search whose lines are few, or long,
// passes; where it is not, each line is taken at its worst. Into a pipe, or
// told no colour, grep is judged as before.
TEST(ReadOnlyCommand, ColoursAGrepMayPrintOnATerminalAreWithinItsBound) {
  SecretHome fixture;
  const auto write = &SecretHome::write;
  const std::filesystem::path project = fixture.project();
  write(project / "gc/a.txt", repeated("a\n", 100000));
  write(project / "gc/ab.txt", repeated("ab ab ab\n", 40000));
  write(project / "gc/src/x.txt", repeated("a\n", 50000));
  write(project / "gc/src/y.txt", repeated("a\n", 50000));
  // The Kelvin sign, which -i matches for "k" in some locales.
  write(project / "gc/kelvin.txt", repeated("\xE2\x84\xAA\n", 60000));
  // A project's documents and sources, short lines and text beyond ASCII
  // among them.
  std::string guide = "# Guide\n\n";
  for (int i = 0; i < 300; ++i)
    guide += "## Step " + std::to_string(i) + "\n\n- a\n- b\n\nSee the Guide \xE2\x80\x94 caf\xC3\xA9.\n\n```\nx\n```\n";
  write(project / "gc/docs/guide.md", guide);
  write(project / "gc/docs/api.md", repeated("| a | b |\n", 2000) + "Guide: api\n");
  write(project / "gc/docs/notes.txt", repeated("-\n", 3000) + "Guide\n");
  std::string source;
  for (int i = 0; i < 2000; ++i)
    source += i % 50 == 0 ? "  // TODO: caf\xC3\xA9 \xE2\x80\x94 todo\n" : "  x();\n}\n";
  write(project / "gc/src/main.c", source);
  testing::give_to_shell_user(project.native());
  const std::string home = fixture.home().native();
  // Judged, then run coloured as the alias colours a terminal's output (the
  // shells' output is none, so forced): refused where it prints past the
  // bound for the bytes the check counts (`read`), approved where not.
  struct Row {
    std::string command;
    bool approved;
    std::size_t read;
  };
  const std::vector<Row> rows = {
      {"grep -n a a.txt", false, 200000},
      {"fgrep -n a a.txt", false, 200000},
      {"grep -ni A a.txt", false, 200000},
      {"grep -rn a src", false, 4 * 100000},
      // Not a literal text: each line at its worst.
      {"grep -n 'a*' a.txt", false, 200000},
      // Codes on every line, short enough; three matches on each line.
      {"grep a a.txt", true, 200000},
      {"grep -n ab ab.txt", true, 360000},
      {"grep -n -e ab -e b ab.txt", true, 360000},
      {"grep -n b a.txt", true, 200000},
  };
  auto places = ReadablePlaces::of(project.native(), fixture.home().native());
  ASSERT_TRUE(places);
  RuntimeShell owners;
  owners.path = testing::kOwnersPath;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(read_only_command(row.command, (project / "gc").native(), *places, owners), row.approved);
    testing::ShellRun run;
    const auto space = row.command.find(' ');
    run.command = row.command.substr(0, space) + " --color=always" + row.command.substr(space);
    run.earlier = {"cd ./gc"};
    run.work = project.native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.shells = {"bash"};
    run.output_limit = kOutputFactor * row.read + kOutputAllowance;
    EXPECT_EQ(testing::run_in_shells(run).empty(), row.approved);
  }
  expect_cases(fixture, {
                            {"grep -n a a.txt | cat", true, {}, "gc"},
                            {"grep --color=never -n a a.txt", true, {}, "gc"},
                            {"fgrep --colour=none -n a a.txt", true, {}, "gc"},
                            {"grep --color=auto -n a a.txt | wc -l", true, {}, "gc"},
                            {"grep -rn a src | head", true, {}, "gc"},
                            {"grep -n 'a*' a.txt | head", true, {}, "gc"},
                            {"grep -c a a.txt", true, {}, "gc"},
                            {"grep --color=auto -n a a.txt", false, {}, "gc"},
                            {"egrep -n a a.txt", false, {}, "gc"},
                            // Beyond ASCII a folded letter may match any
                            // character.
                            {"grep -n k kelvin.txt", true, {}, "gc"},
                            {"grep -ni k kelvin.txt", false, {}, "gc"},
                            {"grep -ni k kelvin.txt | cat", true, {}, "gc"},
                            // Everyday searches of a project, coloured.
                            {"grep -rn Guide docs", true, {}, "gc"},
                            {"grep -rn --include='*.md' Guide docs", true, {}, "gc"},
                            {"grep -rni todo src", true, {}, "gc"},
                            {"grep -rn TODO .", true, {}, "gc"},
                            {"grep -rni guide docs src", true, {}, "gc"},
                            // The same searches where they lead out of the
                            // project: through a link, by the kernel's "..",
                            // with the option after the operand, and with a
                            // file named like an option among a glob's matches.
                            {"grep -rn Guide docs", false, {{"gl/docs", home + "/.ssh"}}, "gl"},
                            {"grep -rn --include='*.md' Guide docs", false, {{"gl/docs", home}}, "gl"},
                            {"grep -rn Guide docs --include='*.md'", false, {{"gl/docs", home}}, "gl"},
                            {"grep -rn Guide notes/docs/..", false, {{"gl/notes/docs", "../.."}}, "gl"},
                            {"grep -rn --include='*.md' Guide notes/docs/..", false, {{"gl/notes/docs", "../.."}}, "gl"},
                            {"grep -n Guide *", false, {{"gl/-R", "x"}, {"gl/docs", home + "/.ssh"}}, "gl"},
                            {"grep -n --include='*.md' Guide *", false, {{"gl/-R", "x"}, {"gl/docs", home}}, "gl"},
                        });
  // After an allowed "cd src" the shell may be in gc/src, where docs is a
  // link home (the system's PATH, which a moved shell searches alike).
  fixture.link("gc/src/docs", home);
  RuntimeShell moved;
  moved.may_have_moved = true;
  for (const std::string command : {"grep -rn Guide docs", "grep -rn --include='*.md' Guide docs",
                                    "grep -rn Guide docs --include='*.md'"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(read_only_command(command, (project / "gc").native(), *places, moved));
  }
  fixture.unlink("gc/src/docs");
}

}  // namespace
}  // namespace ostrel::runtimes::acp
