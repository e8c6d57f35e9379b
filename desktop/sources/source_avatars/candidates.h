// What every avatar source shares: the candidate record, the test that
// admits an image file named by another application, and the avatar JPEG
// made from a file or from bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sys/stat.h>

#include "core/bytes.h"

namespace ostrel::source_avatars {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxSourceFileBytes = 16'777'216;
inline constexpr std::size_t kMaxAvatarBytes = 131'072;

struct FileImage {
  fs::path path;  // canonical; passed `inside`
  dev_t device = 0;
  ino_t inode = 0;
};
struct BytesImage {
  std::string bytes;
};
struct UrlImage {
  std::string url;
};
using FoundImage = std::variant<FileImage, BytesImage, UrlImage>;

struct Found {
  FoundImage image;
  std::string handle_key;
  std::string origin;
  std::int64_t observed_at = 0;
};

struct CheckedFile {
  fs::path canonical;
  struct stat status {};
};

// `path` when it is itself a regular image file of 1 byte to 16 MiB (a final
// link is refused) whose canonical path lies inside the canonical `root`,
// and its first bytes show JPEG, PNG, WebP or an ISO media container (HEIC).
std::optional<CheckedFile> inside(const fs::path& root, const fs::path& path);
// The candidate of a checked file: origin "<size>-<mtime ns>", seen at its mtime.
Found found(std::string handle_key, const CheckedFile& file);

// "c-" and the first 32 hex digits of the SHA-256 of a Contacts thumbnail.
std::string thumbnail_origin(std::string_view bytes);

// The avatar JPEG of a checked file. The file is opened without following
// a link and must still be the file that `inside` saw; that open file is
// what is decoded.
std::optional<std::string> avatar_jpeg(const FileImage& file);
std::optional<std::string> avatar_jpeg_bytes(std::string_view bytes);
// Keeps a native buffer's copy when it is a JPEG of 3 to 131,072 bytes;
// always frees the buffer.
std::optional<std::string> take_jpeg(unsigned char* buffer, std::size_t length);

}  // namespace ostrel::source_avatars
