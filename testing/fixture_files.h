// Files for tests: bytes or text written to a path (its folders made first)
// and small real pictures, encoded by libvips.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::testing {

void write_file(const std::filesystem::path& path, ByteView bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

Bytes tiny_jpeg(int width = 4, int height = 3);
Bytes tiny_png(int width = 4, int height = 3);
// A valid PNG of exactly `size` bytes (padded with an ancillary chunk).
Bytes png_of_size(std::size_t size);
Bytes tiny_gif(int width = 8, int height = 8);

}  // namespace ostrel::testing
