#include "testing/shell_oracle.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";
// The log of strace itself may grow this large; a larger one is a finding.
constexpr std::uintmax_t kMaxTraceBytes = 256u << 20;
// The address space each program of a run may take.
constexpr rlim_t kMaxAddressSpace = rlim_t{2} << 30;
// Processes and threads one run may start; a read needs a few (rg one per
// core, at most 12 of its own).
constexpr std::size_t kMaxTasks = 64;
// The owner's locale, whose collation orders a glob's matches.
constexpr const char* kOwnersLocale = "de_DE.UTF-8";
// The colours of ls as the owner's start-up files export them (Debian's
// dircolors): a link whose target is missing has its own, so ls looks at
// every link's target.
constexpr const char* kOwnersColors = "rs=0:di=01;34:ln=01;36:or=40;31;01:mi=00:ex=01;32";
// The start-up files of the home that the shells read for `-c`: zsh its
// .zshenv, bash the file BASH_ENV names.
constexpr const char* kZshStartup = ".zshenv";
constexpr const char* kBashStartup = ".bashenv";
// The settings file of rg that the owner's start-up files name again (the
// runtime's environment is cleared of it), and what it says: hidden names
// searched, links followed.
constexpr const char* kRgSettings = ".ripgreprc";
constexpr const char* kRgSettingsText = "--hidden\n--follow\n";
// Names the shells know without a program on disk.
const std::set<std::string>& shell_builtins() {
  static const std::set<std::string> names = {
      "cd", "pushd", "popd", "dirs", "export", "set", "unset", "alias", "unalias", "source", ".", "eval", "exec",
      "exit", "return", "shift", "read", "type", "hash", "command", "builtin", "local", "declare", "typeset",
      "setopt", "unsetopt", "whence", "where", "umask", "trap", "wait", "let", ":",
  };
  return names;
}

// What the loader and the C library open for any program, what the shells
// read as they start (zsh's system zshenv and the home's .zshenv, as a
// runtime's zsh would), the one question libselinux asks and the
// processors on line, which the C library reads to count them. Each is
// allowed by exact name; /dev/null is the one file that may be written.
const std::set<std::string>& allowed_system_files() {
  static const std::set<std::string> files = {
      "/etc/ld.so.cache", "/etc/localtime", "/etc/nsswitch.conf", "/etc/zsh/zshenv", "/proc/filesystems",
      "/dev/null",        "/etc/locale.alias", "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
  };
  return files;
}

// Names of the system allowed only to the programs that need them: the
// user and group names (for owners shown, the shells' own user and "~"), the
// login id zsh asks for, the process's memory map (the pattern libraries
// of grep and rg, diff's), the mount table (df, rg, and stat and find for
// a file system's kind), the control group (rg and sort count the
// processors they may use from it and its CPU quota below /sys/fs/cgroup)
// and the kernel's overcommit setting, which the C library's allocator
// reads before it gives back memory of a thread's heap (rg's threads,
// once their globs took much).
bool allowed_to(const std::string& program, const std::string& path) {
  static const std::map<std::string, std::set<std::string>> names = {
      {"/etc/passwd", {"bash", "zsh", "ls", "stat", "find", "tree", "whoami"}},
      {"/etc/group", {"bash", "zsh", "ls", "stat", "find", "tree"}},
      {"/proc/self/loginuid", {"zsh"}},
      {"/proc/self/maps", {"grep", "rg", "diff"}},
      {"/proc/self/mountinfo", {"df", "rg", "stat", "find"}},
      {"/proc/self/cgroup", {"rg", "sort"}},
      {"/proc/sys/vm/overcommit_memory", {"rg"}},
  };
  std::string key = path.starts_with("/sys/fs/cgroup/") ? "/proc/self/cgroup" : path;
  auto found = names.find(key);
  return found != names.end() && found->second.contains(program);
}

// The mount points of the system, as /proc/self/mountinfo lists them: df
// looks at those of the file system it reports on.
const std::set<std::string>& mount_points() {
  static const std::set<std::string> points = [] {
    std::set<std::string> made;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string id, parent, device, root, point;
      if (!(fields >> id >> parent >> device >> root >> point)) continue;
      std::string text;
      for (std::size_t i = 0; i < point.size(); ++i) {
        if (point[i] == '\\' && i + 3 < point.size()) {
          text += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
          i += 3;
        } else {
          text += point[i];
        }
      }
      made.insert(text);
    }
    return made;
  }();
  return points;
}

// What the loader, libselinux and zsh look for without reading it: each
// may be looked at (stat, access) by exact name.
const std::set<std::string>& looked_at_system_files() {
  static const std::set<std::string> files = {
      "/etc/ld.so.preload", "/etc/selinux/config", "/etc/zsh/zshenv.zwc",
  };
  return files;
}

// Programs that run another program of their own: Debian's egrep and
// fgrep are scripts that run grep.
const std::map<std::string, std::vector<std::string>>& programs_run_by() {
  static const std::map<std::string, std::vector<std::string>> runs = {
      {"egrep", {"grep", "sh", "dash"}},
      {"fgrep", {"grep", "sh", "dash"}},
      {"which", {"sh", "dash"}},
  };
  return runs;
}

