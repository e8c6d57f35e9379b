// The one routine behind the platform's picture functions: decode the first
// image of an allowed picture kind, turn it upright, scale it down so that
// its longest side is at most `longest_side` and encode it as a JPEG at
// falling qualities (files: 82, then 66, then 50), keeping the first encoding
// of at most `max_bytes`.
//
// Only JPEG, PNG, WebP, GIF and HEIC are decoded, from a file or from
// memory; every other loader (ImageMagick, PDF, slides) stays out of reach of
// data that only claims to be a picture. The scale is always drawn from the
// image itself, never from a preview stored beside it in the file.
#pragma once

#include <cstddef>
#include <span>

typedef struct _VipsImage VipsImage;

namespace ostrel::native {

// The qualities of pictures read from files and bytes.
inline constexpr int kFileQualities[] = {82, 66, 50};
// The qualities of previews of photo library pictures.
inline constexpr int kLibraryQualities[] = {88, 72, 55, 42, 32};

struct JpegLimits {
  int longest_side = 0;
  std::size_t max_bytes = 0;
  std::span<const int> qualities = kFileQualities;
};

// A malloc'd JPEG with its length in *length, or null with *length 0.
unsigned char* file_jpeg(const char* path, const JpegLimits& limits, std::size_t* length);
unsigned char* bytes_jpeg(const unsigned char* data, std::size_t size, const JpegLimits& limits,
                          std::size_t* length);

// Encodes an image that is already at its size (alpha flattened on white)
// at the qualities of `limits` until one fits `max_bytes`; `longest_side` is
// not used. Takes over `image`.
unsigned char* image_jpeg(VipsImage* image, const JpegLimits& limits, std::size_t* length);

// Starts libvips once for the process (untrusted loaders blocked, no
// operation cache); false when it cannot start.
bool pictures_ready();

// Whether the file loader `loader` (a libvips class name) is one of the
// picture kinds above.
bool picture_file_loader(const char* loader);

}  // namespace ostrel::native
