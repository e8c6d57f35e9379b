// What the photo library reads from a picture or video file itself: its kind
// by content (never by its name), the facts of its EXIF block (when it was
// taken, where, which way up, with which camera) and the playing time and
// frame size of an MP4 or QuickTime file.
//
// Every reader takes bytes from outside and answers what it could read; bad
// data gives "nothing known", never a failure of the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace ostrel::photos {

enum class FileKind { none, jpeg, png, heic, webp, gif, tiff, video };

// The kind from the first bytes of a file (at least 32 are looked at when
// there are that many).
FileKind sniff_kind(std::span<const unsigned char> head);
inline constexpr std::size_t kSniffBytes = 64;

struct Coordinate {
  double latitude = 0;
  double longitude = 0;
};

// The camera fields of the details view; each is present only when the file
// held a usable value.
struct CameraFacts {
  std::optional<std::string> make, model, software, lens;
  std::optional<double> aperture, exposure, iso, focal_length, focal_length35;
};

struct ExifFacts {
  std::optional<std::int64_t> taken_ms;  // DateTimeOriginal, with its offset when given
  std::optional<Coordinate> location;
  int orientation = 1;  // 1 to 8, as the TIFF tag counts
  CameraFacts camera;
};

// Reads an EXIF block, with or without its "Exif\0\0" header.
ExifFacts read_exif(std::span<const unsigned char> block);

struct VideoFacts {
  double duration = 0;  // seconds
  int width = 0;
  int height = 0;
};

// From an MP4 or QuickTime file held in memory: the movie header's duration
// and the first visual track's frame size.
std::optional<VideoFacts> mp4_facts(std::span<const unsigned char> bytes);
// The same from a file, reading only its box headers and its movie box.
std::optional<VideoFacts> mp4_file_facts(const std::filesystem::path& path);

// The first `units` UTF-16 code units of valid UTF-8 text, cut between
// characters.
std::string cut_utf16(std::string_view text, std::size_t units);
bool valid_utf8(std::string_view text);

}  // namespace ostrel::photos
