#include "desktop/sources/source_avatars/candidates.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/crypto.h"
#include "desktop/sources/messages/confined_files.h"
#include "desktop/sources/messages/whatsapp_store.h"
#include "native/avatar_jpeg.h"

namespace ostrel::source_avatars {

namespace {

constexpr std::size_t kHeadBytes = 16;

std::int64_t nanoseconds(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool iso_media(const Bytes& head) {
  return head.size() >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0;
}

}  // namespace

std::optional<CheckedFile> inside(const fs::path& root, const fs::path& path) {
  CheckedFile out;
  if (::lstat(path.c_str(), &out.status) != 0 || !S_ISREG(out.status.st_mode)) return std::nullopt;
  if (out.status.st_size < 1 || static_cast<std::uint64_t>(out.status.st_size) > kMaxSourceFileBytes) {
    return std::nullopt;
  }
  auto canonical = local_messages::canonical_path(path);
  auto folder = local_messages::canonical_path(root);
  if (!canonical || !folder || !local_messages::inside(*folder, *canonical)) return std::nullopt;
  local_messages::FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return std::nullopt;
  auto head = local_messages::read_prefix(file, kHeadBytes);
  if (!head) return std::nullopt;
  if (!whatsapp_view::sniff(ByteView(*head)) && !iso_media(*head)) return std::nullopt;
  out.canonical = std::move(*canonical);
  return out;
}

Found found(std::string handle_key, const CheckedFile& file) {
  const struct timespec& mtime = file.status.st_mtim;
  std::int64_t ns = nanoseconds(mtime);
  Found out;
  out.image = FileImage{file.canonical, file.status.st_dev, file.status.st_ino};
  out.handle_key = std::move(handle_key);
  out.origin = std::to_string(file.status.st_size) + "-" + std::to_string(ns);
  out.observed_at = ns / 1'000'000'000;
  return out;
}

std::string thumbnail_origin(std::string_view bytes) { return "c-" + crypto::sha256_hex(bytes).substr(0, 32); }

std::optional<std::string> take_jpeg(unsigned char* buffer, std::size_t length) {
  if (buffer == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (length >= 3 && length <= kMaxAvatarBytes && buffer[0] == 0xFF && buffer[1] == 0xD8 && buffer[2] == 0xFF) {
    out.emplace(reinterpret_cast<const char*>(buffer), length);
  }
  std::free(buffer);
  return out;
}

std::optional<std::string> avatar_jpeg(const FileImage& image) {
  local_messages::FileHandle file(::open(image.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return std::nullopt;
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != image.device ||
      now.st_ino != image.inode || static_cast<std::uint64_t>(now.st_size) > kMaxSourceFileBytes) {
    return std::nullopt;
  }
  std::string path = file.proc_path();
  std::size_t length = 0;
  unsigned char* buffer = ostrel_file_avatar_jpeg(path.c_str(), &length);
  return take_jpeg(buffer, length);
}

std::optional<std::string> avatar_jpeg_bytes(std::string_view bytes) {
  std::size_t length = 0;
  unsigned char* buffer =
      ostrel_bytes_avatar_jpeg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &length);
  return take_jpeg(buffer, length);
}

}  // namespace ostrel::source_avatars
