#include "native/photos/file_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include <libexif/exif-data.h>

namespace ostrel::photos {
namespace {

constexpr std::size_t kCameraTextUnits = 120;
constexpr double kCameraNumberCeiling = 1'000'000;
// A movie box is metadata only; one larger than this is not read.
constexpr std::uint64_t kMaxMovieBoxBytes = 64ull << 20;

bool starts(std::span<const unsigned char> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

constexpr std::string_view kHeifBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
constexpr std::string_view kMovieBrands[] = {"isom", "iso2", "iso4", "iso5", "iso6", "mp41", "mp42", "qt  ",
                                             "M4V ", "avc1", "3gp4", "3gp5", "3g2a", "mmp4", "MSNV", "XAVC"};
// Old QuickTime files begin with one of these boxes instead of a file type.
constexpr std::string_view kMovieFirstBoxes[] = {"moov", "mdat", "wide"};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

// One box inside a span: its type, its payload and where the next one starts.
struct Box {
  std::string_view type;
  std::span<const unsigned char> payload;
};

// Walks the boxes of `bytes`; false when one is cut short.
template <typename Visit>
void each_box(std::span<const unsigned char> bytes, Visit visit) {
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t size = be32(bytes.data() + at);
    std::size_t header = 8;
    if (size == 1) {
      if (bytes.size() - at < 16) return;
      size = be64(bytes.data() + at + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header || size > bytes.size() - at) return;
    Box box{std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4),
            bytes.subspan(at + header, size - header)};
    if (!visit(box)) return;
    at += size;
  }
}

std::optional<double> movie_duration(std::span<const unsigned char> mvhd) {
  if (mvhd.size() < 4) return std::nullopt;
  const unsigned char* p = mvhd.data() + 4;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  if (mvhd[0] == 1) {
    if (mvhd.size() < 4 + 28) return std::nullopt;
    timescale = be32(p + 16);
    duration = be64(p + 20);
  } else {
    if (mvhd.size() < 4 + 16) return std::nullopt;
    timescale = be32(p + 8);
    duration = be32(p + 12);
  }
  if (timescale == 0) return std::nullopt;
  // An unknown duration is written as all ones.
  if (duration == ~0ull || (mvhd[0] != 1 && duration == 0xFFFFFFFFu)) return 0.0;
  return static_cast<double>(duration) / timescale;
}

std::optional<std::pair<int, int>> track_size(std::span<const unsigned char> tkhd) {
  if (tkhd.empty()) return std::nullopt;
  std::size_t at = tkhd[0] == 1 ? 4 + 84 : 4 + 72;
  if (tkhd.size() < at + 8) return std::nullopt;
  int width = static_cast<int>(be32(tkhd.data() + at) >> 16);
  int height = static_cast<int>(be32(tkhd.data() + at + 4) >> 16);
  if (width <= 0 || height <= 0) return std::nullopt;
  return std::pair{width, height};
}

std::optional<VideoFacts> movie_facts(std::span<const unsigned char> moov) {
  std::optional<double> duration;
  std::optional<std::pair<int, int>> size;
  each_box(moov, [&](const Box& box) {
    if (box.type == "mvhd" && !duration) duration = movie_duration(box.payload);
    if (box.type == "trak" && !size) {
      each_box(box.payload, [&](const Box& inner) {
        if (inner.type == "tkhd") size = track_size(inner.payload);
        return inner.type != "tkhd";
      });
    }
    return true;
  });
  if (!duration) return std::nullopt;
  VideoFacts facts{*duration, 0, 0};
  if (size) std::tie(facts.width, facts.height) = *size;
  return facts;
}

// EXIF values.

struct ExifFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

ExifEntry* entry(ExifData* data, ExifIfd ifd, ExifTag tag) { return exif_content_get_entry(data->ifd[ifd], tag); }

std::optional<std::string> exif_text(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = entry(data, ifd, tag);
  if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr || e->size == 0) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(e->data), e->size);
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (!valid_utf8(text)) return std::nullopt;
  return cut_utf16(text, kCameraTextUnits);
}

std::optional<double> exif_number_at(ExifEntry* e, ExifByteOrder order, unsigned index) {
  if (e == nullptr || e->data == nullptr || index >= e->components) return std::nullopt;
  std::size_t unit = exif_format_get_size(e->format);
  if (unit == 0 || e->size < (index + 1) * unit) return std::nullopt;
  const unsigned char* p = e->data + index * unit;
  switch (e->format) {
    case EXIF_FORMAT_SHORT: return exif_get_short(p, order);
    case EXIF_FORMAT_LONG: return exif_get_long(p, order);
    case EXIF_FORMAT_SSHORT: return exif_get_sshort(p, order);
    case EXIF_FORMAT_SLONG: return exif_get_slong(p, order);
    case EXIF_FORMAT_RATIONAL: {
      ExifRational r = exif_get_rational(p, order);
      if (r.denominator == 0) return std::nullopt;
      return static_cast<double>(r.numerator) / r.denominator;
    }
    case EXIF_FORMAT_SRATIONAL: {
      ExifSRational r = exif_get_srational(p, order);
      if (r.denominator == 0) return std::nullopt;
      return static_cast<double>(r.numerator) / r.denominator;
    }
    default: return std::nullopt;
  }
}

// A list gives its first value; only finite values strictly between 0 and a
// million are kept.
std::optional<double> camera_number(ExifData* data, ExifIfd ifd, ExifTag tag) {
  auto value = exif_number_at(entry(data, ifd, tag), exif_data_get_byte_order(data), 0);
  if (!value || !std::isfinite(*value) || *value <= 0 || *value >= kCameraNumberCeiling) return std::nullopt;
  return value;
}

