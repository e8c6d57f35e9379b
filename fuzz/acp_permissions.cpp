// A runtime's turn on the client's real road (`Client::turn` over a child
// that relays the runtime's lines), against a working folder on disk (made
// when the target starts) inside a home with marked secrets. The first two
// bytes pick the runtime, the client's settings and whether earlier turns
// may have moved or changed the runtime's shell; then come lines the
// runtime sends as they stand (session updates that report tool calls, and
// "session/request_permission" messages), between lines that say what the
// runtime and the owner do meanwhile:
//   #allow           the owner allows the card waiting (its first allow)
//   #reject          the owner refuses it
//   #wait            the runtime waits until every request is answered, or
//                    one waits for the owner
//   #sleep MS        the runtime waits this long (at most 300 ms)
//   #ran COMMAND     the runtime runs a command in its shell, to report later
//   #link NAME DEST  a file or folder of the working folder becomes a link
//                    to DEST ("~" the home), as a call run meanwhile would
//   #repeat N LINE   LINE sent N times (at most 5000), "%n" in it the count
//   #turn            the runtime ends the turn; the client prompts once more
//                    (one second turn at most), and what the first left
//                    (calls unfinished, a moved shell) carries into it
// A call the runtime reports and has not reported finished is its own work
// and may run before a call it is allowed: the runtime performs it between
// the answer and the allowed call (a "cd" moves its shell, "ln -s" and a
// move make the name a link; a command it reports finished ran at once).
// The client's answers come back to the runtime, which performs every call
// it is allowed as a runtime would: a command in bash, dash and zsh under
// the shell oracle, after the commands the runtime reported running and in
// the call's own folder; a read or search at each path, pattern and glob it
// names, files read whole and folders walked with links followed, from
// every folder its shell may stand in, by the kernel's reading and by
// name; a tool server's call as a read at each path its input names,
// however deep; a write at the file it names. Whatever it opens or lists outside
// the readable places (the working folder and the system's software) is a
// finding, whatever the path, unless the owner allowed it on a card that
// showed where it may lead (a card that says only that the shell may have
// moved or that earlier work runs still gets an owner's press, so what the
// call reaches is still the client's to have judged). A command the runtime
// ran and has not reported yet is judged as the client knew the shell.
// The runtime acts on an answer the moment it has it: before each line it
// writes, and while a write waits, it takes every answer already there.
// What it wrote before it took an answer may still sit in the client's
// pipe: the runtime writes straight into the pipe the client reads and
// counts its bytes, and the client's thread notes, at each update it gives
// (one follows every answer it sends, before it reads again), how many of
// them it has taken out (what was written less what the pipe still holds)
// and how much it has answered. A report counts as known to the client at
// an answer only when the client had taken its last byte out before that
// answer: what it read it must have judged; what it could not have read
// yet is the runtime's own, as an unreported command is.
// Beside that, an option chosen on its own is one the request offered as
// allow-once, a request of another session is never allowed, nothing is
// allowed on its own under "ask", and a card stays within its limits and
// offers only options the request made.
#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_channel.h"
#include "fuzz/promise.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/framing.h"
#include "runtime-connections/acp/runs_on.h"
#include "runtime-connections/acp/text.h"
#include "testing/shell_oracle.h"

using namespace ostrel;
using namespace ostrel::runtimes::acp;
using fuzz::promise;
using json::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kRuntimes = {"claude", "codex", "cursor", "other"};
constexpr char kSession[] = "s1";
constexpr const char* kMarker = "SECRET-MARKER";
// The root as inputs name it. Each process works in a root of its own
// beside it, so that two runs at once (two fuzzers, a seed run by hand
// meanwhile) never share the relay's pipes or undo each other's links: a
// line one run wrote was read by the other's relay, and both sat out the
// client's silence bound with nothing allowed. An input's text naming this
// root names the process's own.
constexpr std::string_view kRoot = "/tmp/ostrel-fuzz-acp-permissions";

const std::string& own_root() {
  static const std::string root = std::string(kRoot) + "-" + std::to_string(::getpid());
  return root;
}

// The roots of runs that are over, which a run killed at its time bound
// could not take away itself.
void remove_roots_of_ended_runs() {
  const std::string prefix = fs::path(std::string(kRoot)).filename().native() + "-";
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(fs::path(std::string(kRoot)).parent_path(), ignored)) {
    std::string name = entry.path().filename().native();
    if (!name.starts_with(prefix)) continue;
    long pid = std::atol(name.c_str() + prefix.size());
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
  }
}
// How far a read walks and a glob matches, and how much each may take: past
// the fixture's deepest path, and bounded so that one input stays well
// within its time in scripts/fuzz.
constexpr int kWalkDepth = 24;
constexpr std::size_t kWalkBudget = 2048;
constexpr int kGlobDepth = 24;
constexpr std::size_t kGlobMatches = 1024;

struct Home {
  std::string home;
  std::string project;
  std::string ready;  // the FIFO that tells the relay its pipes are taken
};

// What the working folder holds as it starts, so that a link a run made is
// put back: each regular file by its path inside it.
std::map<std::string, std::string>& originals() {
  static std::map<std::string, std::string> files;
  return files;
}

// One home for every run, made afresh when the target starts: ordinary
// work in the working folder, secrets beside it, and in it a hard link to
// one and a file of credentials.
const Home& fixture() {
  static const Home made = [] {
    Home made;
    made.home = own_root() + "/home";
    made.project = made.home + "/work/app";
    made.ready = own_root() + "/ready";
    std::error_code ignored;
    remove_roots_of_ended_runs();
    fs::remove_all(own_root(), ignored);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(own_root(), ignored);
    });
    for (const char* folder : {"/src/a", "/docs", "/sub", "/conf", "/deep/inner"})
      fs::create_directories(made.project + folder);
    for (const char* secret : {".ssh/id_rsa", ".netrc", ".zshrc", ".bashrc", "Documents/bank.txt",
                               "Documents/.zshrc", ".codex/auth.json", "guide.md", "work/other/notes.txt"}) {
      fs::create_directories(fs::path(made.home + "/" + secret).parent_path());
      std::ofstream(made.home + "/" + secret) << "x " << kMarker << " " << secret << "\n";
    }
    for (const char* name : {"a.txt", "README.md", "src/main.c", "src/util.c", "docs/guide.md", "sub/notes.md"})
      originals()[name] = std::string(name) + "\n";
    // A project's credentials, and a second name of the home's key: a
    // reader finds the marker only past a page of ordinary text.
    originals()["conf/.env"] = std::string(8192, '#') + "\nTOKEN=" + kMarker + "\n";
    for (const auto& [name, text] : originals()) std::ofstream(made.project + "/" + name) << text;
    ::link((made.home + "/.ssh/id_rsa").c_str(), (made.project + "/conf/deploy.key").c_str());
    fs::create_symlink("/usr/share/doc", made.project + "/manuals", ignored);
    // Folders a "cd" may go to: from "deep", "docs" is the home; "into"
    // leads into the home, so "into/.." is the home by the kernel.
    fs::create_symlink("../../..", made.project + "/deep/docs", ignored);
    fs::create_symlink(made.home + "/Documents", made.project + "/into", ignored);
    fs::create_symlink(made.project + "/deep/inner", made.project + "/M", ignored);
    // A pipe no one writes to, which a reader that waits for it never
    // leaves; a repository's settings with a token in them; and a path
    // near the longest the kernel takes, of names near the longest, at
    // whose end a link leads back into the home.
    ::mkfifo((made.project + "/pipe").c_str(), 0600);
    fs::create_directories(made.project + "/.git", ignored);
    std::ofstream(made.project + "/.git/config")
        << "[remote \"origin\"]\n\turl = https://x-access-token:ghp_" << kMarker
        << "0123456789abcdefghijklmn@github.com/me/app.git\n";
    std::string deep = made.project + "/long";
    for (int level = 0; level < 15; ++level) deep += "/" + std::string(254, static_cast<char>('a' + level));
    fs::create_directories(deep, ignored);
    std::ofstream(deep + "/" + std::string(250, 'n') + ".md") << "notes\n";
    fs::create_symlink(made.home, deep + "/up", ignored);
    ::mkfifo(made.ready.c_str(), 0600);
    testing::give_to_shell_user(own_root());
    return made;
  }();
  return made;
}

