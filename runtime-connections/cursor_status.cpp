#include "runtime-connections/cursor_status.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/json.h"
#include "core/process.h"
#include "runtime-connections/limits.h"

namespace ostrel::runtimes::cursor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCursorAnswerLimit = 65'536;

constexpr std::string_view kCursorVariables[] = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "SHELL",
                                                 "CURSOR_API_KEY"};

// The per-user parent of the check's folders: "ostrel-cursor" in
// XDG_RUNTIME_DIR, else "ostrel-cursor-<uid>" in the shared temporary
// folder. An entry there that is a link, not a folder or not ours is
// refused, never changed.
std::optional<fs::path> private_root() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = runtime_dir != nullptr && runtime_dir[0] == '/'
                      ? fs::path(runtime_dir) / "ostrel-cursor"
                      : fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") /
                            ("ostrel-cursor-" + std::to_string(::geteuid()));
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  if ((info.st_mode & 07777) != 0700 && ::chmod(root.c_str(), 0700) != 0) return std::nullopt;
  return root;
}

// A private folder of the Cursor check, removed with everything in it when
// the check ends.
class CursorSession {
 public:
  static std::optional<CursorSession> create() {
    auto root = private_root();
    if (!root) return std::nullopt;
    static std::atomic<std::uint64_t> next{0};
    std::error_code ec;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path dir = *root / (std::to_string(::getpid()) + "-" + std::to_string(next++) + "-" + std::to_string(nanos));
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

}  // namespace

AuthStatus auth_status(const fs::path& program, const Folders& folders) {
  const auto limit = limits().status_probe;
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

}  // namespace ostrel::runtimes::cursor
