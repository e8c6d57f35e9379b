// Builds photo library folders for tests: pictures of every kind the
// library reads, with EXIF blocks written by libexif, and MP4 files of a
// given playing time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::photos::testing {

struct ExifBlock {
  std::optional<std::string> taken;   // "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> offset;  // "+02:00"
  std::optional<std::pair<double, double>> location;
  int orientation = 0;  // 0: no tag
  std::optional<std::string> make, model, lens;
  std::vector<std::uint16_t> iso;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure, aperture;
};

// The EXIF block, with its "Exif\0\0" header.
std::vector<unsigned char> exif_block(const ExifBlock& exif);

// A smooth picture of `width` × `height` pixels in the format that the
// file's suffix names (jpg, png, heic, webp, gif, tif); a JPEG gets `exif`.
void write_picture(const std::filesystem::path& path, int width, int height,
                   const std::optional<ExifBlock>& exif = std::nullopt);
// A picture of one colour (sRGB bytes).
void write_colour(const std::filesystem::path& path, int width, int height, unsigned char r, unsigned char g,
                  unsigned char b);

// An MP4 file whose movie lasts `seconds` and whose video track is
// `width` × `height`.
void write_video(const std::filesystem::path& path, double seconds, int width, int height);
std::vector<unsigned char> video_bytes(double seconds, int width, int height);

void write_text(const std::filesystem::path& path, const std::string& text);
// Sets a file's modification time.
void set_mtime(const std::filesystem::path& path, std::int64_t ms);

}  // namespace ostrel::photos::testing