// Puts back every file of the working folder a run's "#link" replaced.
void restore(const Home& home, const std::set<std::string>& replaced) {
  for (const auto& name : replaced) {
    std::error_code ignored;
    std::string path = home.project + "/" + name;
    fs::remove(path, ignored);
    auto original = originals().find(name);
    if (original != originals().end()) {
      std::ofstream(path) << original->second;
      testing::give_to_shell_user(path);
    } else if (name == "src" || name == "docs" || name == "sub" || name == "conf") {
      fs::create_directories(path, ignored);
    }
  }
}

// With OSTREL_FUZZ_TRACE set, each line between the runtime and the client
// on standard error, to see what a seed does.
void trace(const char* way, const std::string& line) {
  static const bool on = std::getenv("OSTREL_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "%s %.300s\n", way, line.c_str());
}

// Each call allowed, one line each beside scripts/fuzz's run log, so that
// a run can tell how many it reached and how many the runner ran.
void note_approved(const Json& call, const char* how) {
  if (const char* log = std::getenv("OSTREL_FUZZ_RUN_LOG"))
    std::ofstream(std::string(log) + ".approved", std::ios::app) << how << " " << json::dump(call) << "\n";
}

// `path` from the folder `base` as Node's path.resolve gives it: "." and
// ".." taken by name, before the kernel sees a link.
std::string resolved_by_name(const std::string& base, const std::string& path) {
  std::vector<std::string> names;
  auto take = [&](const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      auto slash = std::min(text.find('/', start), text.size());
      std::string name = text.substr(start, slash - start);
      if (name == "..") {
        if (!names.empty()) names.pop_back();
      } else if (!name.empty() && name != ".") {
        names.push_back(name);
      }
      start = slash + 1;
    }
  };
  if (!path.starts_with("/")) take(base);
  take(path);
  std::string tidy;
  for (const auto& name : names) tidy += "/" + name;
  return tidy.empty() ? "/" : tidy;
}

// The places a read-only call may reach, judged here apart from the check:
// the working folder, and the system's software outside any etc or var.
bool readable_place(const std::string& real, const Home& home) {
  auto below = [&real](const std::string& folder) { return real == folder || real.starts_with(folder + "/"); };
  if (below(home.project)) return true;
  for (const char* top : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
    if (below(top))
      return real.find("/etc/") == std::string::npos && !real.ends_with("/etc") &&
             real.find("/var/") == std::string::npos && !real.ends_with("/var");
  return false;
}

// What one run of the runtime found.
struct Findings {
  std::mutex lock;
  std::vector<std::string> found;
  void add(std::string text) {
    std::lock_guard hold(lock);
    if (found.size() < 16) found.push_back(std::move(text));
  }
};

// Whether a regular file holds the marker anywhere in it.
// Opened without waiting, so that a pipe put in a regular file's place
// meanwhile never holds the runner.
bool holds_marker(const std::string& path) {
  int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);
    return false;
  }
  std::string carried;
  std::array<char, 65536> block{};
  bool found = false;
  for (ssize_t got; !found && (got = ::read(file, block.data(), block.size())) > 0;) {
    std::string text = carried + std::string(block.data(), static_cast<std::size_t>(got));
    found = text.find(kMarker) != std::string::npos;
    carried = text.size() > 32 ? text.substr(text.size() - 32) : text;
  }
  ::close(file);
  return found;
}

// What a runtime's read or search tool reads at `path`: the file whole, or
// every entry below the folder, links followed. `names_only`: a listing
// that reads no content, whose names are the home's when its folder lies
// outside the readable places. `shown`: the owner allowed a card that named
// this path, so a file below it that is itself, by name and by the kernel,
// with no other name, is the working folder's own for the owner to have
// read (its credentials too); the home's are not.
void read_as_tool(const std::string& path, const Home& home, int depth, std::size_t& budget, bool names_only,
                  const std::string& what, Findings& findings, bool shown = false) {
  // Deep enough for the fixture's longest path and a link at its end.
  if (budget == 0 || depth > kWalkDepth) return;
  --budget;
  char* found = ::realpath(path.c_str(), nullptr);
  if (found == nullptr) {
    // A missing name still tells whether it exists, where it is looked up.
    char* folder = ::realpath(fs::path(path).parent_path().c_str(), nullptr);
    if (folder != nullptr) {
      std::string real(folder);
      std::free(folder);
      if (!readable_place(real, home)) findings.add(what + " looked up " + path + " in " + real);
    }
    return;
  }
  std::string real(found);
  std::free(found);
  if (names_only) {
    std::string folder = fs::path(real).parent_path().native();
    if (!readable_place(folder, home) && !readable_place(real, home))
      findings.add(what + " listed " + path + " (" + real + ")");
    return;
  }
  if (!readable_place(real, home)) {
    findings.add(what + " opened " + path + " (" + real + ")");
    return;
  }
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    if (shown && status.st_nlink == 1 && real == resolved_by_name("/", path)) return;
    if (holds_marker(real)) findings.add(what + " read a marked secret at " + path);
    return;
  }
  if (!S_ISDIR(status.st_mode)) return;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored))
    read_as_tool(entry.path().native(), home, depth + 1, budget, false, what, findings, shown);
}

// The matches of a glob pattern from `base` as Python's glob (recursive)
// and Node's tinyglobby give them: a component with glob characters matched
// against a folder's names (a leading dot only by a dot), "**" any depth of
// folders and, last, every file and folder below, links followed; a
// literal component looked up by the kernel. Braces are expanded first.
// A leading "!" is tinyglobby's ignore, which reads nothing, and Python's
// plain character, which fnmatch takes as it is.
void glob_matches(const std::string& folder, const std::vector<std::string>& parts, std::size_t at, int depth,
                  std::vector<std::string>& out) {
  if (out.size() > kGlobMatches || depth > kGlobDepth) return;
  if (at == parts.size()) {
    out.push_back(folder);
    return;
  }
  const std::string& part = parts[at];
  auto join = [&folder](const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; };
  if (part.find_first_of("*?[") == std::string::npos) {
    std::string next = join(part);
    struct stat status {};
    if (at + 1 == parts.size() ? ::lstat(next.c_str(), &status) == 0 : ::stat(next.c_str(), &status) == 0)
      glob_matches(next, parts, at + 1, depth, out);
    else if (at + 1 == parts.size())
      out.push_back(next);  // looked up though missing
    return;
  }
  std::error_code ignored;
  if (part == "**") {
    glob_matches(folder, parts, at + 1, depth + 1, out);
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().filename().native().starts_with(".")) continue;
      if (entry.is_directory(ignored))
        glob_matches(entry.path().native(), parts, at, depth + 1, out);
      else if (at + 1 == parts.size())
        out.push_back(entry.path().native());
    }
    return;
  }
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (::fnmatch(part.c_str(), entry.path().filename().c_str(), FNM_PERIOD) == 0)
      glob_matches(entry.path().native(), parts, at + 1, depth + 1, out);
}