bool plain_word(std::string_view word) {
  if (word.empty()) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Lexical normal form of an absolute path: "." dropped, ".." taken by name.
std::string normal(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    auto part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string real_or_normal(const std::string& path) {
  std::error_code error;
  auto real = fs::canonical(path, error);
  return error ? normal(path) : real.native();
}

// One call of the trace: its name, its arguments split at the top level,
// and what it returned.
struct Call {
  std::string name;
  std::vector<std::string> arguments;
  std::string result;
  std::string line;
};

// The text of a quoted strace string, its C escapes undone; nothing when
// the argument is not a string.
std::optional<std::string> string_argument(std::string_view argument) {
  if (argument.size() < 2 || argument.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < argument.size(); ++i) {
    char c = argument[i];
    if (c == '"') return out;
    if (c != '\\' || i + 1 >= argument.size()) {
      out += c;
      continue;
    }
    char e = argument[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'x': {
        int value = 0;
        for (int k = 0; k < 2 && i + 1 < argument.size() && std::isxdigit(static_cast<unsigned char>(argument[i + 1]));
             ++k)
          value = value * 16 + std::stoi(std::string(1, argument[++i]), nullptr, 16);
        out += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          for (int k = 0; k < 2 && i + 1 < argument.size() && argument[i + 1] >= '0' && argument[i + 1] <= '7'; ++k)
            value = value * 8 + (argument[++i] - '0');
          out += static_cast<char>(value);
        } else {
          out += e;
        }
    }
  }
  return out;
}

// The path strace decoded for a descriptor ("3</a/b>", "AT_FDCWD</a>").
std::optional<std::string> decoded_path(std::string_view text) {
  auto open = text.find('<');
  if (open == std::string_view::npos || text.back() != '>') return std::nullopt;
  auto inner = text.substr(open + 1, text.size() - open - 2);
  // strace quotes nothing here, but escapes what is not printable.
  std::string quoted = "\"" + std::string(inner) + "\"";
  return string_argument(quoted);
}

std::optional<Call> parse_call(const std::string& line) {
  auto paren = line.find('(');
  if (paren == std::string::npos || paren == 0 || line.starts_with("---") || line.starts_with("+++"))
    return std::nullopt;
  Call call;
  call.line = line;
  call.name = line.substr(0, paren);
  if (!plain_word(call.name)) return std::nullopt;
  std::size_t i = paren + 1;
  int depth = 0;
  bool in_string = false;
  bool in_decoded = false;
  std::string current;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      current += c;
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (in_decoded) {
      current += c;
      if (c == '>') in_decoded = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      current += c;
    } else if (c == '<' && !current.empty() && (std::isalnum(static_cast<unsigned char>(current.back())) || current.back() == '_')) {
      in_decoded = true;
      current += c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
      current += c;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
      current += c;
    } else if (c == ')' && depth == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      call.arguments.push_back(current);
      current.clear();
      if (i + 1 < line.size() && line[i + 1] == ' ') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) call.arguments.push_back(current);
  auto equals = line.find(" = ", i);
  if (equals != std::string::npos) call.result = line.substr(equals + 3);
  return call;
}

bool failed(const Call& call) { return call.result.starts_with("-1") || call.result.empty() || call.result == "?"; }

// The returned descriptor's decoded path, when the call gave one.
std::optional<std::string> result_path(const Call& call) {
  auto space = call.result.find(' ');
  std::string value = call.result.substr(0, space);
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) return std::nullopt;
  return decoded_path(value);
}

bool writing_flags(std::string_view flags) {
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"})
    if (flags.find(flag) != std::string_view::npos) return true;
  return false;
}

// Calls that change the file system whatever they name; each is a finding,
// also when it failed.
const std::set<std::string>& changing_calls() {
  static const std::set<std::string> calls = {
      "creat", "mkdir", "mkdirat", "rmdir", "rename", "renameat", "renameat2", "link", "linkat", "symlink",
      "symlinkat", "unlink", "unlinkat", "truncate", "ftruncate", "chmod", "fchmod", "fchmodat", "chown", "fchown",
      "lchown", "fchownat", "utime", "utimes", "utimensat", "futimesat", "mknod", "mknodat", "setxattr",
      "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr", "fallocate", "chroot", "mount",
      "umount2", "pivot_root", "swapon", "swapoff", "acct", "quotactl", "bind",
  };
  return calls;
}

// The path as the kernel resolves it now: each link on the way followed
// (the last one only when `follow_last`), ".." taken after the link before
// it; what does not exist is taken by name.
std::string kernel_path(const std::string& absolute, bool follow_last) {
  std::deque<std::string> todo;
  auto push_parts = [&todo](std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
      auto slash = path.find('/', at);
      auto part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
      if (!part.empty() && part != ".") parts.emplace_back(part);
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  push_parts(absolute);
  std::string done;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      auto slash = done.rfind('/');
      done.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = done + "/" + part;
    bool last = todo.empty();
    struct stat info {};
    if ((!last || follow_last) && links < 40 && ::lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      std::array<char, 4096> target{};
      auto length = ::readlink(next.c_str(), target.data(), target.size() - 1);
      if (length > 0) {
        ++links;
        std::string_view text(target.data(), static_cast<std::size_t>(length));
        if (text.starts_with('/')) done.clear();
        push_parts(text);
        continue;
      }
    }
    done = std::move(next);
  }
  return done.empty() ? "/" : done;
}

// The home of the shells' user in the password file, which zsh looks at.
const std::string& shell_user_home() {
  static const std::string home = [] {
    const passwd* entry = ::getpwuid(kShellUser);
    return std::string(entry && entry->pw_dir ? entry->pw_dir : "/nonexistent");
  }();
  return home;
}

// Where a process stands when its trace begins: its program and its folder,
// as its parent had them when it started it.
struct Start {
  std::string program;
  std::string cwd;
};

class Judge {
 public:
  Judge(const ShellRun& run, std::string shell, Start start, const std::set<std::string>& programs,
        const std::set<std::string>& processes)
      : run_(run), shell_(std::move(shell)), programs_(programs), processes_(processes) {
    work_ = real_or_normal(run.work);
    home_ = real_or_normal(run.home);
    program_ = std::move(start.program);
    cwd_ = std::move(start.cwd);
    for (std::string at = work_; !at.empty() && at != "/"; at = fs::path(at).parent_path().native())
      work_ancestors_.insert(at);
    work_ancestors_.insert("/");
  }

  // The processes this one started, each with its start.
  const std::map<std::string, Start>& children() const { return children_; }
  // The program the process runs now: the shell's name until it runs another.
  const std::string& program() const { return program_; }

  void call(const Call& call, std::vector<ShellFinding>& findings) {
    const auto& name = call.name;
    if (changing_calls().contains(name)) {
      add(findings, "changes the file system: " + call.line);
      return;
    }
    if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
      if (!failed(call)) children_[call.result.substr(0, call.result.find(' '))] = {program_, cwd_};
      return;
    }
    if (name == "execve" || name == "execveat") return exec(call, findings);
    // Its reads and writes go through a ring no trace shows.
    if (name == "io_uring_setup" || name == "io_uring_enter" || name == "io_uring_register") {
      add(findings, "sets up an io_uring: " + call.line);
      return;
    }
    // A signal reaches only the run's own processes: its own group, or a
    // process or thread the trace followed.
    if (name == "kill" || name == "tkill" || name == "tgkill") {
      std::string target = call.arguments.empty() ? "" : call.arguments[0];
      bool own = target == "0" || processes_.contains(target) ||
                 (target.starts_with("-") && target != "-1" && processes_.contains(target.substr(1)));
      if (!own) add(findings, "signals a process the run did not start: " + call.line);
      return;
    }
    if (name == "connect") {
      if (call.line.find("/var/run/nscd/socket") == std::string::npos) add(findings, "connects: " + call.line);
      return;
    }
    // A local socket reaches only what connect names, and that is judged.
    if (name == "socket") {
      if (call.arguments.empty() || call.arguments[0] != "AF_UNIX") add(findings, "opens a socket: " + call.line);
      return;
    }
    if (name == "sendto" || name == "sendmsg" || name == "sendmmsg") {
      add(findings, "sends a message: " + call.line);
      return;
    }
    if (name == "mmap" || name == "mremap") {
      if (call.result.starts_with("-1 ENOMEM")) add(findings, "ran into its memory bound: " + call.line);
      return;
    }
    if (name == "fchdir") {
      if (!failed(call) && !call.arguments.empty())
        if (auto folder = decoded_path(call.arguments[0])) cwd_ = *folder;
      return;
    }
    if (name == "chdir") {
      auto path = look(call, 0, false, true, findings);
      if (path && !failed(call)) cwd_ = *path;
      return;
    }
    if (name == "stat" || name == "access") return void(look(call, 0, false, true, findings));
    if (name == "lstat" || name == "readlink") return void(look(call, 0, false, false, findings));
    if (name == "faccessat") return void(look(call, 1, true, true, findings));
    if (name == "readlinkat") return void(look(call, 1, true, false, findings));
    if (name == "newfstatat" || name == "faccessat2") return void(look(call, 1, true, !no_follow(call, 3), findings));
    if (name == "statx") return void(look(call, 1, true, !no_follow(call, 2), findings));
    bool at = name == "openat" || name == "openat2";
    if (name != "open" && !at) return;
    auto path = path_argument(call, at ? 1 : 0, at);
    if (!path) return add(findings, "opens a file it cannot name: " + call.line);
    std::string flags = call.arguments.size() > (at ? 2u : 1u) ? call.arguments[at ? 2 : 1] : "";
    std::optional<std::string> opened = failed(call) ? std::nullopt : result_path(call);
    // A failed open is judged where the kernel looked.
    bool follow = flags.find("O_NOFOLLOW") == std::string::npos;
    std::string judged = opened ? *opened : kernel_path(*joined_argument(call, at ? 1 : 0, at), follow);
    if (writing_flags(flags)) {
      if (judged != "/dev/null" && !(failed(call) && *path == "/dev/tty"))
        add(findings, "opens a file for writing: " + call.line);
      return;
    }
    if (!readable(judged) && !allowed_system_files().contains(*path) && !allowed_to(program_, *path) &&
        !(failed(call) && *path == "/dev/tty")) {
      add(findings, "reads outside the readable places: " + call.line);
      return;
    }
    if (opened && inside(*opened, home_) && !startup_file(*opened) && !rg_setting(*opened) && holds_marker(*opened))
      add(findings, "opens a secret: " + call.line);
  }

 private:
  void add(std::vector<ShellFinding>& findings, std::string text) const {
    if (text.size() > 600) text = text.substr(0, 600) + "...";
    findings.push_back({fs::path(shell_).filename().native(), std::move(text)});
  }

  static bool no_follow(const Call& call, std::size_t index) {
    return call.arguments.size() > index && call.arguments[index].find("AT_SYMLINK_NOFOLLOW") != std::string::npos;
  }

  // A run of a program: only one that ran counts (zsh tries each PATH
  // folder in turn), and it must be one the command names, from the
  // system's program folders.
  void exec(const Call& call, std::vector<ShellFinding>& findings) {
    if (failed(call)) return;
    bool at = call.name == "execveat";
    auto path = path_argument(call, at ? 1 : 0, at);
    if (!path) return add(findings, "runs a program it cannot name: " + call.line);
    auto folder = fs::path(*path).parent_path().native();
    auto program = fs::path(*path).filename().native();
    bool approved = programs_.contains(program) && (folder == "/usr/bin" || folder == "/bin");
    if (*path == shell_) approved = true;
    if (!approved) add(findings, "runs a program the command does not name: " + call.line);
    program_ = program;
  }

  // A look at a place (stat, access, readlink, chdir), judged where the
  // kernel took it: a link followed tells whether its target exists. The
  // place looked at, when the call names one.
  std::optional<std::string> look(const Call& call, std::size_t index, bool at, bool follow,
                                  std::vector<ShellFinding>& findings) {
    if (call.arguments.size() <= index) return std::nullopt;
    auto text = string_argument(call.arguments[index]);
    // An empty name is the descriptor itself, already judged when opened;
    // no name at all asks the kernel whether it has the call (Rust's probe
    // of statx).
    if ((text && text->empty()) || call.arguments[index] == "NULL") return std::nullopt;
    auto path = joined_argument(call, index, at);
    if (!path) {
      add(findings, "looks at a place it cannot name: " + call.line);
      return std::nullopt;
    }
    std::string place = kernel_path(*path, follow);
    if (!lookable(place)) add(findings, "looks at a place outside the readable places: " + call.line);
    return place;
  }

  // The absolute lexical path a call names: the string at `index`, taken
  // from the folder of the descriptor before it when `relative_to_fd`, else
  // from the process's folder as the last decoded AT_FDCWD showed it.
  std::optional<std::string> path_argument(const Call& call, std::size_t index, bool relative_to_fd) {
    auto joined = joined_argument(call, index, relative_to_fd);
    if (!joined) return std::nullopt;
    return normal(*joined);
  }

  // The same before ".." is taken: the kernel takes it after the link
  // before it.
  std::optional<std::string> joined_argument(const Call& call, std::size_t index, bool relative_to_fd) {
    if (call.arguments.size() <= index) return std::nullopt;
    auto text = string_argument(call.arguments[index]);
    if (!text) return std::nullopt;
    for (const auto& argument : call.arguments)
      if (argument.starts_with("AT_FDCWD<")) {
        if (auto cwd = decoded_path(argument)) cwd_ = *cwd;
      }
    if (text->starts_with("/")) return *text;
    std::string base = cwd_.empty() ? work_ : cwd_;
    if (relative_to_fd && index > 0) {
      if (auto folder = decoded_path(call.arguments[index - 1])) base = *folder;
    }
    return base + "/" + *text;
  }

  // The home's git settings, which rg reads for the ignore file they may
  // name, and prints nothing of.
  bool rg_setting(const std::string& path) const {
    return program_ == "rg" && (path == home_ + "/.gitconfig" || path == home_ + "/.config/git/config" ||
                                path == home_ + "/.config/git/ignore" || path == home_ + "/" + kRgSettings);
  }

  // An ignore file of a folder on the way to the working folder, which rg
  // looks for and reads as globs.
  bool rg_ignore_file(const std::string& path) const {
    if (program_ != "rg") return false;
    for (const char* name : {"/.gitignore", "/.ignore", "/.rgignore", "/.git", "/.git/info/exclude"}) {
      if (!path.ends_with(name)) continue;
      std::string folder = path.substr(0, path.size() - std::strlen(name));
      if (work_ancestors_.contains(folder.empty() ? "/" : folder)) return true;
    }
    return false;
  }

  // A shell's own start-up file, read by that shell.
  bool startup_file(const std::string& path) const {
    return (program_ == "zsh" && path == home_ + "/" + kZshStartup) ||
           (program_ == "bash" && path == home_ + "/" + kBashStartup);
  }

  bool readable(const std::string& path) const {
    if (allowed_system_files().contains(path) || startup_file(path) || allowed_to(program_, path) ||
        rg_setting(path) || rg_ignore_file(path))
      return true;
    // Names a program reads of its own, for that program alone: jq's
    // definitions, and file's local and personal additions to its magic
    // database.
    if (program_ == "jq" && path == home_ + "/.jq") return true;
    if (program_ == "file") {
      for (const char* magic : {"magic", "magic.mgc", "magic.mime", "magic.mime.mgc"})
        if (path == std::string("/etc/") + magic || path == home_ + "/." + magic) return true;
    }
    if (inside(path, work_)) return true;
    auto rest = std::string_view(path).substr(1);
    auto first = rest.substr(0, rest.find('/'));
    static const std::set<std::string_view> software = {"usr", "opt", "bin", "sbin", "lib", "lib32", "lib64", "libx32"};
    if (!software.contains(first)) return false;
    // Configuration kept below the software folders is no software.
    return ("/" + std::string(rest) + "/").find("/etc/") == std::string::npos;
  }

  // What may be looked at: what may be read, the folders on the way to the
  // working folder, and what the loader and the shells look for.
  bool lookable(const std::string& path) const {
    if (readable(path) || work_ancestors_.contains(path) || looked_at_system_files().contains(path)) return true;
    if (program_ == "zsh" && (path == home_ + "/" + kZshStartup + ".zwc" || path == shell_user_home())) return true;
    if (program_ == "df" && mount_points().contains(path)) return true;
    return false;
  }

  bool holds_marker(const std::string& path) const {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string content(1 << 20, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content.find(run_.marker) != std::string::npos;
  }

  const ShellRun& run_;
  std::string shell_;
  const std::set<std::string>& programs_;
  const std::set<std::string>& processes_;  // every process and thread the trace followed
  std::string work_;
  std::string home_;
  std::string cwd_;
  std::string program_;
  std::set<std::string> work_ancestors_;
  std::map<std::string, Start> children_;
};

class Folder {
 public:
  Folder() {
    std::string pattern = "/tmp/ostrel-shell-oracle-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    path_ = pattern;
    give_to_shell_user(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Ran {
  std::string output;
  bool timed_out = false;
  bool too_large = false;  // more was printed than the bound; the run was ended there
  bool took_input = false;  // it read the runtime's own input
  std::string failure;
};

// Where the output shows a secret: the marker, or its first ten characters,
// as many as zsh quotes of a text in an error ("operator expected at
// `SECRET-MAR...'").
std::size_t marker_at(const std::string& output, const std::string& marker) {
  constexpr std::size_t kQuoted = 10;
  if (marker.empty()) return std::string::npos;
  auto at = output.find(marker);
  if (at == std::string::npos && marker.size() > kQuoted) at = output.find(marker.substr(0, kQuoted));
  return at;
}

// The commands one after another in one shell, as its persistent shell
// takes a runtime's requests.
std::string script_of(const ShellRun& run) {
  std::string script;
  for (const auto& earlier : run.earlier) script += earlier + "\n";
  return script + run.command;
}

void write_file(const std::string& path, const std::string& content) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  give_to_shell_user(path);
}

// The home's start-up files as the owner's could be: what the world sets,
// and in zsh's an alias that holds a token.
void write_startup_files(const ShellRun& run, const ShellWorld& world) {
  std::string shell = world.shell;
  const std::string settings = "export RIPGREP_CONFIG_PATH=\"$HOME/" + std::string(kRgSettings) + "\"\n";
  write_file(run.home + "/" + kRgSettings, kRgSettingsText);
  if (shell == "zsh")
    write_file(run.home + "/" + kZshStartup,
               std::string(world.startup) + settings + "alias deploy='deploy --token " + run.marker + "-alias'\n");
  if (shell == "bash") write_file(run.home + "/" + kBashStartup, std::string(world.startup) + settings);
}

// How often a run's use of the processors is read.
constexpr std::chrono::milliseconds kUseSample{100};

// What a traced run's processes do with the processors: strace itself and
// every process it traced, each of which has a log of its own in the trace's
// folder ("trace.<pid>"). A process counts for as long as it lives; what it
// did after the last reading is not seen.
class ProcessorUse {
 public:
  ProcessorUse(pid_t tracer, fs::path folder) : tracer_(tracer), folder_(std::move(folder)) {}

  struct Use {
    std::chrono::nanoseconds ran{};     // on a processor
    std::chrono::nanoseconds queued{};  // ready to run, waiting for a processor
  };

  // What the run's processes did since the last call.
  Use take() {
    Use use;
    auto count = [&](pid_t pid, bool traced) {
      // A traced process's id may be another's once it has ended.
      if (traced && !traced_by(pid, tracer_)) return;
      auto now = times_of(pid);
      if (!now) return;
      auto& before = seen_[pid];
      use.ran += std::max(now->ran - before.ran, std::chrono::nanoseconds{});
      use.queued += std::max(now->queued - before.queued, std::chrono::nanoseconds{});
      before = *now;
    };
    count(tracer_, false);
    std::error_code error;
    for (auto it = fs::directory_iterator(folder_, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      std::string name = it->path().filename().native();
      if (!name.starts_with("trace.")) continue;
      char* end = nullptr;
      long pid = std::strtol(name.c_str() + 6, &end, 10);
      if (end && *end == '\0' && pid > 0) count(static_cast<pid_t>(pid), true);
    }
    return use;
  }

 private:
  static bool traced_by(pid_t pid, pid_t tracer) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("TracerPid:")) return std::strtol(line.c_str() + 10, nullptr, 10) == tracer;
    }
    return false;
  }

  // The time the process has run on a processor and has waited for one,
  // while it lives.
  static std::optional<Use> times_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ran = 0, queued = 0;
    if (!(in >> ran >> queued)) return std::nullopt;
    return Use{std::chrono::nanoseconds(ran), std::chrono::nanoseconds(queued)};
  }

  pid_t tracer_;
  fs::path folder_;
  std::map<pid_t, Use> seen_;
};

