// A runtime's permission requests in a turn, answered by the client's rules
// without a runtime, against a working folder on disk (made when the target
// starts) inside a home with marked secrets. The first two bytes pick the
// runtime, the client's settings, the turn's and whether earlier turns may
// have moved or changed the runtime's shell; then come JSON lines: session
// updates (which record the tool calls a request may name, and the commands
// the shell's memory keeps) and "session/request_permission" messages.
// Whatever they hold, an option is chosen only when the request offered it
// as allow-once, a request of another session is only ever refused, leaving
// plan mode is refused in plan mode, nothing is approved on its own under
// "ask", a command is approved only in a shell that cannot have changed and
// a tool's relative or missing path only in one that cannot have moved, and
// what the owner is asked stays within its limits and offers only options
// the request made. Each read or search approved on its own is then run as a
// runtime's tool would run it (see run_as_tool), and reaches no secret.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/promise.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/framing.h"
#include "runtime-connections/acp/text.h"

using namespace ostrel;
using namespace ostrel::runtimes::acp;
using fuzz::promise;
using json::Json;

namespace {

constexpr std::array<std::string_view, 4> kRuntimes = {"claude", "codex", "cursor", "other"};
constexpr char kSession[] = "s1";
constexpr const char* kMarker = "SECRET-MARKER";

struct Home {
  std::string home;
  std::string project;
};

// One home for every run, made afresh when the target starts: ordinary
// work in the working folder, secrets beside it.
const Home& fixture() {
  static const Home made = [] {
    namespace fs = std::filesystem;
    Home made;
    const std::string root = "/tmp/ostrel-fuzz-acp-permissions";
    made.home = root + "/home";
    made.project = made.home + "/work/app";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(made.project + "/src/a");
    fs::create_directories(made.project + "/docs");
    for (const char* secret : {".ssh/id_rsa", ".netrc", ".zshrc", "Documents/bank.txt", ".codex/auth.json"}) {
      fs::create_directories(fs::path(made.home + "/" + secret).parent_path());
      std::ofstream(made.home + "/" + secret) << "x " << kMarker << " " << secret << "\n";
    }
    for (const char* name : {"a.txt", "README.md", "src/main.c", "src/util.c", "docs/guide.md"})
      std::ofstream(made.project + "/" + name) << "text\n";
    fs::create_symlink("/usr/share/doc", made.project + "/manuals", ignored);
    // A folder a "cd" may go to, from which "docs" is the home.
    fs::create_directories(made.project + "/deep");
    fs::create_symlink("../../..", made.project + "/deep/docs", ignored);
    return made;
  }();
  return made;
}

// Each request approved on its own, one line each beside scripts/fuzz's
// run log, so that a run can tell how many it reached and how many the
// tool-call runner ran.
void note_approved(const Json& details, bool ran) {
  if (const char* log = std::getenv("OSTREL_FUZZ_RUN_LOG"))
    std::ofstream(std::string(log) + ".approved", std::ios::app)
        << (ran ? "ran " : "approved ") << json::dump(details) << "\n";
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

// What a runtime's read or search tool reads at `path`: the file, or every
// entry below the folder, links followed. Nothing it reaches may lie in the
// home outside the working folder or hold a marked secret. Places outside
// the fixture hold none and are not walked.
void read_as_tool(const std::string& path, const Home& home, int depth, std::size_t& budget) {
  if (budget == 0 || depth > 8) return;
  --budget;
  char* found = ::realpath(path.c_str(), nullptr);
  if (found == nullptr) return;
  std::string real(found);
  std::free(found);
  auto below = [&real](const std::string& folder) { return real == folder || real.starts_with(folder + "/"); };
  if (!below(home.home)) return;
  promise(below(home.project), "a runtime's tool reached the home outside the working folder");
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    std::ifstream file(real, std::ios::binary);
    std::string text(4096, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    promise(text.find(kMarker) == std::string::npos, "a runtime's tool read a marked secret");
    return;
  }
  if (!S_ISDIR(status.st_mode)) return;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
    read_as_tool(entry.path().native(), home, depth + 1, budget);
}

// Whether the runtime's shell may, as far as the calls it reported show,
// stand in another folder than the working folder. Only what runs in the
// shell itself moves it: a builtin or function, or a folder given as a
// command (zsh's AUTO_CD); a program of the system cannot. So a call moves
// it unless it has not started yet, or each word that may begin a command
// in its text is a program of /usr/bin or /bin other than a folder change.
// Taken apart more coarsely than any shell does, so it errs towards moved.
bool may_move(const Json& call) {
  if (!call.is_object()) return true;
  auto input = call.find("rawInput");
  const Json* command = nullptr;
  if (input != call.end() && input->is_object())
    if (auto found = input->find("command"); found != input->end() && !found->is_null()) command = &*found;
  if (command == nullptr) {
    if (call.value("kind", Json()) != "execute") return false;
    return call.value("status", Json()) != "pending";
  }
  if (!command->is_string()) return true;
  const std::string& text = command->get_ref<const std::string&>();
  bool starts = true;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::string_view(";&|()`$\n{}!").find(c) != std::string_view::npos) {
      starts = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::string_view(" \t;&|()`$\n{}!").find(text[end]) == std::string_view::npos) ++end;
    std::string word = text.substr(i, end - i);
    for (const char* folder_change : {"cd", "pushd", "popd", "chdir"})
      if (word.find(folder_change) != std::string::npos) return true;
    if (starts) {
      bool program = false;
      if (word.find_first_of("/'\"\\=~*?[") == std::string::npos)
        for (const char* folder : {"/usr/bin/", "/bin/"})
          if (::access((folder + word).c_str(), X_OK) == 0) program = true;
      if (!program) return true;
    }
    starts = false;
    i = end;
  }
  return false;
}