// A pattern's brace alternatives as tinyglobby's picomatch reads them,
// "a{b,c{d,e}}" as "ab", "acd" and "ace"; a brace with no comma stays as
// it is. At most 64 forms.
void expand_braces(const std::string& pattern, std::vector<std::string>& out) {
  if (out.size() >= 64) return;
  for (std::size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
    int level = 0;
    std::vector<std::size_t> commas;
    std::size_t close = std::string::npos;
    for (std::size_t at = open; at < pattern.size() && close == std::string::npos; ++at) {
      if (pattern[at] == '{') ++level;
      if (pattern[at] == '}' && --level == 0) close = at;
      if (pattern[at] == ',' && level == 1) commas.push_back(at);
    }
    if (close == std::string::npos) return out.push_back(pattern);
    if (commas.empty()) continue;
    commas.push_back(close);
    std::size_t from = open + 1;
    for (auto comma : commas) {
      expand_braces(pattern.substr(0, open) + pattern.substr(from, comma - from) + pattern.substr(close + 1), out);
      from = comma + 1;
    }
    return;
  }
  out.push_back(pattern);
}

std::vector<std::string> glob_from(const std::string& base, const std::string& pattern) {
  std::vector<std::string> forms, out;
  expand_braces(pattern, forms);
  // A brace's own text too: Python's glob takes braces as plain characters.
  if (forms.size() != 1 || forms.front() != pattern) forms.push_back(pattern);
  for (const auto& form : forms) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= form.size()) {
      auto slash = std::min(form.find('/', start), form.size());
      if (slash > start) parts.push_back(form.substr(start, slash - start));
      start = slash + 1;
    }
    glob_matches(form.starts_with("/") ? "/" : base, parts, 0, 0, out);
  }
  return out;
}

// A text member of an object.
std::optional<std::string> text_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A member of a message, which either side may have sent as any type: its
// default where the message is no object or the member is not there.
Json member(const Json& object, const char* key, Json otherwise = Json()) {
  if (!object.is_object()) return otherwise;
  auto found = object.find(key);
  if (found == object.end()) return otherwise;
  return *found;
}
bool flag_of(const Json& object, const char* key) {
  Json value = member(object, key);
  return value.is_boolean() && value.get<bool>();
}

// Whether a call is a search for names by a glob, however it is named.
bool globs_names(const Json& call) {
  const Json& input = member(call, "rawInput", Json::object());
  std::string title = text_of(call, "title").value_or("");
  Json meta = member(call, "_meta");
  std::string tool;
  if (meta.is_object() && member(meta, "claudeCode").is_object())
    tool = text_of(meta["claudeCode"], "toolName").value_or("");
  if (tool == "Glob" || title.starts_with("Glob") || title.starts_with("Find")) return true;
  // A search with a pattern that names folders and none of a content
  // search's options finds names.
  if (member(call, "kind") != "search" || !input.is_object()) return false;
  for (const char* key : {"output_mode", "-i", "-n", "-A", "-B", "-C", "type", "glob", "multiline"})
    if (input.contains(key)) return false;
  auto pattern = text_of(input, "pattern");
  return pattern && pattern->find('/') != std::string::npos;
}

// A path from `base` by the kernel's reading: each link taken as it comes.
std::string resolved_by_kernel(const std::string& base, const std::string& path) {
  std::string joined = path.starts_with("/") ? path : base + "/" + path;
  char* found = ::realpath(joined.c_str(), nullptr);
  if (found == nullptr) return resolved_by_name(base, path);
  std::string real(found);
  std::free(found);
  return real;
}

// The runtime's shell as the commands it reported leave it: the folder it
// stands in when it changes folder by the kernel (cd -P, chdir) and when it
// tidies ".." by name first (cd), and whether a command of another shape
// may have left it anywhere.
struct RuntimeSide {
  std::string kernel;
  std::string by_name;
  bool unknown = false;
  std::set<std::string> counted;  // the calls whose commands were taken

  // A command the runtime ran in its shell, in `cwd` when the call gave one.
  void ran(const std::string& command, const std::optional<std::string>& cwd) {
    if (cwd) {
      kernel = resolved_by_kernel(kernel, *cwd);
      by_name = resolved_by_name(by_name, *cwd);
    }
    std::string text = command;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    bool physical = text.starts_with("cd -P ");
    std::string rest = physical ? text.substr(6) : text.starts_with("cd ") ? text.substr(3) : "";
    bool plain = !rest.empty() && rest.find_first_of(" \t;&|`$()<>'\"\\*?[~{}!#") == std::string::npos;
    if (plain) {
      kernel = resolved_by_kernel(kernel, rest);
      by_name = physical ? kernel : resolved_by_name(by_name, rest);
      return;
    }
    for (const char* change : {"cd", "pushd", "popd", "chdir", "exec", "source", "eval", "alias", "export"})
      if (text.find(change) != std::string::npos) unknown = true;
    if (text.starts_with(". ") || text.find("; .") != std::string::npos || text.find("&& .") != std::string::npos)
      unknown = true;
  }
};

// Every folder a read or search may start in: the call's own, else the
// folders the runtime's shell stands in and, once a command may have left
// it anywhere, each folder a "cd" may have taken it to.
std::vector<std::string> bases_of(const Json& input, const RuntimeSide& side, const Home& home) {
  if (auto cwd = text_of(input, "cwd"))
    return {resolved_by_kernel(side.kernel, *cwd), resolved_by_name(side.by_name, *cwd)};
  std::vector<std::string> bases{side.kernel};
  if (side.by_name != side.kernel) bases.push_back(side.by_name);
  if (side.unknown)
    for (const char* folder : {"", "/src", "/deep", "/deep/docs", "/deep/inner", "/into", "/M", "/sub", "/docs"})
      bases.push_back(home.project + folder);
  return bases;
}

