// The one routine behind the platform's picture functions: decode the first
// image of an allowed picture kind, turn it upright, scale it down so that
// its longest side is at most `longest_side` and encode it as a JPEG at
// quality 82, then 66, then 50, keeping the first encoding of at most
// `max_bytes`.
//
// Only JPEG, PNG, WebP, GIF and HEIC are decoded, from a file or from
// memory; every other loader (ImageMagick, PDF, slides) stays out of reach of
// data that only claims to be a picture. The scale is always drawn from the
// image itself, never from a preview stored beside it in the file.
#pragma once

#include <cstddef>

namespace ostrel::native {

struct JpegLimits {
  int longest_side = 0;
  std::size_t max_bytes = 0;
};

// A malloc'd JPEG with its length in *length, or null with *length 0.
unsigned char* file_jpeg(const char* path, const JpegLimits& limits, std::size_t* length);
unsigned char* bytes_jpeg(const unsigned char* data, std::size_t size, const JpegLimits& limits,
                          std::size_t* length);

}  // namespace ostrel::native
