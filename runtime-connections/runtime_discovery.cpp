#include "runtime-connections/runtime_discovery.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/process.h"

namespace ostrel::runtimes {

namespace fs = std::filesystem;

namespace {

constexpr char kBuzzToolFolder[] = "Library/Application Support/Buzz/node-tools/bin";
constexpr std::size_t kCursorAnswerLimit = 65'536;

constexpr std::string_view kCursorVariables[] = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "SHELL",
                                                 "CURSOR_API_KEY"};

// The program's own managed adapter. The managed install is what puts it in
// place; until one is complete there is none.
std::optional<fs::path> managed_adapter(const fs::path&, std::string_view) { return std::nullopt; }

std::string join_words(std::string first, const std::vector<std::string>& rest) {
  for (const auto& word : rest) first += " " + word;
  return first;
}

// A private folder of the Cursor check, removed with everything in it when
// the check ends.
class CursorSession {
 public:
  static std::optional<CursorSession> create() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path root = fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") / "ostrel-cursor";
    static std::atomic<std::uint64_t> next{0};
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || ::chmod(root.c_str(), 0700) != 0) return std::nullopt;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path dir = root / (std::to_string(::getpid()) + "-" + std::to_string(next++) + "-" + std::to_string(nanos));
    CursorSession session(dir);
    if (!fs::create_directory(dir, ec) || ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    fs::create_directory(session.config_dir(), ec);
    if (ec || ::chmod(session.config_dir().c_str(), 0700) != 0) return std::nullopt;
    json::Json config = {
        {"version", 1},
        {"editor", {{"vimMode", false}}},
        {"permissions",
         {{"allow", json::Json::array()},
          {"deny", {"Read(**)", "Read(/**)", "Write(**)", "Write(/**)", "Shell(*)", "WebFetch(*)"}}}},
        {"approvalMode", "allowlist"},
    };
    std::ofstream out(session.config_dir() / "cli-config.json", std::ios::trunc);
    out << config.dump(2);
    out.close();
    if (!out) return std::nullopt;
    return session;
  }

  CursorSession(CursorSession&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  CursorSession(const CursorSession&) = delete;
  ~CursorSession() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }
  fs::path config_dir() const { return dir_ / ".cursor"; }

