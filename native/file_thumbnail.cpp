#include "native/file_thumbnail.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <vips/vips.h>

namespace {

constexpr int kLongestSide = 640;
constexpr size_t kMaxJpegBytes = 262'144;
constexpr int kQualities[] = {82, 66, 50};

// The loaders of the picture kinds that the readers send here; every other
// loader (ImageMagick, PDF, slides) stays out of reach of a file that only
// claims to be a picture.
constexpr std::string_view kLoaders[] = {"VipsForeignLoadJpegFile",  "VipsForeignLoadPngFile", "VipsForeignLoadSpngFile",
                                         "VipsForeignLoadWebpFile",  "VipsForeignLoadNsgifFile",
                                         "VipsForeignLoadGifFile",   "VipsForeignLoadHeifFile"};

bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = VIPS_INIT("ostrel") == 0;
    if (ok) {
      vips_block_untrusted_set(TRUE);
      vips_cache_set_max(0);
    }
  });
  return ok;
}

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};

bool allowed_loader(const char* path) {
  const char* loader = vips_foreign_find_load(path);
  if (loader == nullptr) return false;
  for (auto allowed : kLoaders) {
    if (allowed == loader) return true;
  }
  return false;
}

}  // namespace

extern "C" unsigned char* ostrel_file_thumbnail_jpeg(const char* path, size_t* length) {
  if (length != nullptr) *length = 0;
  if (path == nullptr || length == nullptr || !ready()) return nullptr;
  if (!allowed_loader(path)) {
    vips_error_clear();
    return nullptr;
  }
  VipsImage* loaded = vips_image_new_from_file(path, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (loaded == nullptr) {
    vips_error_clear();
    return nullptr;
  }
  std::unique_ptr<VipsImage, Unref> image(loaded);

  VipsImage* scaled = nullptr;
  // Scaling the loaded image (not the file) never uses an embedded preview;
  // the orientation tag is applied on the way.
  if (vips_thumbnail_image(image.get(), &scaled, kLongestSide, "height", kLongestSide, "size", VIPS_SIZE_DOWN,
                           nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  std::unique_ptr<VipsImage, Unref> thumb(scaled);
  if (vips_image_hasalpha(thumb.get())) {
    VipsImage* flat = nullptr;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    int rc = vips_flatten(thumb.get(), &flat, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0) {
      vips_error_clear();
      return nullptr;
    }
    thumb.reset(flat);
  }

  for (int quality : kQualities) {
    void* buffer = nullptr;
    size_t size = 0;
    if (vips_jpegsave_buffer(thumb.get(), &buffer, &size, "Q", quality, "strip", TRUE, nullptr) != 0) {
      vips_error_clear();
      return nullptr;
    }
    if (size >= 1 && size <= kMaxJpegBytes) {
      auto* out = static_cast<unsigned char*>(std::malloc(size));
      if (out != nullptr) {
        std::memcpy(out, buffer, size);
        *length = size;
      }
      g_free(buffer);
      return out;
    }
    g_free(buffer);
  }
  return nullptr;
}
