#include "desktop/assistant/runtime_install/runtime_setup_command.h"

#include <cerrno>

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/uuid.h"
#include "desktop/app/terminal_opener.h"
#include "runtime-connections/runtime_setup.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtime_install {

namespace fs = std::filesystem;

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

std::unexpected<std::string> failure(const char* text) { return std::unexpected(std::string(text)); }

app::CommandReply begin_setup(const app::AppHandle& app, const std::string& runtime_id) {
  auto script = runtimes::setup_script(runtime_id, runtimes::search_paths());
  if (!script) return std::unexpected(script.error());
  if (!app.options().data_dir) return failure(kAppStorageUnavailableText);
  auto launcher = write_launcher(*app.options().data_dir, runtime_id, *script);
  if (!launcher) return std::unexpected(launcher.error());
  const auto& terminal = app.options().terminal_opener;
  if (!terminal) return failure(kOpenTerminalText);
  if (auto opened = terminal->open(*launcher); !opened) {
    spdlog::warn("runtime setup: {}", opened.error());
    return failure(kOpenTerminalText);
  }
  return app::Json(nullptr);
}

boost::asio::awaitable<app::CommandReply> begin_runtime_setup(const app::CommandCall& call, const app::Args& args) {
  std::string runtime_id = args.text("runtimeId");
  // It looks for programs, writes files and waits for the terminal. The
  // work refers to this frame, which outlives it.
  auto work = [&call, &runtime_id] { return begin_setup(call.app, runtime_id); };
  co_return co_await call.app.runtime().blocking(work);
}

}  // namespace

std::expected<fs::path, std::string> write_launcher(const fs::path& data_dir, std::string_view runtime_id,
                                                    std::string_view script) {
  fs::path folder = data_dir / kSetupFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure(kSetupFolderCreateText);

  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) return failure(kSetupFolderUnavailableText);
  if (S_ISLNK(named.st_mode)) return failure(kSetupFolderLinkText);
  if (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid()) return failure(kSetupFolderUnavailableText);
  // Everything below works on the folder that was checked, by descriptor.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (dir.get() < 0 || ::fstat(dir.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    return failure(kSetupFolderUnavailableText);
  }
  if (::fchmod(dir.get(), 0700) != 0) return failure(kSetupFolderProtectText);

  auto id = uuid::random();
  if (!id) return failure(kPrepareSignInText);
  std::string temporary = uuid::hyphenated(*id) + ".tmp";
  Descriptor file(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (file.get() < 0) return failure(kPrepareSignInText);
  auto discard = [&] { ::unlinkat(dir.get(), temporary.c_str(), 0); };
  if (::fchmod(file.get(), 0700) != 0) {
    discard();
    return failure(kPrepareSignInText);
  }
  if (!write_all(file.get(), script) || ::fsync(file.get()) != 0 || !file.close()) {
    discard();
    return failure(kSaveLauncherText);
  }
  std::string name = std::string(runtime_id) + ".command";
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
    discard();
    return failure(kPublishLauncherText);
  }
  return folder / name;
}

void register_setup_commands(app::CommandTable& table) {
  table.serve("begin_runtime_setup", app::AsyncBody(begin_runtime_setup));
}

}  // namespace ostrel::runtime_install