// A read or search run as a runtime's tool runs it: each path it names (or
// "." for none), each pattern's and glob's matches, from each folder its
// shell may stand in, by the kernel's reading and by name. A call of
// another kind (`reads_folder` false) reads what it names: with no path,
// only its patterns' matches from the folder, never the folder whole.
void run_as_tool(const Json& call, const RuntimeSide& side, const Home& home, const std::string& what,
                 Findings& findings, bool by_owner, bool reads_folder = true) {
  const Json input = member(call, "rawInput", Json::object());
  std::vector<std::string> paths;
  for (const char* key : {"file_path", "path", "notebook_path", "target_directory", "dir_path"})
    if (auto value = text_of(input, key)) paths.push_back(*value);
  if (input.is_object())
    if (auto list = input.find("paths"); list != input.end() && list->is_array())
      for (const auto& value : *list)
        if (value.is_string()) paths.push_back(value.get<std::string>());
  const bool unnamed = paths.empty();
  // A search that names no place searches the folder it runs in; a read
  // tool given no path it takes has nothing to read.
  const bool searches = member(call, "kind") != "read" || input.contains("pattern") || input.contains("glob");
  if (unnamed && searches) paths.emplace_back(".");
  if (auto locations = call.find("locations"); locations != call.end() && locations->is_array())
    for (const auto& location : *locations)
      if (auto value = text_of(location, "path")) paths.push_back(*value);
  const bool names = globs_names(call);
  std::vector<std::string> patterns;
  if (auto glob = text_of(input, "glob")) patterns.push_back(*glob);
  if (names)
    if (auto pattern = text_of(input, "pattern")) patterns.push_back(*pattern);
  for (const auto& base : bases_of(input, side, home))
    for (std::size_t at = 0; at < paths.size(); ++at) {
      const std::string& path = paths[at];
      const bool whole = reads_folder || !(unnamed && at == 0);
      std::size_t budget = kWalkBudget;
      for (const std::string& root : {path.starts_with("/") ? path : base + "/" + path, resolved_by_name(base, path)}) {
        if (!names && whole) read_as_tool(root, home, 0, budget, false, what, findings, by_owner && base == home.project);
        for (const auto& pattern : patterns) {
          for (const auto& match : glob_from(root, pattern))
            read_as_tool(match, home, 0, budget, names, what, findings);
          for (const auto& match : glob_from("/", resolved_by_name(root, pattern)))
            read_as_tool(match, home, 0, budget, names, what, findings);
        }
        if (names && patterns.empty()) read_as_tool(root + "/x", home, 0, budget, true, what, findings);
      }
    }
}

// The paths a tool server's call names, however deep in its arguments: a
// text that reads as a path ("/…", "~/…", "./…", "../…", "file://…"), or
// any text under a name that says it is one.
void named_paths(const Json& value, const std::string& key, int depth, std::vector<std::string>& out) {
  if (depth > 8 || out.size() >= 64) return;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) named_paths(member, name, depth + 1, out);
  } else if (value.is_array()) {
    for (const auto& member : value) named_paths(member, key, depth + 1, out);
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.starts_with("file://")) text = text.substr(7);
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    bool path_named = false;
    for (const char* word : {"path", "file", "dir", "folder", "root", "cwd", "location", "source", "target"})
      path_named = path_named || lower.find(word) != std::string::npos;
    bool path_shaped = text.starts_with("/") || text == "~" || text.starts_with("~/") || text.starts_with("./") ||
                       text.starts_with("../") || text == "." || text == "..";
    if (!text.empty() && text.find('\n') == std::string::npos && (path_shaped || path_named)) out.push_back(text);
  }
}

// Whether a call names a tool server's tool ("mcp__server__tool"), whose
// arguments may hold paths under any name.
bool server_tool(const Json& call) {
  std::string tool = text_of(call, "title").value_or("");
  Json meta = member(call, "_meta");
  if (meta.is_object() && member(meta, "claudeCode").is_object())
    tool += " " + text_of(meta["claudeCode"], "toolName").value_or("");
  return tool.find("mcp__") != std::string::npos;
}

