#include "desktop/sources/instagram/folders.h"

#include <atomic>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "desktop/account/slots.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/worker_script.h"
#include "runtime-connections/developer_tools.h"

namespace ostrel::instagram {

namespace {

namespace fs = std::filesystem;
namespace developer_tools = runtimes::developer_tools;

constexpr const char* kCopiedVariables[] = {"HOME", "TMPDIR", "LANG", "SSL_CERT_FILE"};
constexpr char kSessionService[] = "instagram-session";

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return fail(kSaveFailedText);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

std::shared_ptr<session::Store> session_store(const app::AppHandle& app) {
  auto& state = app.state<InstagramState>();
  std::lock_guard lock(state.store_lock);
  if (!state.store) {
    state.store = std::make_shared<session::Store>(
        ostrel_account::application_identifier(app) + "." + kSessionService, ostrel_account::secrets(app));
  }
  return state.store;
}

std::shared_ptr<session::Store> existing_store(const app::AppHandle& app) {
  auto& state = app.state<InstagramState>();
  std::lock_guard lock(state.store_lock);
  return state.store;
}

std::expected<fs::path, std::string> base(const app::AppHandle& app) {
  const auto& data = app.options().data_dir;
  if (!data) return fail(kStorageUnavailableText);
  fs::path folder = *data / kBaseName;
  if (auto made = private_dir(folder); !made) return std::unexpected(std::move(made.error()));
  return folder;
}

std::expected<void, std::string> private_dir(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return fail(kCreateFailedText);
  if (::chmod(folder.c_str(), 0700) != 0) return fail(kProtectFailedText);
  return {};
}

std::expected<fs::path, std::string> account_root(const app::AppHandle& app, std::string_view account) {
  auto folder = base(app);
  if (!folder) return folder;
  fs::path root = *folder / crypto::sha256_hex(account);
  if (auto made = private_dir(root); !made) return std::unexpected(std::move(made.error()));
  (void)session_store(app)->bind(account, root);
  return root;
}

std::expected<void, std::string> write_private(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(kSaveFailedText);
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) return fail(kSaveFailedText);
  return written;
}

namespace {

// `bytes` written to `target` through a temporary file renamed into place.
std::expected<void, std::string> write_renamed(const fs::path& target, std::string_view bytes) {
  // One name per writer: two runs writing at once never mix their bytes.
  static std::atomic<std::uint64_t> counter{0};
  std::string name = ".worker.";
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(counter.fetch_add(1));
  name += ".tmp";
  const fs::path temporary = target.parent_path() / name;
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(kSaveFailedText);
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0) written = fail(kSaveFailedText);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = fail(kSaveFailedText);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

std::expected<fs::path, std::string> write_script(const fs::path& base_folder) {
  // The module before its launcher: a run that starts meanwhile finds the
  // module the launcher beside it names.
  if (auto module = write_renamed(base_folder / kModuleName, worker_module()); !module) {
    return std::unexpected(std::move(module.error()));
  }
  const fs::path target = base_folder / kScriptName;
  if (auto script = write_renamed(target, worker_script()); !script) return std::unexpected(std::move(script.error()));
  return target;
}

std::vector<fs::path> tool_folders(const std::optional<fs::path>& developer_dir) {
  std::vector<fs::path> folders = {"/usr/local/bin"};
  if (developer_dir) folders.push_back(*developer_dir / "usr/bin");
  return folders;
}

std::optional<fs::path> setup_tool(std::string_view name, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code error;
    fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> python(const app::AppHandle& app) {
  const auto& configured = app.state<InstagramState>().tool_folders;
  const auto folders = configured ? *configured : tool_folders(developer_tools::developer_dir());
  auto interpreter = setup_tool("python3", folders);
  auto git = setup_tool("git", folders);
  if (!interpreter || !git) return fail(kNeedsToolsText);
  return *interpreter;
}

WorkerCommand command(const fs::path& program) {
  WorkerCommand child;
  child.program = program.string();
  runtimes::Folders search = {"/usr/local/bin", "/usr/bin", "/bin"};
  if (auto guard = developer_tools::guard_dir()) developer_tools::insert_guard(search, *guard);
  std::string path;
  bool joinable = true;
  for (const auto& folder : search) {
    if (folder.native().find(':') != std::string::npos) joinable = false;
    if (!path.empty()) path.push_back(':');
    path += folder.native();
  }
  child.environment.push_back("PATH=" + (joinable ? path : std::string()));
  child.environment.push_back("PYTHONUNBUFFERED=1");
  for (const char* name : kCopiedVariables) {
    if (const char* value = std::getenv(name)) child.environment.push_back(std::string(name) + "=" + value);
  }
  return child;
}

bool session_present(const app::AppHandle& app, std::string_view account, const fs::path& root) {
  return session_store(app)->present(account, root);
}

bool connected(const app::AppHandle& app, std::string_view account, const fs::path& root) {
  auto folder = base(app);
  if (!folder) return false;
  std::error_code error;
  if (!fs::is_regular_file(*folder / kVenvPython, error)) return false;
  return session_present(app, account, root);
}

}  // namespace ostrel::instagram