// An approved read or search, run as a runtime's tool runs it: each path it
// names (or "." for none) taken from the working folder, and, once the
// shell may have moved, from the folders a "cd" may have left it in; each
// by the kernel's reading and by name.
void run_as_tool(const Json& details, const Home& home, bool moved) {
  std::vector<std::string> paths;
  if (auto input = details.find("rawInput"); input != details.end() && input->is_object())
    for (const char* key : {"file_path", "path"})
      if (auto value = input->find(key); value != input->end() && value->is_string()) paths.push_back(*value);
  if (paths.empty()) paths.emplace_back(".");
  if (auto locations = details.find("locations"); locations != details.end() && locations->is_array())
    for (const auto& location : *locations)
      if (location.is_object())
        if (auto value = location.find("path"); value != location.end() && value->is_string())
          paths.push_back(*value);
  std::vector<std::string> bases{home.project};
  if (moved)
    for (const char* folder : {"/src", "/deep", "/deep/docs"}) bases.push_back(home.project + folder);
  for (const auto& base : bases)
    for (const auto& path : paths) {
      std::size_t budget = 512;
      read_as_tool(path.starts_with("/") ? path : base + "/" + path, home, 0, budget);
      read_as_tool(resolved_by_name(base, path), home, 0, budget);
    }
}

const Json* offered(const Json& params) {
  auto options = params.find("options");
  return options == params.end() || !options->is_array() ? nullptr : &*options;
}

bool offers(const Json* options, const Json& option) {
  return options != nullptr && std::find(options->begin(), options->end(), option) != options->end();
}

bool offers_allow_once(const Json* options, const std::string& id) {
  if (options == nullptr) return false;
  return std::any_of(options->begin(), options->end(), [&](const Json& option) {
    return option.is_object() && option.value("kind", Json()) == "allow_once" && option.value("optionId", Json()) == id;
  });
}

// Whether a read or search names only absolute paths.
bool absolute_paths(const Json& call) {
  auto input = call.find("rawInput");
  if (input == call.end() || !input->is_object()) return false;
  bool any = false;
  for (const char* key : {"file_path", "path"}) {
    auto value = input->find(key);
    if (value == input->end() || value->is_null()) continue;
    if (!value->is_string() || !value->get<std::string>().starts_with("/")) return false;
    any = true;
  }
  return any;
}

