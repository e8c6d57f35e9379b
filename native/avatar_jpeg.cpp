#include "native/avatar_jpeg.h"

#include <cstring>
#include <string>

#include <glib.h>

#include "native/picture_jpeg.h"

namespace {

constexpr ostrel::native::JpegLimits kAvatar{256, 131'072};
constexpr size_t kMaxInputBytes = 16'777'216;

}  // namespace

extern "C" unsigned char* ostrel_file_avatar_jpeg(const char* path, size_t* length) {
  if (length != nullptr) *length = 0;
  if (path == nullptr || length == nullptr) return nullptr;
  if (!g_utf8_validate(path, -1, nullptr)) return nullptr;
  return ostrel::native::file_jpeg(path, kAvatar, length);
}

extern "C" unsigned char* ostrel_bytes_avatar_jpeg(const unsigned char* bytes, size_t size, size_t* length) {
  if (bytes == nullptr || length == nullptr || size < 1 || size > kMaxInputBytes) return nullptr;
  *length = 0;
  // The caller's bytes may change under the decoder; it reads its own copy.
  std::string copy(reinterpret_cast<const char*>(bytes), size);
  return ostrel::native::bytes_jpeg(reinterpret_cast<const unsigned char*>(copy.data()), copy.size(), kAvatar,
                                    length);
}
