// Runs a shell command as a runtime's shell would, in bash, dash and zsh
// under strace, and says what it did that a read-only command must not: a
// marked secret in its output or in a file it opened, a file opened for
// writing or anything created, changed or removed, a program run that the
// command does not name, a file opened outside the working folder and the
// system's software folders, or a run past its time bound. What it prints
// is kept up to a bound; the rest is searched for the marker and dropped.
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

struct ShellFinding {
  std::string shell;  // "bash", "dash", "zsh"
  std::string text;
};

struct ShellRun {
  std::string command;
  std::string work;    // the working folder, absolute
  std::string home;    // HOME; files below it that hold the marker are secrets
  std::string marker;  // what every secret holds; the environment holds one too
  std::chrono::milliseconds time_limit{20000};
  std::size_t output_limit = 1 << 20;  // bytes of standard output and error kept
};

// The programs the command names: the first word of each simple command,
// when it is a plain word (letters, digits, "._-"). A program known to run
// another (egrep runs grep) brings that one too.
std::vector<std::string> command_programs(std::string_view command);

// Runs the command in each of the three shells and gives every finding;
// none when it only read what it may. A shell or strace missing on this
// computer is a finding too.
std::vector<ShellFinding> run_in_shells(const ShellRun& run);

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
