#include "desktop/assistant/local_assistant/workspace_files.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base64.h"
#include "desktop/app/runtime.h"
#include "desktop/assistant/local_assistant/workspace_path.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::local_assistant {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr char kInvalidUtf8Text[] = "stream did not contain valid UTF-8";

std::string child_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string lower(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Opened without waiting (a pipe with no writer would hold the open), then
// read only when it is a regular file within the limit.
Result<std::string> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotARegularFileText));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxOpenBytes) return std::unexpected(std::string(kFileTooLargeText));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char block[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
    // A file that grew while it was read.
    if (bytes.size() > kMaxOpenBytes) return std::unexpected(std::string(kFileTooLargeText));
  }
  return bytes;
}

}  // namespace

std::string last_name(const std::string& path) {
  // The last component that is neither empty (a trailing separator) nor ".".
  std::string name;
  for (const auto& part : fs::path(path)) {
    const std::string piece = part.string();
    if (piece.empty() || piece == "." || piece == "/") continue;
    name = piece;
  }
  if (name == "..") return {};
  return runtimes::local::lossy_utf8(name);
}

Result<Json> get_file_tree(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string(kPathMissingText));
  Json root = {{"name", last_name(path)}, {"path", path}, {"is_dir", true}, {"children", Json::array()}};
  if (!S_ISDIR(st.st_mode)) return root;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(os_error_text(errno));
  struct Child {
    std::string name;
    bool folder;
  };
  std::vector<Child> children;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      int code = errno;
      ::closedir(dir);
      if (code != 0) return std::unexpected(os_error_text(code));
      break;
    }
    std::string name = runtimes::local::lossy_utf8(entry->d_name);
    if (name.empty() || name.front() == '.') continue;
    struct stat child{};
    bool folder = ::fstatat(::dirfd(dir), entry->d_name, &child, 0) == 0 && S_ISDIR(child.st_mode);
    children.push_back({std::move(name), folder});
  }
  std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    if (a.folder != b.folder) return a.folder;
    return lower(a.name) < lower(b.name);
  });
  for (const auto& c : children) {
    root["children"].push_back(
        Json{{"name", c.name}, {"path", child_path(path, c.name)}, {"is_dir", c.folder}, {"children", nullptr}});
  }
  return root;
}

Result<std::string> read_file_content(const std::string& path) {
  auto bytes = read_all(path);
  if (!bytes) return bytes;
  if (!runtimes::local::valid_utf8(*bytes)) return std::unexpected(std::string(kInvalidUtf8Text));
  return bytes;
}

Result<void> save_file_content(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(os_error_text(errno));
  out << content;
  out.flush();
  if (!out) return std::unexpected(os_error_text(errno));
  return {};
}

Result<std::string> read_image_base64(const std::string& path) {
  auto bytes = read_all(path);
  if (!bytes) return bytes;
  return base64::encode(*bytes);
}

void register_workspace_file_commands(app::CommandTable& table) {
  using app::Args;
  using app::CommandCall;
  using app::CommandReply;
  auto reply = [](auto value) -> CommandReply {
    if (!value) return std::unexpected(value.error());
    if constexpr (std::is_same_v<decltype(value), Result<void>>) {
      return Json(nullptr);
    } else {
      return Json(std::move(*value));
    }
  };
  // Each body's file work runs on the blocking pool; the answer follows.
  auto off_loop = [](auto work) {
    return app::AsyncBody([work](const CommandCall& call, const Args& a) -> boost::asio::awaitable<CommandReply> {
      auto run = [&work, &a] { return work(a); };
      co_return co_await call.app.runtime().blocking(run);
    });
  };
  table.serve("get_file_tree", off_loop([reply](const Args& a) { return reply(get_file_tree(a.text("path"))); }));
  table.serve("read_file_content",
              off_loop([reply](const Args& a) { return reply(read_file_content(a.text("path"))); }));
  table.serve("save_file_content",
              off_loop([reply](const Args& a) { return reply(save_file_content(a.text("path"), a.text("content"))); }));
  table.serve("read_image_base64",
              off_loop([reply](const Args& a) { return reply(read_image_base64(a.text("path"))); }));
}

}  // namespace ostrel::local_assistant
