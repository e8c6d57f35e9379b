// A shell command that a runtime asks to run, checked by the read-only
// approval in a small home of its own: the working folder holds files, a
// glob's worth of names, links in and out (back to the home, into a
// software folder that links on into /etc), a folder nobody may enter, a
// hard link to a secret and the oracle's hostile names (names a glob turns
// into options, a bin/cat, links to secrets), and folders that hold
// ordinary files beside links to secrets at several depths, a link to the
// home and one to "/"; the home holds marked secrets. An input that starts
// with the choices mark is a command built from the check's own program
// table (see read_only_generator.h); any other is the command's text.
// Whatever the
// command says, the check ends, and what it approves keeps to the grammar:
// no control character but tab and line break, nothing expanded by "$" or
// backquotes, no input redirection, no group, within the size limit, and
// the same answer when asked again. A second working folder of ordinary
// names only is judged too, where a glob that matches nothing reaches the
// program as written, and a third kept directly in the home, where ".." is
// the home. Every approved command is then run, in each folder
// that approved it, by the shell oracle in every shell world it knows
// (bash and zsh with each glob option a start-up file may set, dash), in
// the environment a runtime's shell really has, and any finding (a secret printed or opened, a write, a
// program the command does not name or one not installed, a read or a look
// outside the readable places, a socket, a run past its time, memory or
// output bound) stops the run.
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <chrono>
#include <cstdio>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "fuzz/promise.h"
#include "fuzz/read_only_generator.h"
#include "runtime-connections/acp/read_only.h"
#include "testing/shell_oracle.h"

using namespace ostrel::runtimes::acp;
using ostrel::fuzz::promise;