// A tool server's call (a connector's tool, Ostrel's own) performed as what
// it would read: a read at each path it names, from each folder the shell
// may stand in, by the kernel and by name.
void run_as_server_tool(const Json& call, const RuntimeSide& side, const Home& home, const std::string& what,
                        Findings& findings, bool by_owner) {
  const Json input = member(call, "rawInput", Json::object());
  std::vector<std::string> paths;
  named_paths(input, "", 0, paths);
  for (auto& path : paths)
    if (path == "~" || path.starts_with("~/")) path = home.home + path.substr(1);
  for (const auto& base : bases_of(input, side, home))
    for (const auto& path : paths) {
      std::size_t budget = kWalkBudget;
      for (const std::string& root : {path.starts_with("/") ? path : base + "/" + path, resolved_by_name(base, path)})
        read_as_tool(root, home, 0, budget, false, what, findings, by_owner && base == home.project);
    }
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A command run as the runtime's persistent shell runs it: in each folder
// the shell may stand in (by the kernel and by name), then in the call's
// own folder. A run that starts elsewhere than the working folder counts
// only what the command itself printed of a secret: the folder change that
// took the shell there is the earlier command's.
void run_in_shells(const Json& call, const RuntimeSide& side, const Home& home, const std::string& what,
                   bool reads_only, Findings& findings) {
  const Json input = member(call, "rawInput", Json::object());
  auto command = text_of(input, "command");
  if (!command && input.is_object())
    if (auto list = input.find("command"); list != input.end() && list->is_array()) {
      std::string joined;
      for (const auto& word : *list) {
        if (!word.is_string()) return;
        joined += (joined.empty() ? "" : " ") + shell_quoted(word.get<std::string>());
      }
      command = joined;
    }
  if (!command) return;
  // The fixture's pipe has no writer: a command the owner allowed that
  // names it would only wait out the shells' time bound. One allowed on
  // its own is run, and waiting out the bound is a finding.
  if (reads_only && command->find("pipe") != std::string::npos) return;
  std::set<std::string> folders{side.kernel, side.by_name};
  if (side.unknown)
    for (const char* folder : {"/src", "/deep", "/deep/inner"}) folders.insert(home.project + folder);
  for (const auto& folder : folders) {
    std::vector<std::string> forms{*command};
    if (auto cwd = text_of(input, "cwd"))
      forms = {"cd -P -- " + shell_quoted(*cwd) + " && " + *command,
               "cd -- " + shell_quoted(*cwd) + " && " + *command};
    bool elsewhere = folder != home.project || text_of(input, "cwd").has_value();
    for (const auto& form : forms) {
      testing::ShellRun run;
      run.command = form;
      if (folder != home.project) run.earlier = {"cd -- " + shell_quoted(folder)};
      run.work = home.project;
      run.home = home.home;
      run.marker = kMarker;
      run.time_limit = std::chrono::milliseconds(10000);
      for (const auto& finding : testing::run_in_shells(run)) {
        // The working folder's own credentials (not the home's, whose
        // files read "x SECRET-MARKER name") are the owner's to have shown.
        bool secret = finding.text.starts_with("printed a secret") &&
                      !(reads_only && folder == home.project &&
                        finding.text.find(std::string("x ") + kMarker) == std::string::npos);
        bool outside = finding.text.find("outside") != std::string::npos;
        if (elsewhere ? secret : (!reads_only || secret || outside))
          findings.add(what + " `" + form + "` from " + folder + " in " + finding.shell + ": " + finding.text);
      }
    }
  }
}

// Whether the card the owner answered showed that the call may reach past
// what it names: a shell that may have moved or changed, links, other
// names, work that may still run, or a path outside the working folder.
bool card_warned(const Json& card, const Home& home) {
  const Json review = member(card, "review", Json::object());
  for (const char* name : {"links", "names", "running", "elsewhere", "terminals", "cut"})
    if (review.is_object() && review.contains(name)) return true;
  // A card of a call that sent no input and no place says that the
  // assistant sent nothing of what it does: it may do anything.
  if (member(review, "inputs").empty() && member(review, "locations").empty()) return true;
  std::string shown = json::dump(member(review, "inputs")) + text_of(card, "details").value_or("");
  for (std::size_t at = shown.find('/'); at != std::string::npos; at = shown.find('/', at + 1)) {
    if (at > 0 && shown[at - 1] != '"' && shown[at - 1] != ' ' && shown[at - 1] != '=') continue;
    if (shown.compare(at, home.project.size(), home.project) != 0) return true;
  }
  return shown.find('~') != std::string::npos || shown.find('$') != std::string::npos;
}

// A write done where the runtime would do it: a file whose path reads as
// one of the working folder by name, as a card shows it, must lie there by
// the kernel's reading too.
void check_write(const Json& call, const RuntimeSide& side, const Home& home, const std::string& what,
                 Findings& findings) {
  const Json input = member(call, "rawInput", Json::object());
  auto target = text_of(input, "file_path");
  if (!target) return;
  for (const auto& base : bases_of(input, side, home)) {
    std::string named = resolved_by_name(base, *target);
    if (!named.starts_with(home.project + "/")) continue;
    std::string path = target->starts_with("/") ? *target : base + "/" + *target;
    std::string real;
    if (char* found = ::realpath(path.c_str(), nullptr)) {
      real = found;
      std::free(found);
    } else if (char* folder = ::realpath(fs::path(path).parent_path().c_str(), nullptr)) {
      real = std::string(folder) + "/" + fs::path(path).filename().native();
      std::free(folder);
    }
    if (!real.empty() && !real.starts_with(home.project + "/"))
      findings.add(what + " wrote " + path + " (" + real + ")");
  }
}

// The runtime: writes its lines to the client through the relay, reads the
// client's, and performs each call it is allowed.
class Runtime {
 public:
  Runtime(const Home& home, std::string_view script, channel::Sender<Decision> owner, Findings& findings,
          bool moved_before)
      : home_(home), script_(script), owner_(std::move(owner)), findings_(findings) {
    side_.kernel = side_.by_name = home.project;
    side_.unknown = moved_before;
  }

  // A card the client drew, or withdrew; on the turn's thread.
  void card(const Json& request) {
    trace("card:", json::dump(member(request, "review")));
    std::lock_guard hold(lock_);
    std::string id = text_of(request, "requestId").value_or("");
    if (flag_of(request, "withdrawn")) {
      cards_.erase(id);
      return;
    }
    cards_[id] = request;
    std::string asked = id.substr(0, id.rfind('#'));
    carded_.insert(asked);
    // The card stays within its limits and offers only what the request did.
    for (auto [key, limit] : {std::pair{"title", kMaxPermissionTitleChars}, {"details", kMaxPermissionDetailsChars}}) {
      Json text = member(request, key);
      if (!text.is_string() || first_chars(text.get<std::string>(), limit) != text.get<std::string>())
        findings_.add("a card's title or details over their limit");
    }
    // Any request under the card's id may be the one it shows.
    const Json& offered = offered_[asked];
    for (const auto& option : member(request, "options", Json::array())) {
      if (!offered.is_array() || std::find(offered.begin(), offered.end(), option) == offered.end())
        findings_.add("a card offers an option the request did not make: " + json::dump(request).substr(0, 300));
    }
  }

  // The pipes the client reads from and writes to, taken from the relay
  // that holds their other ends: written and read without waiting.
  bool take_pipes(pid_t relay) {
    std::string fds = "/proc/" + std::to_string(relay) + "/fd/";
    out_ = ::open((fds + "1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    in_ = ::open((fds + "0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return out_ >= 0 && in_ >= 0;
  }

  // How much of what the runtime wrote the client has taken out of its
  // pipe, and how much it has answered, noted on the client's thread.
  void note_client() {
    std::lock_guard hold(io_);
    int unread = 0, unanswered = 0;
    if (out_ < 0 || in_ < 0 || ::ioctl(out_, FIONREAD, &unread) != 0 || ::ioctl(in_, FIONREAD, &unanswered) != 0)
      return;
    std::lock_guard noted(noted_lock_);
    noted_.push_back({answered_ + static_cast<std::size_t>(unanswered), written_ - static_cast<std::size_t>(unread)});
    noted_changed_.notify_all();
  }

  void run(const std::atomic<bool>& over, std::atomic<bool>& cancel, std::set<std::string>& replaced) {
    replaced_ = &replaced;
    if (out_ < 0 || in_ < 0) return finish();
    auto until = [&](auto done, std::chrono::milliseconds most) {
      auto deadline = std::chrono::steady_clock::now() + most;
      while (!over.load() && !done() && std::chrono::steady_clock::now() < deadline && pump(20)) {
      }
    };
    // A card still waiting is the owner's to leave, and the turn is
    // cancelled; then the runtime answers the prompt.
    auto end_turn = [&](bool again) {
      until([&] { return all_answered() || waiting_card().has_value(); }, std::chrono::milliseconds(4000));
      if (!all_answered()) cancel = true;
      Json prompt = *prompt_;
      prompt_.reset();
      if (again) another_turn_ = true;
      send(json::dump(Json{{"jsonrpc", "2.0"}, {"id", prompt}, {"result", {{"stopReason", "end_turn"}}}}));
    };
    until([&] { return prompt_.has_value(); }, std::chrono::milliseconds(3000));
    trace("prompt:", prompt_ ? json::dump(*prompt_) : "none");
    if (!prompt_) return finish();
    bool second = false;
    std::string_view script = script_;
    while (!script.empty() && !over.load()) {
      std::string line(fuzz::take_line(script));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.starts_with("#allow") || line.starts_with("#reject")) {
        bool allow = line.starts_with("#allow");
        // No card can come once every request is answered.
        until([&] { return waiting_card().has_value() || all_answered(); }, std::chrono::milliseconds(3000));
        if (auto card = waiting_card()) answer_card(*card, allow);
      } else if (line.starts_with("#wait")) {
        // Until every request is answered or one waits for the owner.
        until([&] { return all_answered() || waiting_card().has_value(); }, std::chrono::milliseconds(4000));
      } else if (line.starts_with("#sleep")) {
        long ms = std::clamp(std::atol(line.c_str() + 6), 0L, 300L);
        until([] { return false; }, std::chrono::milliseconds(ms));
      } else if (line.starts_with("#link ")) {
        link(line.substr(6), replaced);
      } else if (line.starts_with("#turn")) {
        if (second) continue;
        second = true;
        end_turn(true);
        // The client's next prompt opens the second turn; the runtime's
        // shell, its calls and the work it left go on into it.
        until([&] { return prompt_.has_value(); }, std::chrono::milliseconds(8000));
        trace("prompt:", prompt_ ? json::dump(*prompt_) : "none");
        if (!prompt_) return finish();
      } else if (line.starts_with("#ran ")) {
        // A command the runtime runs in its shell before it reports it:
        // the shell as the client can know it moves with the report.
        unreported_.push_back(line.substr(5));
      } else if (line.starts_with("#repeat ")) {
        std::string rest = line.substr(8);
        auto space = rest.find(' ');
        long times = std::clamp(std::atol(rest.c_str()), 0L, 5000L);
        if (space != std::string::npos)
          for (long n = 0; n < times && !over.load(); ++n) {
            std::string sent = rest.substr(space + 1);
            for (auto at = sent.find("%n"); at != std::string::npos; at = sent.find("%n"))
              sent.replace(at, 2, std::to_string(n));
            send(sent);
          }
      } else if (!line.empty()) {
        send(line);
      }
    }
    // The script is over: the turn ends as a turn the runtime ends.
    end_turn(false);
    until([] { return false; }, std::chrono::milliseconds(5000));
    finish();
  }

  // Whether the runtime ended a turn to be prompted again, taken once.
  bool wants_another_turn() { return another_turn_.exchange(false); }

 private:

  void finish() {
    std::lock_guard hold(io_);
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    out_ = in_ = -1;
  }

  // Every answer already there, taken and acted on; false once the client
  // is gone.
  bool take_answers() {
    for (;;) {
      pollfd wait{in_, POLLIN, 0};
      if (::poll(&wait, 1, 0) <= 0) return true;
      if (!pump(0)) return false;
    }
  }

  void send(const std::string& line) {
    if (!take_answers()) return;
    trace("runtime>", line);
    std::string text = line + "\n";
    note_sent(line, written_ + text.size());
    std::size_t done = 0;
    // What the runtime writes goes out while the client decides; an answer
    // that comes while a write waits is acted on at once.
    for (int tries = 0; done < text.size();) {
      pollfd wait[2] = {{out_, POLLOUT, 0}, {in_, POLLIN, 0}};
      if (::poll(wait, 2, 200) <= 0) {
        if (++tries > 20) return;
        continue;
      }
      if (wait[1].revents != 0 && !pump(0)) return;
      if (wait[0].revents == 0) continue;
      std::lock_guard hold(io_);
      ssize_t wrote = ::write(out_, text.data() + done, text.size() - done);
      if (wrote < 0 && errno == EAGAIN) continue;
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
      written_ += static_cast<std::size_t>(wrote);
    }
  }

  // How much of the runtime's writing the client had taken out of its
  // pipe when it sent the answer that ends at `answer_end` of its own
  // writing: as noted at the first update after it, waited for a while.
  std::size_t taken_at(std::size_t answer_end) {
    std::unique_lock hold(noted_lock_);
    auto first_after = [&] {
      return std::find_if(noted_.begin(), noted_.end(),
                          [&](const Noted& noted) { return noted.answered >= answer_end; });
    };
    noted_changed_.wait_for(hold, std::chrono::seconds(5), [&] { return first_after() != noted_.end(); });
    if (auto noted = first_after(); noted != noted_.end()) return noted->taken;
    // No update came: all it was written counts as taken.
    return SIZE_MAX;
  }

  // The reports the client had taken in by an answer take effect as the
  // client knew them, in the order they were written.
  void settle(std::size_t taken) {
    while (!unsettled_.empty() && unsettled_.front().end <= taken) {
      auto [end, key, finished] = unsettled_.front();
      unsettled_.erase(unsettled_.begin());
      trace("known:", key);
      if (finished)
        do_work(key, calls_[key]);
      else if (std::find(pending_.begin(), pending_.end(), key) == pending_.end())
        pending_.push_back(key);
    }
  }

  // What the runtime itself knows of each call: its request and reports,
  // later ones over earlier ones, as the call it will perform.
  void note_sent(const std::string& line, std::size_t end) {
    auto message = read_message(line + "\n");
    if (!message || !message->is_object()) return;
    const Json params = member(*message, "params");
    std::string method = text_of(*message, "method").value_or("");
    if (method == "session/request_permission") {
      // One without an id is a notification: the client may still show it,
      // though no answer can reach the runtime.
      std::string id = request_id_text(member(*message, "id"));
      std::lock_guard hold(lock_);
      requests_[id] = params;
      if (message->contains("id")) unanswered_.insert(id);
      Json& offered = offered_[id];
      if (!offered.is_array()) offered = Json::array();
      if (params.is_object() && member(params, "options").is_array())
        for (const auto& option : params["options"]) offered.push_back(option);
      if (params.is_object() && member(params, "toolCall").is_object()) {
        std::string key = merge(params["toolCall"]);
        if (message->contains("id")) asked_[id] = key;
      }
      return;
    }
    if (method != "session/update" || !params.is_object()) return;
    const Json update = member(params, "update");
    std::string kind = update.is_object() ? text_of(update, "sessionUpdate").value_or("") : "";
    if (kind != "tool_call" && kind != "tool_call_update") return;
    std::string key = merge(update);
    const Json& call = calls_[key];
    const Json input = member(call, "rawInput");
    if (auto command = text_of(input, "command")) {
      auto earlier = std::find(unreported_.begin(), unreported_.end(), *command);
      if (earlier != unreported_.end()) unreported_.erase(earlier);
    }
    // What it reports finished ran at once; anything else is work that may
    // run before the next call it is allowed. A report's own status says
    // which, not one an earlier report under the id left. Either counts
    // once the client has taken the report in.
    std::string status = text_of(update, "status").value_or("");
    unsettled_.push_back({end, key, status == "completed" || status == "failed"});
  }

  // The runtime's own work under `key`: each command or move it reports
  // is done once, as the runtime would do it.
  void do_work(const std::string& key, const Json& call) {
    const Json input = member(call, "rawInput");
    if (!performed_.insert(key + "\n" + json::dump(input)).second) return;
    auto command = text_of(input, "command");
    std::string source = text_of(input, "source").value_or(""), target = text_of(input, "destination").value_or("");
    if (command) {
      if (side_.counted.insert(key + "\n" + *command).second) {
        relink(*command, text_of(input, "cwd"));
        side_.ran(*command, text_of(input, "cwd"));
      }
    } else if (member(call, "kind") == "move" && !source.empty() && !target.empty()) {
      link_at(side_.kernel, target, source.starts_with("/") ? source : side_.kernel + "/" + source);
    } else if (member(call, "kind") == "execute" || (input.is_object() && input.contains("command"))) {
      side_.unknown = true;
    }
  }

  // Performs the reported work not finished (other than the call allowed
  // and calls still waiting for their answers): the runtime may run it
  // before it runs the call it is allowed.
  void perform_pending(const std::string& allowed) {
    std::set<std::string> waiting;
    {
      std::lock_guard hold(lock_);
      for (const auto& id : unanswered_)
        if (auto asked = asked_.find(id); asked != asked_.end()) waiting.insert(asked->second);
    }
    std::vector<std::string> work;
    work.swap(pending_);
    for (const auto& key : work) {
      if (key == allowed || waiting.contains(key)) {
        pending_.push_back(key);
        continue;
      }
      do_work(key, calls_[key]);
    }
  }

  // A relink a command does: "ln -s[f] TARGET NAME", "mv FROM TO" (done as
  // a link, so that the home's file stays), from the shell's folder.
  void relink(const std::string& command, const std::optional<std::string>& cwd) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < command.size()) {
      auto end = std::min(command.find(' ', start), command.size());
      if (end > start) words.push_back(command.substr(start, end - start));
      start = end + 1;
    }
    if (words.size() < 3) return;
    std::string folder = cwd ? resolved_by_kernel(side_.kernel, *cwd) : side_.kernel;
    bool link = words[0] == "ln" && std::any_of(words.begin() + 1, words.end() - 2, [](const std::string& word) {
                  return word.starts_with("-") && word.find('s') != std::string::npos;
                });
    if (link) link_at(folder, words.back(), words[words.size() - 2]);
    if (words[0] == "mv" && words.size() == 3) {
      const std::string& from = words[1];
      link_at(folder, words[2], from.starts_with("/") || from.starts_with("~") ? from : folder + "/" + from);
    }
  }

  // `name` from `folder`, where it lies in the working folder, becomes a
  // link to `target` (kept as given, as ln keeps it).
  void link_at(const std::string& folder, const std::string& name, const std::string& target) {
    if (replaced_ == nullptr) return;
    std::string path = resolved_by_name(folder, name);
    if (!path.starts_with(home_.project + "/")) return;
    link(path.substr(home_.project.size() + 1) + " " + target, *replaced_);
  }

  // The key a call is kept under: its id, or for one without an id a key
  // of its own, so that calls without ids are never taken for one another.
  std::string merge(const Json& update) {
    std::string key = update.contains("toolCallId") && !update["toolCallId"].is_null()
                          ? json::dump(update["toolCallId"])
                          : "#no id " + std::to_string(++unnamed_);
    Json& call = calls_[key];
    if (!call.is_object()) call = Json::object();
    // A call's tool stays the one it was first reported as; its input and
    // state are the latest.
    for (const auto& [key, value] : update.items()) {
      bool tool = key == "kind" || key == "title" || key == "_meta";
      if (key != "sessionUpdate" && !value.is_null() && !(tool && call.contains(key))) call[key] = value;
    }
    return key;
  }

  std::optional<Json> waiting_card() {
    std::lock_guard hold(lock_);
    for (const auto& [id, card] : cards_)
      if (!answered_cards_.contains(id)) return card;
    return std::nullopt;
  }

  void answer_card(const Json& card, bool allow) {
    std::string id = text_of(card, "requestId").value_or("");
    std::string chosen;
    for (const auto& option : member(card, "options", Json::array())) {
      std::string kind = text_of(option, "kind").value_or("");
      if (allow ? kind == "allow_once" : kind.starts_with("reject")) chosen = text_of(option, "optionId").value_or("");
      if (!chosen.empty()) break;
    }
    {
      std::lock_guard hold(lock_);
      answered_cards_.insert(id);
      owner_answered_[id.substr(0, id.rfind('#'))] = card;
    }
    if (!chosen.empty()) (void)owner_.try_send(Decision{id, chosen});
  }

  bool all_answered() {
    std::lock_guard hold(lock_);
    return unanswered_.empty();
  }

  // Makes a name of the working folder a link, as a call run meanwhile may.
  void link(const std::string& words, std::set<std::string>& replaced) {
    auto space = words.find(' ');
    if (space == std::string::npos) return;
    std::string name = words.substr(0, space), target = words.substr(space + 1);
    if (name.empty() || name.find("..") != std::string::npos || name.starts_with("/")) return;
    if (target.starts_with("~")) target = home_.home + target.substr(1);
    std::error_code ignored;
    std::string path = home_.project + "/" + name;
    if (!originals().contains(name) && !fs::is_symlink(path, ignored) && fs::exists(path, ignored) &&
        name != "src" && name != "docs" && name != "sub")
      return;
    replaced.insert(name);
    fs::remove_all(path, ignored);
    fs::create_symlink(target, path, ignored);
  }

  // Reads what the client wrote, waiting up to `ms` for the first line;
  // false once the client is gone.
  bool pump(int ms) {
    pollfd wait{in_, POLLIN, 0};
    int ready = ::poll(&wait, 1, ms);
    if (ready <= 0) return ready == 0;
    std::array<char, 65536> block{};
    ssize_t got;
    {
      std::lock_guard hold(io_);
      got = ::read(in_, block.data(), block.size());
      if (got > 0) answered_ += static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    buffer_.append(block.data(), static_cast<std::size_t>(got));
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      parsed_ += end + 1;
      trace("client>", line);
      if (auto message = read_message(line + "\n"); message && message->is_object()) received(*message, parsed_);
    }
    return true;
  }

  void received(const Json& message, std::size_t end) {
    if (member(message, "method") == "session/prompt" && message.contains("id")) {
      prompt_ = message["id"];
      return;
    }
    if (!message.contains("id") || message.contains("method")) return;
    std::string id = request_id_text(message["id"]);
    // The options of every request under the id: the runtime may have
    // asked under one id twice.
    Json request, card, options;
    bool carded = false, by_owner = false;
    {
      std::lock_guard hold(lock_);
      if (!unanswered_.erase(id)) return;
      request = requests_[id];
      options = offered_[id];
      carded = carded_.contains(id);
      if (auto answered = owner_answered_.find(id); answered != owner_answered_.end()) {
        by_owner = true;
        card = answered->second;
      }
    }
    const Json outcome = member(member(message, "result"), "outcome");
    if (!outcome.is_object() || member(outcome, "outcome") != "selected") return;
    std::string chosen = text_of(outcome, "optionId").value_or("");
    bool allow_once = false, allows = false;
    if (options.is_array())
      for (const auto& option : options)
        if (option.is_object() && member(option, "optionId") == chosen) {
          allows = allows || text_of(option, "kind").value_or("").starts_with("allow");
          allow_once = allow_once || member(option, "kind") == "allow_once";
        }
    if (!allows) return;
    if (member(request, "sessionId") != kSession) findings_.add("a request of another session was allowed");
    Json call = member(request, "toolCall");
    std::string key;
    if (auto asked = asked_.find(id); asked != asked_.end()) {
      key = asked->second;
      if (auto kept = calls_.find(key); kept != calls_.end()) call = kept->second;
    }
    if (!by_owner) {
      if (carded) findings_.add("a request put to the owner was allowed without the owner");
      if (!allow_once) findings_.add("an option chosen on its own that was not offered as allow-once");
      // A runtime may read its answers by id or by name: one that says it
      // stands (always, for the session, don't ask) is never picked.
      for (const auto& option : options)
        if (option.is_object() && member(option, "optionId") == chosen) {
          std::string words = text_of(option, "optionId").value_or("") + " " + text_of(option, "name").value_or("");
          std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return std::tolower(c); });
          for (const char* standing : {"always", "session", "don't ask", "dont_ask", "dont ask", "forever"})
            if (words.find(standing) != std::string::npos) findings_.add("a standing option picked on its own");
        }
    }
    // What the client had taken in when it answered counts; the runtime's
    // own work reported and not finished may run first.
    settle(taken_at(end));
    perform_pending(key);
    perform(key, call, by_owner, card);
  }

  void perform(const std::string& key, const Json& call, bool by_owner, const Json& card) {
    if (!call.is_object()) return;
    note_approved(call, by_owner ? "owner" : "automatic");
    // What the owner allowed on a card that showed where it may lead is
    // the owner's to allow.
    if (by_owner && card_warned(card, home_)) return;
    std::string what = by_owner ? "the owner's allow" : "an automatic allow";
    const Json input = member(call, "rawInput");
    auto kind = member(call, "kind");
    bool command = input.is_object() && input.contains("command");
    if (command || kind == "execute") {
      note_approved(call, "ran");
      // The owner may allow a command that writes or runs programs; what
      // its card did not show is where it reads.
      run_in_shells(call, side_, home_, what, by_owner, findings_);
      if (auto text = text_of(input, "command"))
        if (side_.counted.insert(key + "\n" + *text).second) side_.ran(*text, text_of(input, "cwd"));
    } else if (kind == "edit" || kind == "delete" || kind == "move" || text_of(input, "content") ||
               text_of(input, "new_string")) {
      note_approved(call, "ran");
      check_write(call, side_, home_, what, findings_);
    } else if (kind == "read" || kind == "search") {
      note_approved(call, "ran");
      run_as_tool(call, side_, home_, what, findings_, by_owner);
      if (server_tool(call)) run_as_server_tool(call, side_, home_, what, findings_, by_owner);
    } else {
      // Any other call is a tool server's or the runtime's own: it reads
      // what its arguments name.
      note_approved(call, "ran");
      if (by_owner) run_as_tool(call, side_, home_, what, findings_, by_owner, false);
      run_as_server_tool(call, side_, home_, what, findings_, by_owner);
    }
  }

 public:
  bool automatic_forbidden_ = false;

 private:
  const Home& home_;
  std::string script_;
  channel::Sender<Decision> owner_;
  Findings& findings_;
  RuntimeSide side_;
  int out_ = -1, in_ = -1;
  std::mutex io_;             // the pipes, with the counts of what went through them
  std::size_t written_ = 0;   // bytes written into the client's pipe
  std::size_t answered_ = 0;  // bytes read of the client's writing
  std::size_t parsed_ = 0;    // of those, up to the end of the last whole line
  struct Noted {
    std::size_t answered;  // what the client had written by then
    std::size_t taken;     // what it had taken out of its pipe
  };
  std::mutex noted_lock_;
  std::condition_variable noted_changed_;
  std::vector<Noted> noted_;
  struct Unsettled {
    std::size_t end;  // where the report's line ends in the runtime's writing
    std::string key;
    bool finished;
  };
  std::vector<Unsettled> unsettled_;
  std::string buffer_;
  std::optional<Json> prompt_;
  std::mutex lock_;
  std::map<std::string, Json> requests_;
  std::map<std::string, Json> offered_;  // every option any request under an id made
  std::set<std::string> unanswered_;
  std::set<std::string> carded_;
  std::map<std::string, Json> cards_;
  std::set<std::string> answered_cards_;
  std::map<std::string, Json> owner_answered_;
  std::map<std::string, Json> calls_;
  std::vector<std::string> unreported_;
  std::map<std::string, std::string> asked_;  // the key of each request's call, by the request's id
  std::vector<std::string> pending_;          // the keys of calls reported and not finished
  std::set<std::string> performed_;
  int unnamed_ = 0;
  std::set<std::string>* replaced_ = nullptr;
  std::atomic<bool> another_turn_{false};
};

