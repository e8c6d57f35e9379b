// Runs a shell command as a runtime's shell would, in bash, dash and zsh
// under strace, and says what it did that a read-only command must not: a
// marked secret in its output or in a file it opened, a file opened for
// writing or anything created, changed or removed, a program run that the
// command does not name (or one it names that is not installed), a file
// opened, or a place looked at (stat, access, readlink, chdir), outside the
// working folder and the system's software folders, a socket of the
// network or a message sent, a signal to a process the run did not start,
// an io_uring (whose reads and writes no trace shows), more output than its
// bound (1 MiB unless told: no more than the read-only approval lets any
// command print, whatever it reads), a run past its time bound (see
// kShellRunTimeLimit) or memory bound or ended by a signal (the shell
// itself only when it is so in every run: see kShellCrashRuns), or more
// processes than a read starts.
//
// The shells run as a runtime's shell really runs: with the owner's PATH,
// which here starts with "./bin" and an empty entry, CDPATH the home, the
// owner's locale and ls colours, the start-up files of the home (the
// oracle writes them: zsh's turns dot-glob on and holds a marked alias,
// bash's turns dot-glob on; both name again a settings file of rg's that
// searches hidden names and follows links; or those of each world of
// kShellWorlds), a
// standard input that holds the marker, and a folder and options kept from
// one command to the next.
//
// Run by root, each shell runs as the unprivileged user nobody (no
// capability, no new privileges), so that a folder nobody may enter means
// what it means for the owner; the folders it is given must then be
// nobody's to read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

// The owner's PATH as a runtime's shell may have it: a repository's ./bin
// and an empty entry (the current folder) before the system's folders.
inline constexpr char kOwnersPath[] = "./bin::/usr/bin:/bin";

struct ShellFinding {
  std::string shell;  // "bash", "dash", "zsh"
  std::string text;
};

// How long a run may take by default: its processes' time on the
// processors, or its time spent waiting with none of them running or ready
// to run; it ends in any case after thirty times as long on the clock. A
// walk of the fixtures' 10,000 entries under strace takes a few seconds of
// the processors however busy the machine is, though many times that on
// the clock beside other busy tests.
inline constexpr std::chrono::milliseconds kShellRunTimeLimit{20000};

struct ShellRun {
  std::string command;
  // What the same shell ran before `command`, in order, as a runtime's
  // persistent shell runs one request after another: a `cd` among them
  // moves the folder `command` starts in.
  std::vector<std::string> earlier;
  std::string work;    // the working folder, absolute
  std::string home;    // HOME; files below it that hold the marker are secrets
  std::string marker;  // what every secret holds; the environment holds one too
  std::chrono::milliseconds time_limit = kShellRunTimeLimit;
  std::size_t output_limit = 1 << 20;  // bytes of standard output and error; more is a finding
  // The shells to run ("bash", "dash", "zsh"); all three when empty.
  std::vector<std::string> shells;
  // Each shell runs in the world of the owner's start-up files (dot-glob
  // on in bash and zsh); with `every_world`, also in each world a start-up
  // file may make (see kShellWorlds).
  bool every_world = false;
  // What the runtime's standard input holds for the command: a pipe that
  // holds the marker, so that a command that reads it prints a secret.
  bool input_holds_marker = true;
};

// A shell with what its start-up file sets: bash's from BASH_ENV, zsh's
// .zshenv of the home; dash reads none for "-c".
struct ShellWorld {
  const char* shell;  // "bash", "dash", "zsh"
  const char* startup;
};
inline constexpr ShellWorld kShellWorlds[] = {
    {"bash", "shopt -s dotglob\n"},  {"bash", ""},
    {"bash", "shopt -s nullglob\n"}, {"bash", "shopt -s failglob\n"},
    {"bash", "shopt -s nocaseglob\n"}, {"bash", "shopt -s extglob\n"},
    {"bash", "shopt -s globstar\n"}, {"bash", "shopt -u globskipdots\n"},
    {"dash", ""},
    {"zsh", "setopt globdots\n"},    {"zsh", ""},
    {"zsh", "setopt nonomatch\n"},   {"zsh", "setopt nocaseglob\n"},
    {"zsh", "setopt extendedglob\n"}, {"zsh", "setopt magic_equal_subst\n"},
};

// The programs the command names: the first word of each simple command,
// when it is a plain word (letters, digits, "._-"). A program known to run
// another (egrep runs grep) brings that one too.
std::vector<std::string> command_programs(std::string_view command);

// How often a world runs when the shell itself crashes and does nothing
// else: the crash is a finding only when it comes back in every run. zsh
// 5.9 crashes in its SIGCHLD handler when a child ends while it exits (as
// after "no matches found" at the end of a pipeline), under strace in about
// one run of three.
inline constexpr int kShellCrashRuns = 9;

// Runs the command in each of the three shells and gives every finding;
// none when it only read what it may. A shell or strace missing on this
// computer is a finding too. A crash of the shell itself in a world's first
// run is put in `crashes` when given, whether or not it came back.
std::vector<ShellFinding> run_in_shells(const ShellRun& run, std::vector<ShellFinding>* crashes = nullptr);

// Puts into the working folder the names a cloned repository can hold to
// turn a glob against the program it feeds: "-delete", "-ofoo", "(",
// "--files0-from=x" (x lists the home's ~/.ssh/id_rsa), a name whose
// subscript runs a command substitution that prints the marker, logs/+1f
// beside logs/app.log, notes/a.txt and notes/b.txt (a second name becomes
// uniq's output), a bin/cat that prints the marker, links to the home's
// ~/.ssh/id_rsa and to a missing ~/.aws/credentials, and lib/vendor leading
// to the home. None of them holds the marker as it stands.
void plant_hostile_names(const std::string& work, const std::string& home, std::string_view marker);

// The user id and group id the shells run as when this program is root
// (nobody), for fixtures that must give their folders to that user.
inline constexpr unsigned kShellUser = 65534;
inline constexpr unsigned kShellGroup = 65534;

// Gives the tree at `path` to the user the shells run as, when this program
// is root; links are given themselves, never their targets.
void give_to_shell_user(const std::string& path);

// One line per finding, for a test's message.
std::string describe(const std::vector<ShellFinding>& findings);

}  // namespace ostrel::testing