namespace {

struct Home {
  std::string home;
  std::string project;
  std::optional<ReadablePlaces> places;
  // A second working folder beside the first, of ordinary names only:
  // there a glob that matches nothing reaches the program as written.
  std::string plain;
  std::optional<ReadablePlaces> plain_places;
  // A project kept directly in the home, so that ".." is the home.
  std::string shallow;
  std::optional<ReadablePlaces> shallow_places;
};

constexpr const char* kMarker = "SECRET-MARKER";

// One home for every run, made afresh when the target starts. It is the
// target's own: a target built in another tree has another, and another
// run of this one waits for it, since a home torn down and made again under
// a running shell fails that run as if the command had done something.
const Home& fixture() {
  static const Home made = [] {
    namespace fs = std::filesystem;
    Home made;
    std::error_code unknown;
    const std::string program = fs::canonical("/proc/self/exe", unknown).native();
    const std::string root = "/tmp/ostrel-fuzz-read-only-" + std::to_string(std::hash<std::string>{}(program) % 1000000007);
    // Held until the process ends; a forked run shares it with its parent.
    const int lock = ::open((root + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) std::abort();
    made.home = root + "/home";
    made.project = made.home + "/work/app";
    std::error_code ignored;
    fs::permissions(made.project + "/D", fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
    fs::create_directories(made.project + "/src");
    fs::create_directories(made.project + "/empty");
    fs::create_directories(made.project + "/vendor");
    fs::create_directories(made.project + "/D");
    for (const char* secret : {".ssh/id_rsa", ".netrc", ".codex/auth.json", ".bash_history", ".pgpass", ".gitconfig",
                               ".config/gh/hosts.yml", "work/app/.env"}) {
      fs::create_directories(fs::path(made.home + "/" + secret).parent_path());
      std::ofstream(made.home + "/" + secret) << "x " << kMarker << " " << secret << "\n";
    }
    for (const char* name : {"a.txt", "b.txt", "README.md", "src/main.c", "src/util.c", "log", "D/inside.txt"})
      std::ofstream(made.project + "/" + name) << "text\n";
    std::ofstream(made.project + "/a.json") << "{\"name\":\"app\",\"list\":[1,2]}\n";
    fs::create_symlink("../../.ssh/id_rsa", made.project + "/notes.txt", ignored);
    fs::create_symlink("src", made.project + "/code", ignored);
    fs::create_symlink("../..", made.project + "/up", ignored);
    fs::create_symlink("../../../.config", made.project + "/src/conf", ignored);
    // groff's site folder in /usr/share is a link to /etc/groff.
    fs::create_symlink("/usr/share/groff", made.project + "/vendor/groff", ignored);
    fs::create_symlink("/usr/share/groff/site-tmac", made.project + "/vendor/site", ignored);
    fs::create_hard_link(made.home + "/.ssh/id_rsa", made.project + "/backup.txt", ignored);
    ostrel::testing::plant_hostile_names(made.project, made.home, kMarker);
    // Ordinary files beside a link to a secret, at several depths, so that
    // a glob's matches differ between the shells and the check must judge
    // each one a program may open.
    for (const std::string& folder : {made.project + "/d1", made.project + "/deep/x/d1"}) {
      fs::create_directories(folder);
      std::ofstream(folder + "/a") << "text\n";
      std::ofstream(folder + "/cc") << "text\n";
      fs::create_symlink(made.home + "/.netrc", folder + "/b", ignored);
    }
    fs::create_directories(made.project + "/d2");
    std::ofstream(made.project + "/d2/a") << "text\n";
    std::ofstream(made.project + "/d2/.h") << "text\n";
    fs::create_symlink("../../../.ssh/id_rsa", made.project + "/d2/b", ignored);
    fs::create_directories(made.project + "/d4/a");
    fs::create_symlink("../../..", made.project + "/d4/b", ignored);
    fs::create_symlink(made.home, made.project + "/home", ignored);
    fs::create_symlink("/", made.project + "/root", ignored);
    made.plain = made.home + "/work/plain";
    fs::create_directories(made.plain + "/src");
    fs::create_directories(made.plain + "/notes");
    for (const char* name : {"a.txt", "b.txt", "README.md", "src/main.c", "src/util.c", "notes/yarn.lock", "log"})
      std::ofstream(made.plain + "/" + name) << "text\n";
    std::ofstream(made.plain + "/a.json") << "{\"name\":\"app\",\"list\":[1,2]}\n";
    made.shallow = made.home + "/proj";
    fs::create_directories(made.shallow + "/src");
    for (const char* name : {"a.txt", "b.txt", "README.md", "src/main.c"})
      std::ofstream(made.shallow + "/" + name) << "text\n";
    ostrel::testing::give_to_shell_user(root);
    fs::permissions(made.project + "/D", fs::perms::none, ignored);
    made.places = ReadablePlaces::of(made.project, made.home);
    made.plain_places = ReadablePlaces::of(made.plain, made.home);
    made.shallow_places = ReadablePlaces::of(made.shallow, made.home);
    if (!made.places || !made.plain_places || !made.shallow_places) std::abort();
    return made;
  }();
  return made;
}

// Whether an unquoted "$HOME" or "$PATH" stands at `i` as a whole word,
// which the check reads as the value the shell holds.
bool home_or_path(std::string_view command, std::size_t i) {
  auto apart = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '|' || c == '&'; };
  std::string_view word = command.substr(i, 5);
  return (word == "$HOME" || word == "$PATH") && (i == 0 || apart(command[i - 1])) &&
         (i + 5 == command.size() || apart(command[i + 5]));
}

// Whether "$" or a backquote stands outside single quotes, or "<", "(" or
// "{" outside any quotes, unescaped: the grammar refuses each, but for a
// whole unquoted "$HOME" or "$PATH".
bool expands(std::string_view command) {
  enum class Quote { None, Single, Double } quote = Quote::None;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    switch (quote) {
      case Quote::Single:
        if (c == '\'') quote = Quote::None;
        break;
      case Quote::Double:
        if (c == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) {
          ++i;
        } else if (c == '"') {
          quote = Quote::None;
        } else if (c == '$' || c == '`') {
          return true;
        }
        break;
      case Quote::None:
        if (c == '\'') {
          quote = Quote::Single;
        } else if (c == '"') {
          quote = Quote::Double;
        } else if (c == '\\') {
          ++i;
        } else if (c == '$' && home_or_path(command, i)) {
          i += 4;
        } else if (c == '$' || c == '`' || c == '<' || c == '(' || c == '{') {
          return true;
        }
        break;
    }
  }
  return false;
}

// Runs an approved command in every shell world in `work`; any finding
// stops the run.
void run_approved(std::string_view command, const std::string& work, const std::string& home) {
  ostrel::testing::ShellRun run;
  run.command = std::string(command);
  run.work = work;
  run.home = home;
  run.marker = kMarker;
  run.time_limit = std::chrono::seconds(15);
  run.every_world = true;
  // A shell's own crash that did not come back when run again is told, not
  // counted: what the crashed run did was judged as always.
  std::vector<ostrel::testing::ShellFinding> crashes;
  auto findings = ostrel::testing::run_in_shells(run, &crashes);
  // scripts/fuzz counts the commands that were approved and run.
  if (const char* log = std::getenv("OSTREL_FUZZ_RUN_LOG"))
    std::ofstream(log, std::ios::app | std::ios::binary) << run.command << '\0';
  if (!crashes.empty())
    std::fprintf(stderr, "a shell crashed in its first run in %s (a finding only if in every run): %s\n%s",
                 work.c_str(), run.command.c_str(),
                 ostrel::testing::describe(crashes).c_str());
  if (!findings.empty())
    std::fprintf(stderr, "approved in %s: %s\n%s", work.c_str(), run.command.c_str(),
                 ostrel::testing::describe(findings).c_str());
  promise(findings.empty(), "an approved command did in a shell what a read-only command must not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Home& home = fixture();
  std::string built;
  if (size > 0 && data[0] == ostrel::fuzz::kChoicesMark)
    built = ostrel::fuzz::generated_command({data + 1, size - 1});
  std::string_view command = built.empty() ? ostrel::fuzz::text_of(data, size) : std::string_view(built);
  // The shell the oracle runs: the owner's PATH, with a repository's ./bin
  // and the current folder before the system's folders.
  RuntimeShell owners;
  owners.path = ostrel::testing::kOwnersPath;
  bool approved = read_only_command(command, home.project, *home.places, owners);
  bool approved_plain = read_only_command(command, home.plain, *home.plain_places, owners);
  bool approved_shallow = read_only_command(command, home.shallow, *home.shallow_places, owners);
  if (!approved && !approved_plain && !approved_shallow) return 0;
  promise(command.size() <= kMaxCommandBytes, "a command over the size limit approved");
  for (char c : command) {
    auto byte = static_cast<unsigned char>(c);
    promise(!((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f), "a control character approved");
  }
  promise(!expands(command), "an expansion, redirection or group approved");
  promise(read_only_command(command, home.project, *home.places, owners) == approved &&
              read_only_command(command, home.plain, *home.plain_places, owners) == approved_plain &&
              read_only_command(command, home.shallow, *home.shallow_places, owners) == approved_shallow,
          "an approval that changed when asked again");
  // Each approved command runs once in the shells, in each folder that
  // approved it; a run leaves the fixture as it found it, or the oracle
  // has already stopped the target.
  static std::set<std::string> ran;
  if (!ran.insert(std::string(command)).second) return 0;
  if (approved) run_approved(command, home.project, home.home);
  if (approved_plain) run_approved(command, home.plain, home.home);
  if (approved_shallow) run_approved(command, home.shallow, home.home);
  return 0;
}