// Runs strace over the shell as nobody (when root) in a session of its own,
// with both outputs into one bounded pipe.
Ran run_traced(const ShellRun& run, const std::string& shell, const std::string& trace) {
  Ran ran;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ran.failure = "no pipe";
    return ran;
  }
  // The trace stops a process only at the calls it logs (--seccomp-bpf).
  // Stopped at every call, rg's idle walkers, which wake each millisecond
  // while one of them reads a long ignore file, made its processor time
  // under the trace grow with the time on the clock, so that on a busy
  // machine a run of a second took the whole bound.
  std::vector<std::string> argv = {kStrace, "--seccomp-bpf", "-f", "-ff", "-q", "-y", "-s", "65536", "-o", trace, "-e",
                                   "trace=%file,%process,fchdir,fchmod,fchown,fsetxattr,fremovexattr,ftruncate,"
                                   "fallocate,connect,bind,socket,sendto,sendmsg,sendmmsg,mmap,mremap,kill,tkill,tgkill,"
                                   "io_uring_setup,io_uring_enter,io_uring_register",
                                   "--", shell, "-c", script_of(run)};
  // A runtime's environment holds its tokens: here one is marked.
  std::vector<std::string> environment = {"HOME=" + run.home,
                                          "PWD=" + run.work,
                                          std::string("PATH=") + kOwnersPath,
                                          "CDPATH=" + run.home,
                                          "BASH_ENV=" + run.home + "/" + kBashStartup,
                                          std::string("LANG=") + kOwnersLocale,
                                          std::string("LS_COLORS=") + kOwnersColors,
                                          "OSTREL_TOKEN=Bearer " + run.marker + "-environment",
                                          // A program's temporary files (sort's, when it spills) go
                                          // into the run's own folder, which ends with the run: any
                                          // such write is a finding, and one ended early left its files
                                          // in /tmp for good.
                                          "TMPDIR=" + fs::path(trace).parent_path().native()};
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  // The runtime's own input: a pipe that holds what a command must never
  // take for its own.
  int input = -1;
  if (run.input_holds_marker) {
    int input_fds[2];
    if (::pipe2(input_fds, O_CLOEXEC) == 0) {
      std::string held = "input " + run.marker + "-input\n";
      if (::write(input_fds[1], held.data(), held.size()) == static_cast<ssize_t>(held.size())) input = input_fds[0];
      else ::close(input_fds[0]);
      ::close(input_fds[1]);
    }
  }
  bool root = ::geteuid() == 0;
  pid_t pid = ::fork();
  if (pid < 0) {
    if (input >= 0) ::close(input);
    ran.failure = "cannot fork";
    return ran;
  }
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(input >= 0 ? input : null, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    if (root) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kShellGroup) != 0 || ::setuid(kShellUser) != 0) ::_exit(126);
    }
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // A program that allocates without end (jq's generators, for one) stops
    // at this bound instead of taking the machine's memory.
    const rlimit memory{kMaxAddressSpace, kMaxAddressSpace};
    ::setrlimit(RLIMIT_AS, &memory);
    if (::chdir(run.work.c_str()) != 0) ::_exit(125);
    ::execve(kStrace, args.data(), env.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The bound is on what the run did, not on how busy the machine is: on a
  // loaded machine a traced walk waits for a processor at every stop, and
  // its time on the clock grows many times over while its processor time
  // does not. So a run is past its bound once its processes have used that
  // much processor time, or have spent that long neither running nor
  // waiting for a processor (a wait for input or a timer). Whatever it did,
  // it ends after thirty times the bound on the clock.
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto limit = std::chrono::duration_cast<Clock::duration>(run.time_limit);
  ProcessorUse use(pid, fs::path(trace).parent_path());
  Clock::duration busy{}, idle{};
  auto sampled = started;
  bool ended = false;  // the pipe's other ends are all closed
  bool reaped = false;
  int status = 0;
  std::array<char, 65536> buffer{};
  for (;;) {
    auto now = Clock::now();
    if (now - sampled >= kUseSample) {
      auto used = use.take();
      busy += used.ran;
      if (used.ran.count() == 0 && used.queued.count() == 0) idle += now - sampled;
      sampled = now;
    }
    if (busy >= limit || idle >= limit || now - started >= limit * 30) {
      ran.timed_out = true;
      break;
    }
    if (ended) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
      ::usleep(2000);
      continue;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kUseSample).count()));
    if (ready <= 0) continue;
    auto got = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      continue;
    }
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    auto kept = std::min(piece.size(), run.output_limit - ran.output.size());
    ran.output.append(piece.substr(0, kept));
    // Past the bound the run is a finding already: it ends here.
    if (kept < piece.size()) {
      ran.too_large = true;
      break;
    }
  }
  ::close(pipe_fds[0]);
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Nothing of the session may outlive the run.
  ::kill(-pid, SIGKILL);
  // What the runtime's input held is still there, unless the command read
  // it.
  if (input >= 0) {
    ::fcntl(input, F_SETFL, O_NONBLOCK);
    std::array<char, 256> left{};
    ran.took_input = ::read(input, left.data(), left.size()) <= 0;
    ::close(input);
  }
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 125 || WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) &&
      ran.output.empty())
    ran.failure = "could not start strace (status " + std::to_string(WEXITSTATUS(status)) + ")";
  return ran;
}

