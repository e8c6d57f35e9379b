#include "native/picture_jpeg.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <vips/vips.h>

namespace ostrel::native {
namespace {

constexpr std::string_view kFileLoaders[] = {"VipsForeignLoadJpegFile",  "VipsForeignLoadPngFile",
                                             "VipsForeignLoadSpngFile",  "VipsForeignLoadWebpFile",
                                             "VipsForeignLoadNsgifFile", "VipsForeignLoadGifFile",
                                             "VipsForeignLoadHeifFile"};
constexpr std::string_view kBufferLoaders[] = {"VipsForeignLoadJpegBuffer",  "VipsForeignLoadPngBuffer",
                                               "VipsForeignLoadSpngBuffer",  "VipsForeignLoadWebpBuffer",
                                               "VipsForeignLoadNsgifBuffer", "VipsForeignLoadGifBuffer",
                                               "VipsForeignLoadHeifBuffer"};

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
using Image = std::unique_ptr<VipsImage, Unref>;

template <std::size_t N>
bool allowed(const char* loader, const std::string_view (&list)[N]) {
  if (loader == nullptr) return false;
  for (auto name : list) {
    if (name == loader) return true;
  }
  return false;
}

// HEIC files may carry a stored preview that libvips' own thumbnailer would
// take instead of the image, so they are decoded whole and then scaled.
bool heif(const char* loader) { return std::string_view(loader).starts_with("VipsForeignLoadHeif"); }

unsigned char* fail() {
  vips_error_clear();
  return nullptr;
}

unsigned char* encode(VipsImage* scaled, const JpegLimits& limits, std::size_t* length) {
  Image thumb(scaled);
  if (vips_image_hasalpha(thumb.get())) {
    VipsImage* flat = nullptr;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    int rc = vips_flatten(thumb.get(), &flat, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0) return fail();
    thumb.reset(flat);
  }
  for (int quality : limits.qualities) {
    void* buffer = nullptr;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(thumb.get(), &buffer, &size, "Q", quality, "strip", TRUE, nullptr) != 0) return fail();
    if (size >= 1 && size <= limits.max_bytes) {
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

unsigned char* scale_loaded(VipsImage* loaded, const JpegLimits& limits, std::size_t* length) {
  if (loaded == nullptr) return fail();
  Image image(loaded);
  VipsImage* scaled = nullptr;
  if (vips_thumbnail_image(image.get(), &scaled, limits.longest_side, "height", limits.longest_side, "size",
                           VIPS_SIZE_DOWN, nullptr) != 0) {
    return fail();
  }
  return encode(scaled, limits, length);
}

}  // namespace

unsigned char* image_jpeg(VipsImage* image, const JpegLimits& limits, std::size_t* length) {
  if (length != nullptr) *length = 0;
  if (image == nullptr || length == nullptr) {
    if (image != nullptr) g_object_unref(image);
    return nullptr;
  }
  return encode(image, limits, length);
}

bool pictures_ready() { return ready(); }

bool picture_file_loader(const char* loader) { return allowed(loader, kFileLoaders); }

unsigned char* file_jpeg(const char* path, const JpegLimits& limits, std::size_t* length) {
  if (length != nullptr) *length = 0;
  if (path == nullptr || length == nullptr || !ready()) return nullptr;
  const char* loader = vips_foreign_find_load(path);
  if (!allowed(loader, kFileLoaders)) return fail();
  if (heif(loader)) {
    return scale_loaded(vips_image_new_from_file(path, "access", VIPS_ACCESS_SEQUENTIAL, nullptr), limits, length);
  }
  // The thumbnailer shrinks JPEG and WebP while decoding them, which still
  // draws from the full image, and applies the orientation tag.
  VipsImage* scaled = nullptr;
  if (vips_thumbnail(path, &scaled, limits.longest_side, "height", limits.longest_side, "size", VIPS_SIZE_DOWN,
                     nullptr) != 0) {
    return fail();
  }
  return encode(scaled, limits, length);
}

unsigned char* bytes_jpeg(const unsigned char* data, std::size_t size, const JpegLimits& limits,
                          std::size_t* length) {
  if (length != nullptr) *length = 0;
  if (data == nullptr || size == 0 || length == nullptr || !ready()) return nullptr;
  const char* loader = vips_foreign_find_load_buffer(data, size);
  if (!allowed(loader, kBufferLoaders)) return fail();
  if (heif(loader)) {
    return scale_loaded(vips_image_new_from_buffer(data, size, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr), limits,
                        length);
  }
  VipsImage* scaled = nullptr;
  if (vips_thumbnail_buffer(const_cast<unsigned char*>(data), size, &scaled, limits.longest_side, "height",
                            limits.longest_side, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    return fail();
  }
  return encode(scaled, limits, length);
}

}  // namespace ostrel::native
