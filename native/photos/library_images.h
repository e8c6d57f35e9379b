// Pictures of library assets, decoded by libvips: only the loaders of the
// picture kinds the library shows, decoding stops at the first damaged
// part, and no picture above kMaxPicturePixels is decoded at all. Pictures
// come out upright and scaled down, never up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <vips/vips.h>

#include "native/photos/file_metadata.h"

namespace ostrel::photos {

inline constexpr std::int64_t kMaxPicturePixels = 150'000'000;

struct PictureHeader {
  int width = 0;  // upright, as the orientation tag turns it
  int height = 0;
  std::optional<ExifFacts> exif;
};

// The size and EXIF facts of a picture file, decoding no pixels.
std::optional<PictureHeader> picture_header(const std::filesystem::path& path);

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Picture = std::unique_ptr<VipsImage, ImageUnref>;

enum class Fit {
  inside,  // the whole picture within side × side
  fill,    // the shorter side at `side`, the longer one as it falls
};

// The decoded picture, in memory; none for a file that is no allowed
// picture, too large, or damaged.
Picture load_picture(const std::filesystem::path& path, int side, Fit fit);

struct Jpeg {
  std::vector<unsigned char> bytes;
  int pixels = 0;  // the longer side of the encoded picture
};

// `picture` scaled down to at most `side` on its longer side and encoded at
// the library's falling qualities until one fits `max_bytes`.
std::optional<Jpeg> bounded_jpeg(VipsImage* picture, int side, std::size_t max_bytes);

// The picture as 8-bit sRGB, three bytes per pixel, rows without gaps.
struct RgbPixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> bytes;
};
std::optional<RgbPixels> rgb_pixels(VipsImage* picture);

}  // namespace ostrel::photos