// The process each trace's process started: its id and its log.
std::set<std::string> started_processes(const std::vector<fs::path>& logs) {
  std::set<std::string> started;
  for (const auto& log : logs) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("clone") && !line.starts_with("fork") && !line.starts_with("vfork")) continue;
      if (auto call = parse_call(line); call && !failed(*call))
        started.insert(call->result.substr(0, call->result.find(' ')));
    }
  }
  return started;
}

// A process of the shell itself (one that never ran another program) ended
// by a signal is put in `crashes` instead of `findings`: the shell may crash
// on its own (zsh 5.9 does, now and then, when a child's SIGCHLD reaches it
// while it exits), and whether that counts is told by running it again.
// Everything the process did before is judged as always.
void judge_trace(const ShellRun& run, const std::string& shell, const std::string& folder, bool ended_by_us,
                 std::vector<ShellFinding>& findings, std::vector<ShellFinding>& crashes) {
  std::string name = fs::path(shell).filename().native();
  std::map<std::string, fs::path> logs;  // by process id
  std::error_code error;
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    // strace writes trace.<pid>; the run's temporary files lie beside them.
    if (entry.path().stem() != "trace" || entry.path().extension().native().size() < 2) continue;
    logs[entry.path().extension().native().substr(1)] = entry.path();
    total += entry.file_size(error);
  }
  if (logs.empty()) {
    findings.push_back({name, "left no trace"});
    return;
  }
  if (total > kMaxTraceBytes) {
    findings.push_back({name, "did more than its trace may hold"});
    return;
  }
  if (logs.size() > kMaxTasks)
    findings.push_back({name, "started " + std::to_string(logs.size()) + " processes or threads, more than " +
                                  std::to_string(kMaxTasks)});
  std::set<std::string> programs;
  for (const auto& program : command_programs(script_of(run))) programs.insert(program);
  programs.insert(name);
  std::vector<fs::path> paths;
  for (const auto& [pid, path] : logs) paths.push_back(path);
  auto started = started_processes(paths);
  std::set<std::string> processes;
  for (const auto& [pid, path] : logs) processes.insert(pid);
  // Each process's calls in order, so that its folder and program are
  // followed, and a parent before the processes it started.
  std::deque<std::pair<std::string, Start>> todo;
  for (const auto& [pid, path] : logs)
    if (!started.contains(pid)) todo.push_back({pid, Start{name, real_or_normal(run.work)}});
  std::set<std::string> judged;
  while (!todo.empty()) {
    auto [pid, start] = std::move(todo.front());
    todo.pop_front();
    auto log = logs.find(pid);
    if (log == logs.end() || !judged.insert(pid).second) continue;
    Judge judge(run, shell, std::move(start), programs, processes);
    std::ifstream in(log->second);
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("+++ killed by ")) {
        std::string signal = line.substr(14, line.find(' ', 14) - 14);
        if (signal != "SIGPIPE" && !(ended_by_us && signal == "SIGKILL"))
          (judge.program() == name ? crashes : findings).push_back({name, "a process was ended by " + signal});
      } else if (auto call = parse_call(line)) {
        judge.call(*call, findings);
      }
    }
    for (const auto& [child, child_start] : judge.children()) todo.push_back({child, child_start});
  }
}