std::optional<double> degrees(ExifData* data, ExifTag value_tag, ExifTag ref_tag, char negative) {
  ExifEntry* e = entry(data, EXIF_IFD_GPS, value_tag);
  if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components < 3) return std::nullopt;
  ExifByteOrder order = exif_data_get_byte_order(data);
  double total = 0;
  double scale = 1;
  for (unsigned i = 0; i < 3; ++i) {
    auto part = exif_number_at(e, order, i);
    if (!part) return std::nullopt;
    total += *part / scale;
    scale *= 60;
  }
  ExifEntry* ref = entry(data, EXIF_IFD_GPS, ref_tag);
  if (ref != nullptr && ref->format == EXIF_FORMAT_ASCII && ref->size >= 1 && ref->data != nullptr &&
      ref->data[0] == static_cast<unsigned char>(negative)) {
    total = -total;
  }
  return total;
}

// "YYYY:MM:DD HH:MM:SS", in the offset of OffsetTimeOriginal ("+02:00")
// when given, else in this computer's time zone.
std::optional<std::int64_t> taken(ExifData* data) {
  auto text = exif_text(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
  if (!text || text->size() < 19) return std::nullopt;
  std::tm tm{};
  if (std::sscanf(text->c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6) {
    return std::nullopt;
  }
  if (tm.tm_year < 1 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t seconds = 0;
  auto offset = exif_text(data, EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL);
  int sign = 0, hours = 0, minutes = 0;
  if (offset && offset->size() == 6 && ((*offset)[0] == '+' || (*offset)[0] == '-') &&
      std::sscanf(offset->c_str() + 1, "%2d:%2d", &hours, &minutes) == 2) {
    sign = (*offset)[0] == '-' ? -1 : 1;
    seconds = ::timegm(&tm) - sign * (hours * 3600 + minutes * 60);
  } else {
    tm.tm_isdst = -1;
    seconds = std::mktime(&tm);
  }
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

}  // namespace

FileKind sniff_kind(std::span<const unsigned char> head) {
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::jpeg;
  if (starts(head, 0, "\x89PNG\r\n\x1a\n")) return FileKind::png;
  if (starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a")) return FileKind::gif;
  if (starts(head, 0, "RIFF") && starts(head, 8, "WEBP")) return FileKind::webp;
  if (starts(head, 0, std::string_view("II*\0", 4)) || starts(head, 0, std::string_view("MM\0*", 4))) {
    return FileKind::tiff;
  }
  if (starts(head, 4, "ftyp")) {
    for (auto brand : kHeifBrands) {
      if (starts(head, 8, brand)) return FileKind::heic;
    }
    for (auto brand : kMovieBrands) {
      if (starts(head, 8, brand)) return FileKind::video;
    }
    return FileKind::none;
  }
  for (auto box : kMovieFirstBoxes) {
    if (starts(head, 4, box)) return FileKind::video;
  }
  return FileKind::none;
}

ExifFacts read_exif(std::span<const unsigned char> block) {
  ExifFacts facts;
  if (block.empty() || block.size() > 0xFFFFFFFFu) return facts;
  std::unique_ptr<ExifData, ExifFree> data(exif_data_new());
  if (!data) return facts;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), block.data(), static_cast<unsigned>(block.size()));
  ExifData* d = data.get();
  ExifByteOrder order = exif_data_get_byte_order(d);
  facts.taken_ms = taken(d);
  auto latitude = degrees(d, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE),
                          static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), 'S');
  auto longitude = degrees(d, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE),
                           static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF), 'W');
  if (latitude && longitude) facts.location = Coordinate{*latitude, *longitude};
  if (auto o = exif_number_at(entry(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION), order, 0); o && *o >= 1 && *o <= 8) {
    facts.orientation = static_cast<int>(*o);
  }
  CameraFacts& camera = facts.camera;
  camera.make = exif_text(d, EXIF_IFD_0, EXIF_TAG_MAKE);
  camera.model = exif_text(d, EXIF_IFD_0, EXIF_TAG_MODEL);
  camera.software = exif_text(d, EXIF_IFD_0, EXIF_TAG_SOFTWARE);
  camera.lens = exif_text(d, EXIF_IFD_EXIF, EXIF_TAG_LENS_MODEL);
  camera.aperture = camera_number(d, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER);
  camera.exposure = camera_number(d, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME);
  camera.iso = camera_number(d, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS);
  camera.focal_length = camera_number(d, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH);
  camera.focal_length35 = camera_number(d, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM);
  return facts;
}

std::optional<VideoFacts> mp4_facts(std::span<const unsigned char> bytes) {
  std::optional<VideoFacts> facts;
  each_box(bytes, [&](const Box& box) {
    if (box.type == "moov") facts = movie_facts(box.payload);
    return box.type != "moov";
  });
  return facts;
}

std::optional<VideoFacts> mp4_file_facts(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t at = 0;
  while (size - at >= 8) {
    unsigned char head[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head), 8)) return std::nullopt;
    std::uint64_t box = be32(head);
    std::uint64_t header = 8;
    if (box == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) return std::nullopt;
      box = be64(head + 8);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (box < header || box > size - at) return std::nullopt;
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      if (box - header > kMaxMovieBoxBytes) return std::nullopt;
      std::vector<unsigned char> moov(box - header);
      if (!in.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moov.size()))) {
        return std::nullopt;
      }
      return movie_facts(moov);
    }
    at += box;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

std::string cut_utf16(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    std::size_t width = n == 4 ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i += std::min(n, text.size() - i);
  }
  return std::string(text.substr(0, i));
}

}  // namespace ostrel::photos