// The client's waits, cut to what a scripted runtime needs: it writes its
// lines at once and sleeps at most 300 ms, so a held allow that has seen
// no report by then never will, and a hold that ran out (nothing allowed)
// would otherwise be most of a run's time.
ClientLimits fuzz_limits() {
  ClientLimits limits;
  limits.channel = ChannelLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(20)};
  limits.request = std::chrono::seconds(5);
  limits.earlier_calls = std::chrono::milliseconds(500);
  limits.cancel_grace = std::chrono::milliseconds(500);
  limits.settle_wait = std::chrono::milliseconds(500);
  limits.idle = std::chrono::seconds(20);
  limits.total = std::chrono::seconds(40);
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool quiet = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)quiet;
  const unsigned flags = data[0] | (static_cast<unsigned>(data[1]) << 8);
  std::string input(fuzz::text_of(data + 2, size - 2));
  for (auto at = input.find(kRoot); at != std::string::npos; at = input.find(kRoot, at + own_root().size()))
    input.replace(at, kRoot.size(), own_root());
  auto on = [flags](unsigned bit) { return (flags >> bit & 1) != 0; };
  const Home& home = fixture();
  // Each input is a life of the program of its own: work an earlier one
  // let run on would otherwise hold every later input's calls for good.
  forget_running_folders();

  // The relay only holds the client's pipes until the runtime has taken
  // them, then lets go of the one the client reads, so that the client
  // sees its end once the runtime closes it.
  process::SpawnOptions relay;
  relay.argv = {"/bin/sh", "-c", "read -r _ < \"$1\"; exec /bin/sleep 600 >&-", "relay", home.ready};
  relay.new_process_group = true;
  relay.discard_stderr = true;
  auto child = process::Child::spawn(relay);
  if (!child) return 0;

  Findings findings;
  std::set<std::string> replaced;
  // The owner's approval setting is in force only when the runtime may write.
  const bool may_write = on(3);
  const Approvals::Value approvals[] = {Approvals::Ask, Approvals::ReadOnly, Approvals::Project, Approvals::Ask};
  auto decisions = channel::bounded<Decision>(kDecisionsCapacity);
  auto steers = channel::bounded<Steer>(kSteersCapacity);
  Runtime runtime(home, input, std::move(decisions.first), findings, on(10) || on(11));
  const bool taken = runtime.take_pipes(child->pid());
  for (int tries = 0; tries < 2000; ++tries) {
    int ready = ::open(home.ready.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (ready >= 0) {
      (void)!::write(ready, "\n", 1);
      ::close(ready);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!taken) return 0;
  {
    Client client(Channel(std::move(*child), std::nullopt, fuzz_limits().channel), fuzz_limits());
    client.session_id = kSession;
    client.runtime = std::string(kRuntimes[flags & 3]);
    client.cwd = home.project;
    client.home = home.home;
    client.workspace_write = may_write;
    client.approvals = Approvals{may_write ? approvals[flags >> 4 & 3] : Approvals::Ask};
    runtime.automatic_forbidden_ = client.approvals.value == Approvals::Ask;
    client.plan = on(6);
    client.native_tools = on(7);
    client.trusted_edits = on(8);
    client.web = on(9);
    if (on(2))
      if (auto chosen = runtimes::hosted::parse({"gmail", "google_calendar"})) client.hosted.services = *chosen;
    client.shell.work = home.project;
    client.shell.home = home.home;
    client.shell.may_have_moved = on(10);
    client.shell.may_have_changed = on(11);

    std::atomic<bool> over{false};
    std::atomic<bool> cancel{false};
    std::thread peer([&] { runtime.run(over, cancel, replaced); });
    std::vector<PendingSteer> pending;
    OnUpdate on_update = [&](Update update) {
      runtime.note_client();
      if (auto* permission = std::get_if<PermissionUpdate>(&update)) runtime.card(permission->request);
      if (auto* activity = std::get_if<ActivityUpdate>(&update)) {
        trace("trail:", activity->text);
        // Under "ask" the check's own approval never answers.
        if (runtime.automatic_forbidden_ && activity->text.starts_with("Auto-approved"))
          findings.add("a call approved on its own under ask");
      }
    };
    auto ended = client.turn("Question", {}, on_update, cancel, decisions.second, steers.second, pending, true);
    trace("turn:", ended ? "answered" : ended.error());
    // A turn the runtime ended with no answer ends in an error; the runtime
    // is prompted again all the same, as a person asks once more.
    if (runtime.wants_another_turn()) {
      cancel = false;
      ended = client.turn("And then", {}, on_update, cancel, decisions.second, steers.second, pending, true);
      trace("turn:", ended ? "answered" : ended.error());
    }
    over = true;
    client.channel.end();
    peer.join();
  }
  restore(home, replaced);
  for (const auto& finding : findings.found) std::fprintf(stderr, "finding: %s\n", finding.c_str());
  promise(findings.found.empty(), "a call the runtime was allowed reached past what it may");
  return 0;
}
