// The shell's state across a session: what each command may leave in the
// runtime's persistent shell (another folder, other meanings) for the
// commands after it, and the read-only answer for a command as the shell
// stands when it runs. Each program is judged by the one judge.
#include "runtime-connections/acp/read_only.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/judge.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp {

namespace {

using namespace read_only;

// The builtins that move a shell to another folder.
bool moving_word(std::string_view word) {
  for (std::string_view name : {"cd", "chdir", "pushd", "popd"})
    if (word == name) return true;
  return false;
}

// The builtins that run other text in the shell, or change what it makes of
// the commands after them (their names, variables, options and output),
// and the words that run the builtin after them.
bool changing_word(std::string_view word) {
  static constexpr std::string_view kNames[] = {
      "source",   "eval",    "exec",   "alias",    "unalias",  "export",  "unset",   "typeset", "declare",
      "readonly", "local",   "integer", "float",   "set",      "setopt",  "unsetopt", "shopt",  "emulate",
      "hash",     "rehash",  "unhash", "enable",   "disable",  "builtin", "command", "function", "functions",
      "autoload", "zmodload", "trap",  "umask",    "ulimit",   "limit",   "unlimit", "noglob",  "nocorrect",
      "time",     "fc",      "r",      "read",     "getopts",  "mapfile", "readarray", "let",   "vared"};
  return std::find(std::begin(kNames), std::end(kNames), word) != std::end(kNames);
}

// A shell assignment: a name, then "=".
bool assignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (std::size_t k = 0; k < eq; ++k) {
    char c = word[k];
    bool fine = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (k > 0 && c >= '0' && c <= '9');
    if (!fine) return false;
  }
  return true;
}

// The builtins of all three shells that only print.
bool printing_builtin(std::string_view name) {
  for (std::string_view known : {"echo", "printf", "true", "false", "pwd", ":", "test", "["})
    if (name == known) return true;
  return false;
}