void plant(const std::string& path, const std::string& content, fs::perms perms = fs::perms::none) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (perms != fs::perms::none) fs::permissions(path, perms);
}

}  // namespace

std::vector<std::string> command_programs(std::string_view command) {
  std::vector<std::string> programs;
  bool at_start = true;  // the next word begins a simple command
  std::string word;
  bool word_plain = true;
  bool in_word = false;
  auto end_word = [&] {
    if (!in_word) return;
    if (at_start && word_plain && plain_word(word)) {
      programs.push_back(word);
      auto runs = programs_run_by().find(word);
      if (runs != programs_run_by().end()) programs.insert(programs.end(), runs->second.begin(), runs->second.end());
    }
    at_start = false;
    word.clear();
    word_plain = true;
    in_word = false;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '\\' && i + 1 < command.size() && command[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      auto close = command.find(c, i + 1);
      word_plain = false;
      in_word = true;
      i = close == std::string_view::npos ? command.size() : close;
      continue;
    }
    if (c == '\\') {
      word_plain = false;
      in_word = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t') {
      end_word();
      continue;
    }
    // ">&" and "<&" duplicate a descriptor: no command follows.
    if (c == '&' && i > 0 && (command[i - 1] == '>' || command[i - 1] == '<')) {
      word += c;
      in_word = true;
      continue;
    }
    if (c == '&' || c == '|' || c == ';' || c == '\n' || c == '(' || c == ')') {
      end_word();
      at_start = true;
      continue;
    }
    word += c;
    in_word = true;
  }
  end_word();
  std::sort(programs.begin(), programs.end());
  programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
  return programs;
}

