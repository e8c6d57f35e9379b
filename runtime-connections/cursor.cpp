#include "runtime-connections/cursor.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/json_fields.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::runtimes::cursor {

namespace {

constexpr std::string_view kHiddenPaths[] = {
    ".cursor/mcp.json", ".cursor/plugins", ".cursor/skills", ".cursor/rules", ".cursor/hooks.json",
    ".cursor/commands", ".cursor/projects", ".agents/skills", ".claude", "AGENTS.md",
};

constexpr std::string_view kStatusVariables[] = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "SHELL",
                                                 "CURSOR_API_KEY"};

constexpr std::string_view kHiddenVariables[] = {"XDG_CONFIG_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR"};

std::atomic<std::uint64_t> next_session{0};

std::unexpected<std::string> prepare_failed() { return std::unexpected(std::string(kPrepareFailedText)); }

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::string session_name() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return std::to_string(::getpid()) + "-" + std::to_string(next_session.fetch_add(1)) + "-" + std::to_string(nanos);
}

// Removes the entries of `root` last modified more than `stale_after` ago.
// Times are read from the entries themselves (links not followed), and a
// link is removed as a link. Every error leaves its entry in place.
void sweep(const fs::path& root, std::chrono::seconds stale_after) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    auto modified = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    if (modified > now) continue;
    if (now - modified <= stale_after) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

std::expected<void, std::string> write_config(const fs::path& file) {
  std::string text = cli_config_text();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return prepare_failed();
  std::string_view rest = text;
  bool ok = true;
  while (ok && !rest.empty()) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ok = false;
    else rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) return prepare_failed();
  return {};
}

fs::path without_trailing_separator(fs::path path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text) {
  return json::Json(text).dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

// Sets NAME=value in a command's environment, replacing an earlier value.
void set_variable(std::vector<std::string>& environment, std::string_view name, const std::string& value) {
  std::erase_if(environment, [&](const std::string& e) { return e.starts_with(std::string(name) + "="); });
  environment.push_back(std::string(name) + "=" + value);
}

}  // namespace

Session::~Session() {
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

fs::path session_root() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return fs::path(*runtime) / "ostrel-cursor";
  fs::path temporary = absolute_env("TMPDIR").value_or("/tmp");
  return temporary / ("ostrel-cursor-" + std::to_string(::geteuid()));
}

std::expected<Session, std::string> new_session(const Limits& limits) { return prepare_session(session_root(), limits); }

std::expected<void, std::string> make_private(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return prepare_failed();
  // Opened without following a link, so that the checks and the mode change
  // act on the folder itself and never on what a planted link names.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return prepare_failed();
  struct stat info {};
  bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  bool ok = ours && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok) return prepare_failed();
  return {};
}

std::expected<Session, std::string> prepare_session(const fs::path& root, const Limits& limits) {
  if (auto made = make_private(root); !made) return std::unexpected(made.error());
  sweep(root, limits.stale_after);
  Session session(root / session_name());
  if (!make_private(session.dir()) || !make_private(session.config_dir())) return prepare_failed();
  if (auto written = write_config(session.config_dir() / "cli-config.json"); !written) return prepare_failed();
  return session;
}

json::Json cli_config() {
  return {
      {"version", 1},
      {"editor", {{"vimMode", false}}},
      {"permissions",
       {{"allow", json::Json::array()},
        {"deny", {"Read(**)", "Read(/**)", "Write(**)", "Write(/**)", "Shell(*)", "WebFetch(*)"}}}},
      {"approvalMode", "allowlist"},
      {"sandbox", {{"mode", "disabled"}}},
      {"autoAcceptWebSearch", false},
  };
}

std::string cli_config_text() { return cli_config().dump(2); }

std::vector<fs::path> hidden_paths(const fs::path& home) {
  std::set<fs::path> paths;
  for (auto hidden : kHiddenPaths) {
    fs::path joined = without_trailing_separator(home / std::string(hidden));
    paths.insert(joined);
    std::error_code ec;
    fs::path canonical = fs::canonical(joined, ec);
    paths.insert(ec ? joined : without_trailing_separator(canonical));
  }
  return {paths.begin(), paths.end()};
}

std::string isolation_policy(const fs::path& home) {
  std::string profile = "(version 1) (allow default)";
  for (const auto& path : hidden_paths(home)) {
    profile += " (deny file-read* (subpath " + json_string(path.native()) + "))";
  }
  return profile;
}

std::vector<std::string> sandbox_argv(const fs::path& home, const fs::path& program) {
  std::vector<std::string> argv = {kSandboxProgram, "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  for (const auto& target : sandbox_targets(home)) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      argv.insert(argv.end(), {"--tmpfs", target.native()});
    } else {
      argv.insert(argv.end(), {"--ro-bind", "/dev/null", target.native()});
    }
  }
  argv.insert(argv.end(), {"--die-with-parent", "--", program.native()});
  return argv;
}