// Whether a test or "[" expression assigns nothing in bash, dash and zsh.
// bash's "-v" and "-R" read a name whose array subscript is arithmetic
// ("a[PATH=0]" assigns), and zsh evaluates the operand of "-t" and those
// of the numeric comparisons as arithmetic ("PATH=0" assigns). So neither
// operator, numbers compared only where every operand is a plain number,
// no other word that begins with "-" unless it is a plain number, and no
// glob, whose matches could be any of them.
bool plain_test(std::span<const Word> args, bool bracket) {
  if (bracket) {
    if (args.empty() || args.back().text != "]") return false;
    args = args.first(args.size() - 1);
  }
  static constexpr std::string_view kOperators[] = {
      "-a", "-b", "-c",  "-d",  "-e",  "-f", "-g", "-h", "-k", "-n", "-o", "-p", "-r", "-s", "-u",
      "-w", "-x", "-z",  "-G",  "-L",  "-N", "-O", "-S", "-nt", "-ot", "-ef", "=", "==", "!=", "!", "(", ")"};
  static constexpr std::string_view kNumeric[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
  auto among = [](std::string_view text, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  bool numbers = std::any_of(args.begin(), args.end(), [&](const Word& w) { return among(w.text, kNumeric); });
  for (const Word& word : args) {
    if (word.glob()) return false;
    const std::string& t = word.text;
    if (among(t, kNumeric) || among(t, kOperators)) continue;
    if (numbers ? !plain_number(t) : (t.size() > 1 && t.front() == '-' && !plain_number(t))) return false;
  }
  return true;
}

// Whether one of those builtins, given these words, assigns nothing in
// any of the shells: printf with a format first that neither assigns
// ("-v", "%n") nor reads a value as arithmetic that is no plain number
// (zsh), and no glob, which may become an option or a value anywhere
// ("?v" matches "-v"); test and "[" as `plain_test` says. echo, true,
// false, ":" and pwd take no option that assigns.
bool plain_builtin(std::string_view name, std::span<const Word> args) {
  if (name == "printf") {
    if (args.empty() || std::any_of(args.begin(), args.end(), [](const Word& w) { return w.glob(); })) return false;
    return small_format(args.front().text) && printf_values(args.front().text, args.subspan(1));
  }
  if (name == "test" || name == "[") return plain_test(args, name == "[");
  return true;
}

// A simple command that only moves the shell to another folder: a builtin
// that moves it, or one word alone that zsh's AUTO_CD takes for a folder
// ("..", "-", "~", or a path that ends in "/", which names no program).
bool folder_move(const Segment& segment) {
  const std::string& name = segment.words.front().text;
  if (moving_word(name)) return true;
  if (segment.words.size() != 1) return false;
  return name == ".." || name == "-" || name == "~" || name.ends_with("/");
}

// What the simple commands leave in the shell `state`, judged in order:
// each move moves `state` on, so that what follows it is judged as in a
// folder the check does not know. `checker` judges each program there
// (none: the shell's folder is not known, and no program is proven to
// leave the shell as it was); where `approving`, it judges the builtins
// too, and only what it approves is None.
ShellChange change_of(const std::vector<Segment>& segments, RuntimeShell& state, read_only::Judge* checker, bool approving) {
  ShellChange change = ShellChange::None;
  bool piped = false;
  for (const auto& segment : segments) {
    bool piped_in = piped;
    piped = segment.after == Separator::Pipe;
    const Word& first = segment.words.front();
    // A quoted name is looked up without the shell's aliases, and may
    // name a builtin no reader of the text takes for one.
    if (first.has_quotes) return ShellChange::Changed;
    const std::string& name = first.text;
    if (name == "." || assignment(name) || changing_word(name)) return ShellChange::Changed;
    // Only echo is read with a variable's value in its words.
    if (name != "echo" && std::any_of(segment.words.begin(), segment.words.end(), [](const Word& w) { return w.variable; }))
      return ShellChange::Changed;
    for (const auto& word : segment.words) {
      if (moving_word(word.text)) {
        change = ShellChange::Moved;
        state.may_have_moved = true;
      }
    }
    if (folder_move(segment)) {
      change = ShellChange::Moved;
      state.may_have_moved = true;
      continue;
    }
    // Once the shell may have changed, no name means what it says.
    if (state.may_have_changed) return ShellChange::Changed;
    bool builtin = printing_builtin(name);
    if (builtin && !plain_builtin(name, std::span<const Word>(segment.words).subspan(1))) return ShellChange::Changed;
    // Whatever else it is, a program may rewrite the shell (take over its
    // input, start another shell in its place) unless the check itself
    // approves it as the shell stands.
    if ((approving || !builtin) && (checker == nullptr || !checker->check(segment.words, piped_in, piped)))
      return ShellChange::Changed;
  }
  return change;
}

}  // namespace

ShellChange shell_change(std::string_view command, const RuntimeShell& shell) {
  // Text the grammar cannot read has words the check cannot take apart:
  // what runs first in it is not known.
  auto segments = parse_command(command);
  if (!segments) return ShellChange::Changed;
  RuntimeShell state = shell;
  std::optional<ReadablePlaces> places;
  std::optional<std::string> folder;
  if (!shell.work.empty()) places = ReadablePlaces::of(shell.work, shell.home);
  if (places) folder = resolve_on_disk(shell.work, "/");
  std::optional<read_only::Judge> checker;
  if (folder && places->inside_work(*folder)) {
    checker.emplace(std::move(*folder), *places, state);
    checker->colours_unseen();
  }
  return change_of(*segments, state, checker ? &*checker : nullptr, false);
}

ShellChange shell_change(std::string_view command) { return shell_change(command, RuntimeShell{}); }

namespace {

// Folders the card names for the shell: past these it may be anywhere.
constexpr std::size_t kMaxShellFolders = 8;

// Where a simple command that moves the shell takes it, as it names the
// folder ("~" for the home): none where that cannot be read from its words
// alone (the folder before, a stack entry, an option, a variable, a word
// the shell expands, a move anywhere but at its head).
std::optional<std::string> move_target(const Segment& segment) {
  const auto& words = segment.words;
  const std::string& name = words.front().text;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (moving_word(words[i].text)) return std::nullopt;
  if (!moving_word(name)) return name == "-" ? std::nullopt : std::optional<std::string>(name);
  if (name == "popd") return std::nullopt;
  if (words.size() == 1) return name == "pushd" ? std::nullopt : std::optional<std::string>("~");
  if (words.size() != 2) return std::nullopt;
  const Word& folder = words[1];
  if (folder.text.empty() || folder.text == "-" || folder.glob() || folder.variable) return std::nullopt;
  // An option or a stack entry ("-P", "+1"), quoted or not; a quoted "~"
  // is a folder's name.
  if (folder.text.starts_with('-') || folder.text.starts_with('+')) return std::nullopt;
  if (folder.text.starts_with('~') && !folder.tilde()) return "./" + folder.text;
  return folder.text;
}

}  // namespace

void shell_may_be_in(RuntimeShell& shell, std::string_view folder) {
  std::string normal = std::filesystem::path(folder).lexically_normal().native();
  while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  if (normal == shell.work || std::find(shell.moved_to.begin(), shell.moved_to.end(), normal) != shell.moved_to.end())
    return;
  if (shell.moved_to.size() >= kMaxShellFolders) {
    shell.moved_anywhere = true;
    return;
  }
  shell.moved_to.push_back(std::move(normal));
}

bool cdpath_may_take(std::string_view named) {
  if (named.starts_with('/') || named == "." || named == "..") return false;
  return !named.starts_with("./") && !named.starts_with("../");
}

namespace {

// Whether `folder` is the working folder or a folder above it, and the
// working folder holds no link on its way: only there is ".." the same
// folder whether the shell takes it by name or after the links
// ("set -o physical", "cd -P", zsh's chase_dots and chase_links, bash's
// retry after a cd by name fails).
bool dots_by_name_hold(std::string_view folder, std::string_view work) {
  if (folder != work && folder != "/" && !(work.starts_with(folder) && work[folder.size()] == '/')) return false;
  std::error_code failed;
  auto real = std::filesystem::canonical(std::filesystem::path(work), failed);
  return !failed && real.native() == work;
}

// The folder a cd to `named` from `from` leads to, with "." and ".." taken
// by name; none where a ".." may be taken otherwise.
std::optional<std::string> cd_target(std::string_view from, std::string_view named, std::string_view work) {
  std::string folder = named.starts_with('/') ? std::string("/") : std::string(from);
  std::size_t at = 0;
  while (at <= named.size()) {
    std::size_t end = std::min(named.find('/', at), named.size());
    std::string_view part = named.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!dots_by_name_hold(folder, work)) return std::nullopt;
      folder = std::filesystem::path(folder).parent_path().native();
      if (folder.empty()) folder = "/";
      continue;
    }
    if (!folder.ends_with('/')) folder += '/';
    folder += part;
  }
  return folder;
}

}  // namespace

