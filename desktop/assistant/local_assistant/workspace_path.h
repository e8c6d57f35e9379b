// Keeps the assistant's file tools inside their workspace folder.
//
// `workspace_path` refuses any ".." in the requested path, resolves the rest
// against the canonical workspace root (symbolic links resolved) and
// refuses what lies outside it. The file tools then open the resolved path
// beneath an open handle of the root with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS), so a link swapped in after the check cannot lead
// them outside either; missing folders are made one by one beneath it.
//
// Failures: "Path must be within workspace", "Invalid workspace: {e}",
// "Invalid path", or the system's text "{message} (os error {code})".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include "desktop/assistant/local_assistant/ollama_chat.h"

namespace ostrel::local_assistant {

inline constexpr char kOutsideWorkspaceText[] = "Path must be within workspace";
inline constexpr char kInvalidWorkspaceText[] = "Invalid workspace: ";
inline constexpr char kInvalidPathText[] = "Invalid path";

struct WorkspacePath {
  std::filesystem::path root;  // the canonical workspace root
  std::filesystem::path path;  // the resolved path, inside `root`
};

Result<WorkspacePath> workspace_path(const std::filesystem::path& root, std::string_view requested,
                                     bool allow_missing);

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens the checked path beneath its root. A path that leaves the root on
// the way fails with "Path must be within workspace"; other failures are
// the system's text.
Result<Fd> open_beneath(const WorkspacePath& where, int flags, mode_t mode = 0);

// Makes the missing folders above the checked path, each beneath the root.
Result<void> make_parents_beneath(const WorkspacePath& where);

}  // namespace ostrel::local_assistant