std::vector<fs::path> sandbox_targets(const fs::path& home) {
  // bubblewrap mounts on nothing but a real file or folder: a link is hidden
  // by covering what it points at, wherever that lies, and a path that does
  // not resolve (a dangling link, a path that does not exist) has nothing
  // to cover; a mount point that does not exist would be made in the
  // owner's real home folder.
  std::set<fs::path> targets;
  for (auto hidden : kHiddenPaths) {
    std::error_code ec;
    fs::path canonical = fs::canonical(home / std::string(hidden), ec);
    if (!ec) targets.insert(without_trailing_separator(canonical));
  }
  return {targets.begin(), targets.end()};
}

std::optional<std::string> sandbox_problem(const fs::path& home, std::chrono::milliseconds time_limit) {
  auto argv = sandbox_argv(home, "/bin/true");
  auto child = process::Child::spawn({.argv = std::move(argv), .stderr_limit = kMaxSandboxReasonBytes});
  if (!child) return std::string(kSandboxFailedText) + "bubblewrap is not installed";
  child->close_stdin();
  // The deadline kills the child, which then ends with a status too.
  auto ended = child->wait(process::Clock::now() + time_limit);
  if (ended && *ended == 0) return std::nullopt;
  std::string reason = child->stderr_text();
  if (reason.starts_with("bwrap: ")) reason.erase(0, 7);
  if (auto line_end = reason.find('\n'); line_end != std::string::npos) reason.resize(line_end);
  if (reason.empty()) reason = ended ? "bubblewrap ended with status " + std::to_string(*ended) : ended.error();
  return std::string(kSandboxFailedText) + lossy_utf8(reason);
}

std::expected<process::SpawnOptions, std::string> runtime_command(const fs::path& program, const Session& session) {
  auto home = absolute_env("HOME");
  if (!home) return std::unexpected(std::string(kHomeUnavailableText));
  process::SpawnOptions command;
  command.argv = sandbox_argv(*home, program);
  command.working_directory = session.dir().native();
  command.new_process_group = true;
  return command;
}

void configure(process::SpawnOptions& command, const Session& session) {
  command.argv.emplace_back("acp");
  set_variable(command.environment, "CURSOR_CONFIG_DIR", session.config_dir().native());
  set_variable(command.environment, "CURSOR_DATA_DIR", session.config_dir().native());
  for (auto name : kHiddenVariables) {
    std::erase_if(command.environment, [&](const std::string& e) { return e.starts_with(std::string(name) + "="); });
  }
}

AuthStatus auth_status(const fs::path& program, const Folders& folders, const Limits& limits) {
  auto session = new_session(limits);
  if (!session) return AuthStatus::CheckFailed;
  process::SpawnOptions options;
  options.argv = {program.native(), "status", "--format", "json"};
  options.environment = {"CURSOR_CONFIG_DIR=" + session->config_dir().native(), "NO_OPEN_BROWSER=1"};
  auto own = probe_environment({std::begin(kStatusVariables), std::end(kStatusVariables)}, folders);
  options.environment.insert(options.environment.end(), own.begin(), own.end());
  options.environment.push_back("CURSOR_DATA_DIR=" + session->config_dir().native());
  options.working_directory = session->dir().native();
  options.discard_stderr = true;
  options.new_process_group = true;
  auto child = process::Child::spawn(options);
  if (!child) return AuthStatus::CheckFailed;
  child->close_stdin();
  auto read = child->read_to_end(kMaxStatusBytes, process::Clock::now() + limits.status_time);
  child->kill_group();
  if (read.status != process::OutputStatus::Complete) return AuthStatus::CheckFailed;
  return read_status(read.output.text());
}

AuthStatus read_status(std::string_view output) {
  if (output.size() > kMaxStatusBytes) return AuthStatus::CheckFailed;
  auto value = json::parse_strict(output);
  if (!value || !value->is_object()) return AuthStatus::CheckFailed;
  auto it = value->find("isAuthenticated");
  if (it == value->end() || !it->is_boolean()) return AuthStatus::CheckFailed;
  return it->get<bool>() ? AuthStatus::SignedIn : AuthStatus::SignInNeeded;
}

void normalize(json::Json& call) {
  if (!call.is_object()) return;
  auto raw = call.find("rawInput");
  if (raw == call.end() || !raw->is_object()) return;
  auto server = text_at(*raw, "providerIdentifier");
  auto tool = text_at(*raw, "toolName");
  auto args = raw->find("args");
  if (!server || server->empty() || !tool || tool->empty() || args == raw->end() || !args->is_object()) return;
  if (text_at(call, "title") != *server + "-" + *tool + ": " + *tool) return;
  json::Json arguments = *args;
  call["title"] = "mcp." + *server + "." + *tool;
  call["rawInput"] = {{"arguments", std::move(arguments)}, {"server", *server}, {"tool", *tool}};
}

bool web_request(const json::Json& call) {
  std::string title = text_at(call, "title").value_or("");
  if (text_at(call, "kind") == "search") {
    if (title.starts_with("Web search")) return true;
    if (title.size() < 10) return false;
  }
  return title == "Allow web search?";
}

}  // namespace ostrel::runtimes::cursor