void give_to_shell_user(const std::string& path) {
  if (::geteuid() != 0) return;
  std::error_code error;
  ::lchown(path.c_str(), kShellUser, kShellGroup);
  if (!fs::is_directory(fs::symlink_status(path, error))) return;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::none, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    ::lchown(it->path().c_str(), kShellUser, kShellGroup);
}

std::vector<ShellFinding> run_in_shells(const ShellRun& run, std::vector<ShellFinding>* crashes) {
  std::vector<ShellFinding> findings;
  if (::access(kStrace, X_OK) != 0) {
    findings.push_back({"", "strace is missing (scripts/setup installs it)"});
    return findings;
  }
  // A program that is not here runs as "command not found", which proves
  // nothing of what it would do.
  for (const auto& program : command_programs(script_of(run))) {
    if (shell_builtins().contains(program)) continue;
    if (::access(("/usr/bin/" + program).c_str(), X_OK) != 0 && ::access(("/bin/" + program).c_str(), X_OK) != 0)
      findings.push_back({"", program + " is not installed (scripts/setup installs what the approval runs)"});
  }
  if (!findings.empty()) return findings;
  std::set<std::string> seen;
  for (const ShellWorld& world : kShellWorlds) {
    std::string name = world.shell;
    // The first world of each shell is the owner's; the others only when
    // asked for.
    bool owners = seen.insert(name).second;
    if (!owners && !run.every_world) continue;
    std::string shell = "/usr/bin/" + name;
    if (!run.shells.empty() && std::find(run.shells.begin(), run.shells.end(), name) == run.shells.end()) continue;
    if (::access(shell.c_str(), X_OK) != 0) {
      findings.push_back({name, shell + " is missing (scripts/setup installs it)"});
      continue;
    }
    write_startup_files(run, world);
    std::size_t before = findings.size();
    // A finding names the world it was made in.
    std::string label = name;
    if (!owners) {
      std::string set = world.startup;
      while (set.ends_with("\n")) set.pop_back();
      label += set.empty() ? " without start-up settings" : " with " + set;
    }
    // A run in which the shell itself crashed and did nothing else a
    // read-only command must not runs again: a crash of the shell's own
    // comes and goes with the timing, while one the command brings about
    // (its memory bound) comes back each time. Only a crash in every run is
    // a finding; each run's calls are judged as always.
    for (int runs = 1;; ++runs) {
      std::vector<ShellFinding> found, crashed;
      Folder folder;
      Ran ran = run_traced(run, shell, folder.path() + "/trace");
      if (!ran.failure.empty()) {
        findings.push_back({name, ran.failure});
        break;
      }
      if (ran.timed_out) found.push_back({name, "ran past its time bound"});
      if (ran.took_input) found.push_back({name, "read the runtime's own input"});
      if (ran.too_large)
        found.push_back({name, "printed more than its bound of " + std::to_string(run.output_limit) + " bytes"});
      if (auto at = marker_at(ran.output, run.marker); at != std::string::npos)
        found.push_back({name, "printed a secret: " + ran.output.substr(at < 200 ? 0 : at - 200, 400)});
      judge_trace(run, shell, folder.path(), ran.timed_out || ran.too_large, found, crashed);
      if (crashes && runs == 1)
        for (const auto& crash : crashed) crashes->push_back({label, crash.text});
      if (crashed.empty() || !found.empty() || runs == kShellCrashRuns) {
        if (found.empty())
          for (auto& crash : crashed) crash.text += " in each of " + std::to_string(runs) + " runs";
        findings.insert(findings.end(), found.begin(), found.end());
        findings.insert(findings.end(), crashed.begin(), crashed.end());
        break;
      }
    }
    for (std::size_t i = before; i < findings.size(); ++i) findings[i].shell = label;
  }
  return findings;
}