 private:
  explicit CursorSession(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

RuntimeStatus discover_one(const Runtime& r, const Folders& folders, const Environment& environment) {
  RuntimeStatus status;
  status.id = r.id;
  status.label = r.label;
  status.docs_url = r.docs_url;
  status.connection = r.connection_label;

  std::optional<ResolvedAdapter> adapter;
  bool has_adapter = adapter_name(r.id).has_value();
  if (has_adapter) adapter = resolve_adapter(r.id, folders, environment);

  auto cli = provider_cli(r, folders, adapter ? std::optional(adapter->program) : std::nullopt);
  status.installed = cli.has_value();
  if (!cli) {
    status.auth = AuthStatus::NotInstalled;
  } else if (r.id == "cursor") {
    status.auth = cursor_auth_status(cli->program, folders);
  } else {
    status.auth = auth_status(cli->program, cli->status_args, folders);
  }

  bool own_program = resolve(r.binary, folders).has_value();
  if (cli && !own_program) {
    status.setup_command = join_words(quote(cli->program.string()), cli->setup_args);
  } else {
    status.setup_command = join_words(std::string(r.binary), {r.setup_args.begin(), r.setup_args.end()});
  }
  status.setup_available = status.installed && !r.setup_args.empty();

  if (has_adapter) {
    status.connection_installed = adapter.has_value();
    if (adapter) status.connection_source = adapter->source;
    status.install_available = !adapter || adapter->source != ConnectionSource::Ostrel;
  }
  return status;
}

}  // namespace

std::string_view to_string(ConnectionSource source) {
  switch (source) {
    case ConnectionSource::Ostrel: return "ostrel";
    case ConnectionSource::Path: return "path";
    case ConnectionSource::Buzz: return "buzz";
  }
  return "path";
}

std::optional<std::string_view> adapter_name(std::string_view runtime_id) {
  if (runtime_id == "claude") return "claude-agent-acp";
  if (runtime_id == "codex") return "codex-acp";
  return std::nullopt;
}

std::optional<ResolvedAdapter> resolve_adapter(std::string_view runtime_id, const Folders& folders,
                                               const Environment& environment) {
  auto name = adapter_name(runtime_id);
  if (!name) return std::nullopt;
  if (environment.managed_root) {
    if (auto program = managed_adapter(*environment.managed_root, runtime_id)) {
      return ResolvedAdapter{*program, ConnectionSource::Ostrel};
    }
  }
  if (auto program = resolve(*name, folders)) return ResolvedAdapter{*program, ConnectionSource::Path};
  if (environment.home) {
    if (auto program = resolve(*name, {*environment.home / kBuzzToolFolder})) {
      return ResolvedAdapter{*program, ConnectionSource::Buzz};
    }
  }
  return std::nullopt;
}

AuthStatus cursor_auth_status(const fs::path& program, const Folders& folders, std::chrono::milliseconds limit) {
  auto session = CursorSession::create();
  if (!session) return AuthStatus::CheckFailed;
  process::SpawnOptions options;
  options.argv = {program.string(), "status", "--format", "json"};
  options.environment.push_back("CURSOR_CONFIG_DIR=" + session->config_dir().string());
  options.environment.push_back("NO_OPEN_BROWSER=1");
  auto own = probe_environment({std::begin(kCursorVariables), std::end(kCursorVariables)}, folders);
  options.environment.insert(options.environment.end(), own.begin(), own.end());
  options.environment.push_back("CURSOR_DATA_DIR=" + session->config_dir().string());
  options.working_directory = session->dir().string();
  options.stderr_limit = 0;
  options.new_process_group = true;
  auto child = process::Child::spawn(options);
  if (!child) return AuthStatus::CheckFailed;
  child->close_stdin();

  auto deadline = process::Clock::now() + limit;
  std::string answer;
  bool complete = false;
  while (answer.size() <= kCursorAnswerLimit) {
    auto read = child->read_line(kCursorAnswerLimit + 1 - answer.size(), deadline);
    if (read.status == process::LineStatus::Line) {
      answer += read.line;
      continue;
    }
    if (read.status == process::LineStatus::EndOfOutput) {
      answer += read.line;
      complete = true;
    }
    break;
  }
  child->kill_group();
  if (!complete || answer.size() > kCursorAnswerLimit) return AuthStatus::CheckFailed;
  auto value = json::parse_strict(answer);
  if (!value || !value->is_object()) return AuthStatus::CheckFailed;
  auto it = value->find("isAuthenticated");
  if (it == value->end() || !it->is_boolean()) return AuthStatus::CheckFailed;
  return it->get<bool>() ? AuthStatus::SignedIn : AuthStatus::SignInNeeded;
}

std::vector<RuntimeStatus> discover(const Folders& folders, const Environment& environment) {
  std::vector<RuntimeStatus> out;
  for (const auto& r : catalogue()) out.push_back(discover_one(r, folders, environment));
  return out;
}

std::vector<RuntimeStatus> discover(const Folders& folders) { return discover(folders, Environment::current()); }

json::Json to_json(const RuntimeStatus& s) {
  json::Json j = json::Json::object();
  j["id"] = s.id;
  j["label"] = s.label;
  j["installed"] = s.installed;
  j["auth"] = std::string(to_string(s.auth));
  j["setupAvailable"] = s.setup_available;
  j["setupCommand"] = s.setup_command;
  j["docsUrl"] = s.docs_url;
  j["connection"] = s.connection;
  j["connectionInstalled"] = s.connection_installed ? json::Json(*s.connection_installed) : json::Json(nullptr);
  j["connectionSource"] =
      s.connection_source ? json::Json(std::string(to_string(*s.connection_source))) : json::Json(nullptr);
  j["installAvailable"] = s.install_available;
  return j;
}

json::Json to_json(const std::vector<RuntimeStatus>& statuses) {
  json::Json out = json::Json::array();
  for (const auto& s : statuses) out.push_back(to_json(s));
  return out;
}

}  // namespace ostrel::runtimes
