#include "native/photos/library_images.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "native/picture_jpeg.h"

namespace ostrel::photos {
namespace {

constexpr int kUnbounded = VIPS_MAX_COORD;
constexpr std::string_view kTiffLoader = "VipsForeignLoadTiffFile";

bool allowed_loader(const char* loader) {
  return loader != nullptr && (native::picture_file_loader(loader) || kTiffLoader == loader);
}

bool heif(const char* loader) { return std::string_view(loader).starts_with("VipsForeignLoadHeif"); }

// Opens the header of an allowed picture; none for anything else.
Picture open_header(const std::filesystem::path& path, const char** loader_out) {
  if (!native::pictures_ready()) return nullptr;
  const char* loader = vips_foreign_find_load(path.c_str());
  if (!allowed_loader(loader)) {
    vips_error_clear();
    return nullptr;
  }
  Picture image(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                         VIPS_FAIL_ON_ERROR, nullptr));
  if (!image) {
    vips_error_clear();
    return nullptr;
  }
  auto pixels = static_cast<std::int64_t>(vips_image_get_width(image.get())) * vips_image_get_height(image.get());
  if (pixels <= 0 || pixels > kMaxPicturePixels) return nullptr;
  if (loader_out != nullptr) *loader_out = loader;
  return image;
}

// Decodes the whole picture now, so that a damaged file fails here and not
// while encoding. One thread decodes it: when rows fail to decode, the tile
// cache blackens them and marks them made, so that with several threads
// another one waiting for those rows takes them as pixels and the decoding
// can end as a success.
Picture decoded(VipsImage* picture) {
  VipsImage* copy = nullptr;
  if (vips_copy(picture, &copy, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  Picture alone(copy);
  vips_image_set_int(alone.get(), VIPS_META_CONCURRENCY, 1);
  Picture memory(vips_image_copy_memory(alone.get()));
  if (!memory) {
    vips_error_clear();
    return nullptr;
  }
  // What is made from the decoded pixels may use every thread again.
  vips_image_remove(memory.get(), VIPS_META_CONCURRENCY);
  return memory;
}

bool turned(VipsImage* image) {
  int orientation = vips_image_get_orientation(image);
  return orientation >= 5 && orientation <= 8;
}

}  // namespace

std::optional<PictureHeader> picture_header(const std::filesystem::path& path) {
  Picture image = open_header(path, nullptr);
  if (!image) return std::nullopt;
  PictureHeader header;
  header.width = vips_image_get_width(image.get());
  header.height = vips_image_get_height(image.get());
  if (turned(image.get())) std::swap(header.width, header.height);
  const void* blob = nullptr;
  std::size_t size = 0;
  if (vips_image_get_typeof(image.get(), VIPS_META_EXIF_NAME) != 0 &&
      vips_image_get_blob(image.get(), VIPS_META_EXIF_NAME, &blob, &size) == 0 && size > 0) {
    header.exif = read_exif(std::span(static_cast<const unsigned char*>(blob), size));
  }
  return header;
}

Picture load_picture(const std::filesystem::path& path, int side, Fit fit) {
  const char* loader = nullptr;
  Picture header = open_header(path, &loader);
  if (!header || side <= 0) return nullptr;
  int width = vips_image_get_width(header.get());
  int height = vips_image_get_height(header.get());
  if (turned(header.get())) std::swap(width, height);
  int box_width = side;
  int box_height = side;
  if (fit == Fit::fill) (width <= height ? box_height : box_width) = kUnbounded;
  VipsImage* scaled = nullptr;
  int rc = 0;
  if (heif(loader)) {
    // A HEIC file may carry a stored preview that the thumbnailer would
    // take instead of the picture.
    Picture whole(vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!whole) {
      vips_error_clear();
      return nullptr;
    }
    rc = vips_thumbnail_image(whole.get(), &scaled, box_width, "height", box_height, "size", VIPS_SIZE_DOWN, nullptr);
  } else {
    header.reset();
    rc = vips_thumbnail(path.c_str(), &scaled, box_width, "height", box_height, "size", VIPS_SIZE_DOWN, "fail_on",
                        VIPS_FAIL_ON_ERROR, nullptr);
  }
  if (rc != 0) {
    vips_error_clear();
    return nullptr;
  }
  Picture out(scaled);
  return decoded(out.get());
}

std::optional<Jpeg> bounded_jpeg(VipsImage* picture, int side, std::size_t max_bytes) {
  if (picture == nullptr || side <= 0) return std::nullopt;
  int width = vips_image_get_width(picture);
  int height = vips_image_get_height(picture);
  if (width <= 0 || height <= 0) return std::nullopt;
  double scale = std::min(1.0, static_cast<double>(side) / std::max(width, height));
  VipsImage* drawn = nullptr;
  if (scale < 1.0) {
    if (vips_resize(picture, &drawn, scale, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
  } else {
    g_object_ref(picture);
    drawn = picture;
  }
  int pixels = std::max(vips_image_get_width(drawn), vips_image_get_height(drawn));
  native::JpegLimits limits{side, max_bytes, native::kLibraryQualities};
  std::size_t length = 0;
  unsigned char* bytes = native::image_jpeg(drawn, limits, &length);
  if (bytes == nullptr) return std::nullopt;
  Jpeg jpeg{std::vector<unsigned char>(bytes, bytes + length), pixels};
  std::free(bytes);
  return jpeg;
}

std::optional<RgbPixels> rgb_pixels(VipsImage* picture) {
  if (picture == nullptr) return std::nullopt;
  Picture image(picture);
  g_object_ref(picture);
  VipsImage* next = nullptr;
  // Takes the image an operation made in place of the current one.
  auto step = [&](int rc) {
    if (rc != 0) {
      vips_error_clear();
      return false;
    }
    image.reset(next);
    next = nullptr;
    return true;
  };
  if (!step(vips_colourspace(image.get(), &next, VIPS_INTERPRETATION_sRGB, nullptr))) return std::nullopt;
  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    int rc = vips_flatten(image.get(), &next, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (!step(rc)) return std::nullopt;
  }
  if (vips_image_get_bands(image.get()) > 3 && !step(vips_extract_band(image.get(), &next, 0, "n", 3, nullptr))) {
    return std::nullopt;
  }
  if (vips_image_get_bands(image.get()) != 3) return std::nullopt;
  if (!step(vips_cast_uchar(image.get(), &next, nullptr))) return std::nullopt;
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (memory == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  RgbPixels out{vips_image_get_width(image.get()), vips_image_get_height(image.get()), {}};
  out.bytes.assign(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size);
  g_free(memory);
  return out;
}

}  // namespace ostrel::photos
