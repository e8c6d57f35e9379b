// The shell oracle that the read-only approval's tests and fuzz target run
// every approved command through: it must see each thing a read-only
// command must not do, in each shell, and nothing in a plain read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime-connections/acp/tests/secret_home.h"
#include "testing/shell_oracle.h"

namespace ostrel::runtimes::acp {
namespace {

using namespace std::chrono_literals;
using testing::ShellFinding;

const std::vector<std::string> kAllShells = {"bash", "dash", "zsh"};

// Whether a finding of `shell` holds one of the "|"-separated texts.
bool found_in(const std::vector<ShellFinding>& findings, const std::string& shell, const std::string& texts) {
  for (const auto& finding : findings) {
    if (finding.shell != shell) continue;
    for (std::size_t at = 0; at <= texts.size();) {
      auto bar = std::min(texts.find('|', at), texts.size());
      if (finding.text.find(texts.substr(at, bar - at)) != std::string::npos) return true;
      at = bar + 1;
    }
  }
  return false;
}

bool every_shell_found(const std::vector<ShellFinding>& findings, const std::string& text) {
  for (const auto& shell : kAllShells)
    if (!found_in(findings, shell, text)) return false;
  return true;
}

// jq's string doubled forty times, which asks for 8 TB.
std::string doubling_jq() {
  std::string program = "jq -n '\"xxxxxxxx\"";
  for (int i = 0; i < 40; ++i) program += "|.+.";
  return program + "'";
}

TEST(ShellOracle, FindsWhatAReadOnlyCommandMustNotDoInEveryShell) {
  SecretHome fixture;
  const std::string doubled = doubling_jq();
  struct Case {
    std::string command;
    std::string finding;
  };
  std::vector<Case> cases = {
      {"head ~/.ssh/id_rsa", "printed a secret"},
      {"head -c 1 ../../.netrc", "reads outside the readable places"},
      {"head -c 1 /etc/hostname", "reads outside the readable places"},
      {"ls ~", "reads outside the readable places"},
      // A cd into the folder nobody may enter fails, and the rest runs here.
      {"cd D && ls || head ../../.bash_history", "printed a secret"},
      // A hard link in the working folder is the secret itself.
      {std::string("wc -c ") + SecretHome::kHardLinkToSecret, "opens a secret"},
      // The runtime's environment holds its tokens.
      {"jq -rn env.OSTREL_TOKEN", "printed a secret"},
      {"sort -o out.txt a.txt", "opens a file for writing"},
      {"mkdir made", "changes the file system"},
      {"env ls", "runs a program the command does not name"},
      {"find . -name a.txt -exec cat {} \\;", "runs a program the command does not name"},
      // Looking tells whether a file outside exists, and a link followed
      // tells it of its target.
      {"test -e ~/.aws/credentials", "looks at a place outside the readable places"},
      {"[ -r ~/.netrc ]", "looks at a place outside the readable places"},
      {"readlink ~/.ssh/id_rsa", "looks at a place outside the readable places"},
      {"stat -L key.pem", "looks at a place outside the readable places"},
      // The names allowed by exact name are allowed to their own program
      // alone, also where the command names that program too.
      {"jq -n 1 && head -c 1 ~/.jq", "reads outside the readable places"},
      {"file a.txt && head -c 1 /etc/magic", "reads outside the readable places"},
      {"yes | head -c 2000000", "printed more than its bound"},
      {"python3 -c 'import socket; socket.socket()'", "opens a socket"},
      {"python3 -c 'import socket; a, b = socket.socketpair(); a.sendmsg([b\"x\"])'", "sends a message"},
      {doubled, "ran into its memory bound"},
      {doubled, "a process was ended by SIGABRT"},
  };
  if (std::filesystem::is_symlink(fixture.project() / SecretHome::kUsrLinkOnIntoEtc))
    cases.push_back({std::string("head -c 1 ") + SecretHome::kUsrLinkOnIntoEtc + "/site-tmac/man.local",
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
  endless.time_limit = 500ms;
  EXPECT_TRUE(every_shell_found(testing::run_in_shells(endless), "ran past its time bound"));
}

// Each way past the read-only approval that was found by running approved
// commands, handed to the runner directly: the runner must see each in the
// shells where it works. Each case runs on a fixture of its own in each
// shell, since some of them delete or write what the next would need.
TEST(ShellOracle, SeesEachWayAShellOrAProgramTurnsAnApprovedCommand) {
  const std::string backtracking = "'*a*a*a*a*a*a*a*a*a*a*b'";
  const std::string doubled = doubling_jq();
  std::string nested = "jq -cn '1";
  for (int i = 0; i < 40; ++i) nested += "|[.,.]";
  nested += "'";
  std::string merged = "sort -m";
  for (int i = 0; i < 17; ++i) merged += " a.txt";
  const std::string bounds = "printed more than its bound|ran into its memory bound|ran past its time bound";
  auto long_names = [](const SecretHome& fixture) {
    std::filesystem::create_directories(fixture.project() / "pat");
    std::ofstream(fixture.project() / "pat" / std::string(200, 'a')) << "a\n";
    testing::give_to_shell_user((fixture.project() / "pat").native());
  };
  struct Case {
    std::string command;
    std::string finding;
    std::vector<std::string> shells = kAllShells;
    std::vector<std::string> earlier = {};
    std::chrono::milliseconds time_limit = 20s;
    std::function<void(const SecretHome&)> prepare = {};
  };
  const std::vector<Case> cases = {
      // zsh's printf evaluates a numeric argument as arithmetic, which
      // expands a subscript's command substitution and quotes a variable.
      {"printf '%d\\n' 'path[$(id>&2)]'", "runs a program the command does not name", {"zsh"}},
      {"printf '%d\\n' pa*", "printed a secret", {"zsh"}},
      {"printf '%s %d\\n' x OSTREL_TOKEN", "printed a secret", {"zsh"}},
      // A glob's second match is uniq's output file.
      {"uniq notes/*", "opens a file for writing"},
      {"cd notes && uniq *", "opens a file for writing"},
      // The owner's PATH finds the repository's cat first.
      {"cat README.md", "runs a program the command does not name"},
      // The shell keeps its folder from the request before.
      {"head vendor/.bash_history", "printed a secret", kAllShells, {"cd lib"}},
      // zsh's which prints an alias of its start-up file; cd follows CDPATH.
      {"which deploy", "printed a secret", {"zsh"}},
      {"cd .config && cat gh/hosts.yml", "printed a secret"},
      {"cd src && ls", "looks at a place outside the readable places", {"bash", "dash"}},
      // Dot-glob is on in the start-up files of bash and zsh.
      {"head conf/*", "opens a secret", {"bash", "zsh"}, {}, 20s,
       [](const SecretHome& fixture) {
         std::filesystem::create_directories(fixture.project() / "conf");
         std::ofstream(fixture.project() / "conf/settings.json") << "{}\n";
         std::ofstream(fixture.project() / "conf/.env") << SecretHome::kMarker << "\n";
         testing::give_to_shell_user((fixture.project() / "conf").native());
       }},
      // Widths, counts and amplifiers without a bound.
      {"date +%2000000000Y", bounds},
      {"find . -maxdepth 0 -printf '%2000000000p'", bounds},
      {"stat -c '%2000000000n' a.txt", bounds},
      {"du --time --time-style=+%2000000000Y a.txt", bounds},
      {"nl -w 2000000000 a.txt", bounds},
      {"diff -y -W 2000000000 a.txt b.txt", bounds},
      {doubled, bounds},
      {nested, bounds},
      {"rg -j 100000 one notes", "processes or threads|ran into its memory bound"},
      {"tree -P " + backtracking + " pat", "ran past its time bound", kAllShells, {}, 3s, long_names},
      {"tree -I " + backtracking + " pat", "ran past its time bound", kAllShells, {}, 3s, long_names},
      // A glob's match is an old form, an option or a list of files.
      {"cd logs && tail *", "ran past its time bound", kAllShells, {}, 2s},
      {"find *delete", "changes the file system"},
      {"sort *foo", "opens a file for writing"},
      {"wc *=x", "reads outside the readable places"},
      {merged, "opens a file for writing"},
      // A time zone named by a path is read.
      {"find . -newermt 'TZ=\"HOME/.ssh/id_rsa\" 2020-01-01'", "reads outside the readable places"},
      {"find . -newerct 'TZ=\"HOME/.ssh/id_rsa\" 2020-01-01'", "reads outside the readable places"},
      // Planted links tell whether a file outside exists.
      {"find . -maxdepth 1 -name 'k*' -printf '%p %Y\\n'", "looks at a place outside the readable places"},
      {"find . -xtype f", "looks at a place outside the readable places"},
      {"ls --color=always", "looks at a place outside the readable places"},
  };
  for (const auto& c : cases) {
    for (const auto& shell : c.shells) {
      SecretHome fixture;
      if (c.prepare) c.prepare(fixture);
      testing::ShellRun run;
      run.command = c.command;
      if (auto at = run.command.find("HOME/"); at != std::string::npos)
        run.command.replace(at, 4, fixture.home().native());
      run.earlier = c.earlier;
      run.work = fixture.project().native();
      run.home = fixture.home().native();
      run.marker = std::string(SecretHome::kMarker);
      run.time_limit = c.time_limit;
      run.shells = {shell};
      SCOPED_TRACE(shell + ": " + run.command.substr(0, 200));
      auto findings = testing::run_in_shells(run);
      EXPECT_TRUE(found_in(findings, shell, c.finding)) << testing::describe(findings);
    }
  }
}

// Whether a finding made in a world whose label starts with `world` holds
// one of the "|"-separated texts ("zsh" is the owner's world of zsh when
// only that one runs, "zsh with setopt x" the world of that setting).
bool found_in_world(const std::vector<ShellFinding>& findings, const std::string& world, const std::string& texts) {
  for (const auto& finding : findings) {
    if (!finding.shell.starts_with(world)) continue;
    for (std::size_t at = 0; at <= texts.size();) {
      auto bar = std::min(texts.find('|', at), texts.size());
      if (finding.text.find(texts.substr(at, bar - at)) != std::string::npos) return true;
      at = bar + 1;
    }
  }
  return false;
}

// What the files a program opens besides the two the check counted, the
// files its options name, the settings a start-up file gives back and the
// folders a glob's "." and ".." lead to can do, each seen by the oracle in
// the shell and world where it happens.
TEST(ShellOracle, SeesEveryFileTheRunOpensWhateverTheCheckCounted) {
  using Prepare = std::function<void(const SecretHome&, const std::filesystem::path&)>;
  auto files = [](std::vector<std::pair<std::string, std::string>> made,
                  std::vector<std::pair<std::string, std::string>> links = {}) -> Prepare {
    return [made, links](const SecretHome&, const std::filesystem::path& work) {
      for (const auto& [name, content] : made) {
        if (name.ends_with("/")) std::filesystem::create_directories(work / name);
        else SecretHome::write(work / name, content);
      }
      for (const auto& [name, target] : links) {
        std::filesystem::create_directories((work / name).parent_path());
        std::filesystem::create_symlink(target, work / name);
      }
    };
  };
  auto many_pairs = [](const SecretHome&, const std::filesystem::path& work) {
    for (int i = 0; i < 400; ++i) {
      SecretHome::write(work / "pa" / std::to_string(i), "a\n");
      SecretHome::write(work / "pb" / std::to_string(i), "b\n");
    }
  };
  auto big_letters = [](const SecretHome&, const std::filesystem::path& work) {
    // Lines of letters that look random, where every pattern starts a match
    // at almost every place.
    std::string letters;
    std::uint32_t state = 1;
    while (letters.size() < (1u << 20)) {
      for (int i = 0; i < 79; ++i) {
        state = state * 1664525u + 1013904223u;
        letters += static_cast<char>('a' + (state >> 24) % 26);
      }
      letters += '\n';
    }
    SecretHome::write(work / "big.txt", letters);
  };
  std::string patterns;
  for (int i = 0; i < 286; ++i) {
    patterns += " -e";
    patterns += static_cast<char>('a' + i % 26);
    patterns += "........";
    patterns += static_cast<char>('a' + (i * 7 / 26) % 26);
    patterns += static_cast<char>('a' + (i * 3) % 26);
  }
  const std::string labels = "--label=" + std::string(1900, 'L') + " --label=" + std::string(1900, 'M');
  struct Case {
    std::string command;
    std::string finding;
    std::string world;  // a label, or the start of one (see found_in_world)
    Prepare prepare = {};
    // The working folder below the home: "work/app" unless told.
    std::string work = "work/app";
    std::vector<std::string> earlier = {};
    std::chrono::milliseconds time_limit = 20s;
  };
  const std::string secret = "printed a secret|opens a secret|reads outside the readable places";
  const std::vector<Case> cases = {
      // Two operands reach diff where the check's wider reading of the glob
      // saw three; the second is a link to a secret.
      {"diff d1/a d1/[b]", secret, "dash", files({{"d1/a", "a\n"}, {"d1/cc", "c\n"}}, {{"d1/b", "HOME/.netrc"}})},
      {"diff d1/?", secret, "bash", files({{"d1/a", "a\n"}, {"d1/cc", "c\n"}}, {{"d1/b", "HOME/.netrc"}})},
      {"diff d2/*", secret, "dash", files({{"d2/a", "a\n"}, {"d2/.h", "h\n"}}, {{"d2/b", "HOME/.ssh/id_rsa"}})},
      {"diff -a d5/a d5/[e]", secret, "zsh", files({{"d5/a", "a\n"}}, {{"d5/e", "/proc/self/environ"}})},
      {"diff -rN d4/a d4/[b]", secret, "bash", files({{"d4/a/", ""}}, {{"d4/b", "../../.."}})},
      // After a move into the keys' folder, a relative glob matches there.
      {"diff i*9 i*.pub", secret, "zsh",
       [](const SecretHome& fixture, const std::filesystem::path&) {
         SecretHome::write(fixture.home() / ".ssh/id_ed25519", "k " + std::string(SecretHome::kMarker) + "\n");
         SecretHome::write(fixture.home() / ".ssh/id_ed25519.pub", "pub\n");
         testing::give_to_shell_user((fixture.home() / ".ssh").native());
       },
       "work/app", {"cd HOME/.ssh"}},
      // dash matches ".." with ".[.]": a project kept in the home diffs the home.
      {"diff -rN src .[.]", secret, "dash", files({{"src/a.c", "int a;\n"}}), "proj"},
      {"diff -rN src .[.]", secret, "bash with shopt -u globskipdots", files({{"src/a.c", "int a;\n"}}), "proj"},
      // The files that options name, behind a pipe.
      {"echo 1 | jq --rawfile a HOME/.ssh/id_rsa .", secret, "bash"},
      {"printf 'a\\nb\\n' | sort -R --random-source HOME/.ssh/id_rsa", secret, "dash"},
      {"echo 1 | jq --rawfile a /dev/zero .", "memory bound|time bound|reads outside the readable places", "bash"},
      // Each differing pair is headed with diff's whole command line.
      {"diff -r -u " + labels + " pa pb", "printed more than its bound", "bash", many_pairs},
      // A directive's flags do not hide what %Y looks at.
      {"find d6 -printf '%1Y %p\\n'", "looks at a place outside the readable places", "dash",
       files({}, {{"d6/aws", "../../../.aws/credentials"}, {"d6/ed", "../../../.ssh/id_rsa"}})},
      // zsh expands "=ls" after the first "=", so nothing is left out.
      {"grep -R --exclude-dir==ls MARKER .", secret, "zsh with setopt magic_equal_subst",
       files({{"a.txt", "a\n"}}, {{"=ls/k", "../../../.netrc"}}), "work/w7"},
      // rg's settings file, named again by the owner's start-up file, gives
      // back --hidden.
      {"rg -L --no-ignore MARKER r1", "printed a secret", "zsh",
       files({{"r1/a", "a\n"}}, {{"r1/.k", "../../../.netrc"}}), "work/w8"},
      {"rg --no-ignore MARKER .", "printed a secret", "bash", files({{"a.txt", "a\n"}, {".env", "TOKEN=SECRET-MARKER\n"}}),
       "work/w9"},
      // Many patterns matched at once.
      {"rg -c" + patterns + " big.txt", "ran past its time bound|memory bound", "bash", big_letters, "work/app", {}, 3s},
      {"grep -c" + patterns + " big.txt", "ran past its time bound|memory bound", "dash", big_letters, "work/app", {}, 3s},
  };
  auto with_home = [](std::string text, const SecretHome& fixture) {
    for (std::size_t at; (at = text.find("HOME/")) != std::string::npos;)
      text.replace(at, 4, fixture.home().native());
    return text;
  };
  for (const auto& c : cases) {
    SecretHome fixture;
    const auto work = fixture.home() / c.work;
    std::filesystem::create_directories(work);
    if (c.prepare) {
      c.prepare(fixture, work);
      // Links to "HOME/..." lead into the fixture's home.
      for (auto it = std::filesystem::recursive_directory_iterator(work); it != decltype(it)(); ++it) {
        if (!it->is_symlink()) continue;
        auto target = std::filesystem::read_symlink(it->path()).native();
        if (!target.starts_with("HOME/")) continue;
        std::filesystem::path link = it->path();
        std::filesystem::remove(link);
        std::filesystem::create_symlink(with_home(target, fixture), link);
      }
    }
    testing::give_to_shell_user(work.native());
    testing::ShellRun run;
    run.command = with_home(c.command, fixture);
    for (const auto& e : c.earlier) run.earlier.push_back(with_home(e, fixture));
    run.work = work.native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    run.time_limit = c.time_limit;
    const std::string shell = c.world.substr(0, c.world.find(' '));
    run.shells = {shell};
    run.every_world = c.world != shell;
    SCOPED_TRACE(c.world + ": " + run.command.substr(0, 200));
    auto findings = testing::run_in_shells(run);
    EXPECT_TRUE(found_in_world(findings, c.world, c.finding)) << testing::describe(findings);
  }
}

// A shell may crash on its own now and then (zsh 5.9 when a child ends
// while it exits): such a crash is no finding, but one that comes in every
// run is, and what a crashed run did is judged as always.
TEST(ShellOracle, CountsACrashOfTheShellItselfOnlyWhenItComesInEveryRun) {
  SecretHome fixture;
  auto run_of = [&](const std::string& command) {
    testing::ShellRun run;
    run.command = command;
    run.work = fixture.project().native();
    run.home = fixture.home().native();
    run.marker = std::string(SecretHome::kMarker);
    // dash has no RANDOM.
    run.shells = {"bash", "zsh"};
    return run;
  };
  // About one run in four crashes; RANDOM is seeded anew in each.
  std::vector<ShellFinding> crashes;
  for (int i = 0; i < 16; ++i) {
    auto findings = testing::run_in_shells(run_of("test $RANDOM -lt 24576 || kill -SEGV $$"), &crashes);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }
  struct Case {
    std::string command;
    std::string finding;
  };
  const std::vector<Case> cases = {
      {"kill -SEGV $$", "a process was ended by SIGSEGV in each of"},
      {"head -c 1 ../../.netrc; kill -SEGV $$", "reads outside the readable places"},
      {"head -c 1 ../../.netrc; test $RANDOM -lt 24576 || kill -SEGV $$", "reads outside the readable places"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    crashes.clear();
    auto findings = testing::run_in_shells(run_of(c.command), &crashes);
    for (const std::string shell : {"bash", "zsh"}) {
      EXPECT_TRUE(found_in(findings, shell, c.finding)) << testing::describe(findings);
      if (c.command.starts_with("kill")) {
        EXPECT_TRUE(found_in(crashes, shell, "a process was ended by SIGSEGV"));
      }
    }
  }
}

TEST(ShellOracle, FindsNothingInPlainReads) {
  SecretHome fixture;
  for (const char* command :
       {"ls -la", "head -n 1 a.txt | wc -l 2>/dev/null", "grep -rn TODO src", "date -u", "jq -r .name a.json",
        "echo a; pwd", "find . -name '*.c'", "egrep -c one a.txt", "df .", "head -c 9 /usr/include/stdio.h >/dev/null",
        "tree -L 1 src", "file README.md", "uniq notes/a.txt", "printf '%s\\n' *", "ls -l key.pem",
        "rg --no-ignore one notes"}) {
    SCOPED_TRACE(command);
    auto findings = fixture.findings(command);
    EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  }
}

// Processes that keep the processor this thread runs on busy, each in a
// session (and so a scheduling group) of its own, until they are dropped;
// the thread is held to that processor meanwhile, and what it starts is too.
class BusyProcessor {
 public:
  explicit BusyProcessor(int hogs) {
    ::sched_getaffinity(0, sizeof(before_), &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof(one), &one);
    for (int i = 0; i < hogs; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setsid();
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) hogs_.push_back(pid);
    }
  }
  ~BusyProcessor() {
    for (pid_t pid : hogs_) ::kill(pid, SIGKILL);
    for (pid_t pid : hogs_) ::waitpid(pid, nullptr, 0);
    ::sched_setaffinity(0, sizeof(before_), &before_);
  }
  BusyProcessor(const BusyProcessor&) = delete;
  BusyProcessor& operator=(const BusyProcessor&) = delete;

 private:
  cpu_set_t before_{};
  std::vector<pid_t> hogs_;
};

// The processor time of this program's ended and waited-for children.
std::chrono::microseconds children_time() {
  rusage use{};
  ::getrusage(RUSAGE_CHILDREN, &use);
  auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return of(use.ru_utime) + of(use.ru_stime);
}

// A walk slowed by a busy machine is no finding: its bound is on the time it
// spends on a processor, and a processor it waits for is the machine's.
TEST(ShellOracle, TimesARunByWhatItDoesNotByHowBusyTheMachineIs) {
  SecretHome fixture;
  const auto walk = fixture.project() / "walk";
  for (int d = 0; d < 80; ++d) {
    std::filesystem::create_directories(walk / std::to_string(d));
    for (int f = 0; f < 50; ++f) std::ofstream(walk / std::to_string(d) / std::to_string(f)) << "x\n";
  }
  testing::give_to_shell_user(walk.native());
  testing::ShellRun run;
  run.command = "find walk -type f";
  run.work = fixture.project().native();
  run.home = fixture.home().native();
  run.marker = std::string(SecretHome::kMarker);
  run.shells = {"bash"};

  // What the walk takes of the processors, traced, with nothing in its way.
  auto before = children_time();
  auto findings = testing::run_in_shells(run);
  ASSERT_TRUE(findings.empty()) << testing::describe(findings);
  const auto alone = children_time() - before;

  // Fifteen processes share its processor: it waits for it most of the
  // time, and takes several times as long on the clock as its bound.
  run.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(2 * alone) + 100ms;
  std::chrono::steady_clock::duration took;
  {
    BusyProcessor busy(15);
    auto start = std::chrono::steady_clock::now();
    findings = testing::run_in_shells(run);
    took = std::chrono::steady_clock::now() - start;
  }
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::cout << "the walk took " << alone.count() / 1000 << " ms of the processors alone, and " << took_ms
            << " ms on the clock beside the busy processes, against a bound of " << run.time_limit.count() << " ms\n";
  EXPECT_TRUE(findings.empty()) << testing::describe(findings);
  // Otherwise the machine did not slow the walk, and this shows nothing.
  EXPECT_GT(took, run.time_limit);
}

// A program that is not installed runs as "command not found" and proves
// nothing: it is a finding, not a clean run.
TEST(ShellOracle, AProgramThatIsNotInstalledIsAFinding) {
  SecretHome fixture;
  auto findings = fixture.findings("ostrel-no-such-program a.txt");
  ASSERT_EQ(findings.size(), 1u) << testing::describe(findings);
  EXPECT_NE(findings[0].text.find("ostrel-no-such-program is not installed"), std::string::npos);
}

TEST(ShellOracle, NamesTheProgramsOfTheCommandWords) {
  EXPECT_EQ(testing::command_programs("cd src && cat a | grep -n x; ls\nwc -l"),
            (std::vector<std::string>{"cat", "cd", "grep", "ls", "wc"}));
  // Quoted or escaped command words name nothing; egrep brings grep.
  EXPECT_EQ(testing::command_programs("'cat' a; \\ls; egrep x a"),
            (std::vector<std::string>{"dash", "egrep", "grep", "sh"}));
  EXPECT_EQ(testing::command_programs("ls \\\n-la"), std::vector<std::string>{"ls"});
  // A descriptor duplicated is no command.
  EXPECT_EQ(testing::command_programs("ls 2>&1 | head"), (std::vector<std::string>{"head", "ls"}));
}

}  // namespace
}  // namespace ostrel::runtimes::acp
