// Files that another application's database names, opened only when they
// are what was checked: a regular file (never a symbolic link) of a bounded
// size whose canonical path lies inside the canonical folder of its store.
//
// The checks on the path are repeated on the opened file: it is opened
// without following a final link, its status is read from the descriptor
// and the descriptor's own path must be the canonical path that was checked.
// A file swapped for a link or moved out of the folder between the check
// and the read is therefore refused instead of read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace ostrel::local_messages {

namespace fs = std::filesystem;

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // A path that names exactly this open file, for libraries that take a path.
  std::string proc_path() const;

 private:
  int fd_ = -1;
};

struct CheckedFile {
  fs::path canonical;
  std::uint64_t size = 0;
  FileHandle file;
};

// Canonical path of `path`, resolving every link; nothing when it cannot be resolved.
std::optional<fs::path> canonical_path(const fs::path& path);

// Whether canonical `path` lies inside canonical `root`, by whole components.
bool inside(const fs::path& root, const fs::path& path);

// The status of `path` itself (a final link not followed): a regular file of
// `min_bytes` to `max_bytes` gives its size.
std::optional<std::uint64_t> regular_size(const fs::path& path, std::uint64_t min_bytes, std::uint64_t max_bytes);

// Opens the canonical path of a regular file of `min_bytes` to `max_bytes`,
// refusing a link, another kind of file, or a descriptor that names another path.
std::optional<CheckedFile> open_checked(const fs::path& canonical, std::uint64_t min_bytes, std::uint64_t max_bytes);

// `candidate` when it is itself a regular file of 1 to `max_bytes` bytes
// whose canonical path lies inside the canonical `root`; gives that
// canonical path.
std::optional<fs::path> inside_up_to(const fs::path& root, const fs::path& candidate, std::uint64_t max_bytes);

// Reads up to `limit` bytes from the start of an open file.
std::optional<Bytes> read_prefix(const FileHandle& file, std::size_t limit);

}  // namespace ostrel::local_messages