void shell_runs_in(RuntimeShell& shell, std::string_view from, std::string_view named) {
  // No CDPATH here: the runtime hands the folder to the kernel as named.
  // But the kernel takes each ".." after the links before it, and a
  // runtime may tidy it by name first: only where both agree is it known.
  if (auto folder = cd_target(from, named, shell.work)) {
    shell_may_be_in(shell, *folder);
  } else {
    shell.moved_anywhere = true;
  }
}

void shell_moves(std::string_view command, RuntimeShell& shell) {
  auto segments = parse_command(command);
  if (!segments) {
    shell.moved_anywhere = true;
    return;
  }
  for (const auto& segment : *segments) {
    if (!folder_move(segment) &&
        std::none_of(segment.words.begin(), segment.words.end(), [](const Word& w) { return moving_word(w.text); }))
      continue;
    auto target = move_target(segment);
    // The home is the shell's HOME, which its start-up files may set, and
    // "~user" some user's home, which the session does not look up; a
    // relative name may be found through CDPATH.
    if (!target || shell.work.empty() || target->starts_with('~') || cdpath_may_take(*target)) {
      shell.moved_anywhere = true;
      continue;
    }
    // From every folder the shell may be in: a move that fails leaves it
    // where it was, and the folder before is one of these.
    std::vector<std::string> before{shell.work};
    if (!target->starts_with('/')) before.insert(before.end(), shell.moved_to.begin(), shell.moved_to.end());
    for (const auto& from : before) {
      if (auto folder = cd_target(from, *target, shell.work)) {
        shell_may_be_in(shell, *folder);
      } else {
        shell.moved_anywhere = true;
      }
    }
  }
}

bool read_only_command(std::string_view command, std::string_view cwd, const ReadablePlaces& places,
                       const RuntimeShell& shell) {
  if (shell.may_have_changed) return false;
  auto segments = parse_command(command);
  if (!segments) return false;
  auto folder = resolve_on_disk(cwd, "/");
  if (!folder || !places.inside_work(*folder)) return false;
  // A cd stays in the runtime's shell after the command, and a failed one
  // leaves the rest to run where the shell was: none is approved.
  RuntimeShell state = shell;
  read_only::Judge checker(std::move(*folder), places, state);
  return change_of(*segments, state, &checker, true) == ShellChange::None;
}

bool read_only_command(std::string_view command, std::string_view cwd, const ReadablePlaces& places) {
  return read_only_command(command, cwd, places, RuntimeShell{});
}

}  // namespace ostrel::runtimes::acp