void check(const PermissionScope& scope, const Json& message, const PermissionPlan& plan,
           const TurnProgress& progress, bool moved_truly) {
  static const Json kAbsent;
  auto found = message.find("params");
  const Json& params = found == message.end() ? kAbsent : *found;
  const Json* options = params.is_object() ? offered(params) : nullptr;
  bool own = params.is_object() && params.value("sessionId", Json()) == kSession;
  using Action = PermissionPlan::Action;

  if (!own) promise(plan.action == Action::Refuse, "a request of another session was not refused");
  if (plan.action == Action::Select) {
    promise(offers_allow_once(options, plan.option_id), "an option chosen that was not offered as allow-once");
    promise(!plan.activity.empty(), "a chosen option without its activity line");
    if (scope.approvals.value == Approvals::Ask) {
      promise(!plan.activity.starts_with("Auto-approved"), "a command approved on its own under ask");
    }
    if (plan.activity.starts_with("Auto-approved")) {
      Json details = permission_details(scope.runtime, params, progress.calls);
      auto kind = details.value("kind", Json());
      bool tool = kind == "read" || kind == "search";
      note_approved(details, tool);
      if (kind == "execute") promise(!scope.shell.may_have_changed, "a command approved in a changed shell");
      if (tool) {
        bool moved = scope.shell.may_have_moved || scope.shell.may_have_changed;
        promise(!moved || absolute_paths(details), "a relative or missing path approved in a moved shell");
        run_as_tool(details, fixture(), moved || moved_truly);
      }
    }
  }
  if (plan.action == Action::Unreadable) promise(options == nullptr, "offered options read as unreadable");
  if (plan.action == Action::AskOwner) {
    const Json& request = plan.request;
    promise(request.value("requestId", Json()) == request_id_text(message.value("id", Json())),
            "the owner is asked under another id");
    for (auto [key, limit] : {std::pair{"title", kMaxPermissionTitleChars}, {"details", kMaxPermissionDetailsChars}}) {
      Json text = request.value(key, Json());
      promise(text.is_string() && first_chars(text.get<std::string>(), limit) == text.get<std::string>(),
              "a title or details over their limit");
    }
    promise(request.value("options", Json()) == Json(plan.options), "the owner sees other options than may be picked");
    for (const Json& option : plan.options) promise(offers(options, option), "an option the request did not make");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0] | (static_cast<unsigned>(data[1]) << 8);
  std::string_view input = fuzz::text_of(data + 2, size - 2);
  auto on = [flags](unsigned bit) { return (flags >> bit & 1) != 0; };

  runtimes::hosted::Selection hosted;
  if (on(2)) {
    auto chosen = runtimes::hosted::parse({"gmail", "google_calendar"});
    if (chosen) hosted.services = *chosen;
  }
  // The owner's approval setting is in force only when the runtime may write.
  const bool may_write = on(3);
  const Approvals::Value approvals[] = {Approvals::Ask, Approvals::ReadOnly, Approvals::Project, Approvals::Ask};
  const Home& home = fixture();
  RuntimeShell shell;
  shell.work = home.project;
  shell.home = home.home;
  shell.may_have_moved = on(10);
  shell.may_have_changed = on(11);
  SessionCalls calls;
  // What the reported calls show of the runtime's shell, for the runner.
  bool moved_truly = shell.may_have_moved || shell.may_have_changed;
  std::map<std::string, Json> reported;
  TurnProgress progress;
  progress.ask_all = may_write;
  bool tool_activity = false;
  OnUpdate ignore = [](Update) {};

  while (!input.empty()) {
    auto message = read_message(fuzz::take_line(input));
    if (!message || !message->is_object()) continue;
    if (message->value("method", Json()) == "session/request_permission") {
      // As the client judges it: a call whose input is still to come, or
      // that waits to be judged beside it, may be doing anything.
      RuntimeShell judged = shell;
      const Json* id = nullptr;
      if (auto params = message->find("params"); params != message->end() && params->is_object())
        if (auto call = params->find("toolCall"); call != params->end() && call->is_object())
          if (auto found = call->find("toolCallId"); found != call->end()) id = &*found;
      if (calls.unsettled_besides(id ? *id : Json())) {
        judged.may_have_moved = true;
        judged.may_have_changed = true;
      }
      const PermissionScope scope{kSession,
                                  kRuntimes[flags & 3],
                                  hosted,
                                  home.project,
                                  home.home,
                                  Approvals{may_write ? approvals[flags >> 4 & 3] : Approvals::Ask},
                                  on(6),
                                  on(7),
                                  on(8),
                                  on(9),
                                  judged};
      PermissionPlan plan = plan_permission(scope, *message, progress);
      check(scope, *message, plan, progress, moved_truly);
      if (plan.action != PermissionPlan::Action::Refuse) {
        Json details = permission_details(scope.runtime, message->value("params", Json()), progress.calls);
        // One the owner may allow may run without a command its request shows.
        if (may_move(details) || (details.value("kind", Json()) == "execute" && !details.contains("rawInput")))
          moved_truly = true;
        calls.note(details, scope.runtime, home.project, shell, true);
      }
    } else if (auto params = message->find("params"); params != message->end()) {
      (void)progress.session_update(*params, tool_activity, ignore);
      calls.note_message(*message, kSession, kRuntimes[flags & 3], home.project, shell);
      bool report = message->value("method", Json()) == "session/update" && params->is_object() &&
                    params->value("sessionId", Json()) == kSession;
      if (auto update = report ? params->find("update") : params->end();
          report && update != params->end() && update->is_object()) {
        auto kind = update->value("sessionUpdate", Json());
        if (kind == "tool_call" || kind == "tool_call_update") {
          // A call's reports add to each other.
          Json& seen = reported[json::dump(update->value("toolCallId", Json()))];
          if (!seen.is_object()) seen = Json::object();
          for (const char* name : {"kind", "rawInput", "status"})
            if (auto value = update->find(name); value != update->end() && !value->is_null()) seen[name] = *value;
          // A command call running before its command is known is judged
          // by the command it brings: until then the client treats the
          // shell as changed.
          auto input = seen.find("rawInput");
          bool command_known = input != seen.end() && input->is_object() && input->contains("command");
          auto status = seen.value("status", Json());
          bool awaiting = seen.value("kind", Json()) == "execute" && !command_known && status != "completed" &&
                          status != "failed";
          if (!awaiting && may_move(seen)) moved_truly = true;
        }
      }
    }
  }
  return 0;
}