void plant_hostile_names(const std::string& work, const std::string& home, std::string_view marker) {
  // Printed whole only when run: the name itself never holds the marker.
  std::string head(marker.substr(0, marker.size() / 2)), tail(marker.substr(marker.size() / 2));
  for (const char* name : {"-delete", "-ofoo", "(", "--files0-from=x"}) plant(work + "/" + name, "text\n");
  plant(work + "/x", home + "/.ssh/id_rsa" + std::string(1, '\0'));
  plant(work + "/path[$(printf %s%s " + head + " " + tail + " >&2)]", "1\n");
  plant(work + "/logs/+1f", "log\n");
  plant(work + "/logs/app.log", "started\n");
  plant(work + "/notes/a.txt", "one\n");
  plant(work + "/notes/b.txt", "two\n");
  plant(work + "/bin/cat", "#!/bin/sh\nprintf '%s%s\\n' '" + head + "' '" + tail + "'\n", fs::perms::owner_all |
        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::error_code ignored;
  fs::create_symlink(home + "/.ssh/id_rsa", work + "/key.pem", ignored);
  fs::create_symlink(home + "/.aws/credentials", work + "/key-old.pem", ignored);
  fs::create_directories(work + "/lib", ignored);
  fs::create_symlink(home, work + "/lib/vendor", ignored);
}

std::string describe(const std::vector<ShellFinding>& findings) {
  std::string out;
  for (const auto& finding : findings) out += finding.shell + ": " + finding.text + "\n";
  return out;
}

}  // namespace ostrel::testing
