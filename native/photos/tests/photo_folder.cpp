#include "native/photos/tests/photo_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <libexif/exif-data.h>
#include <vips/vips.h>

namespace ostrel::photos::testing {
namespace {

namespace fs = std::filesystem;
constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

ExifEntry* add(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components) {
  ExifEntry* e = exif_entry_new();
  exif_content_add_entry(data->ifd[ifd], e);
  e->tag = tag;
  e->format = format;
  e->components = components;
  e->size = exif_format_get_size(format) * components;
  e->data = static_cast<unsigned char*>(std::calloc(1, e->size));
  exif_entry_unref(e);
  return e;
}

void ascii(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& text) {
  ExifEntry* e = add(data, ifd, tag, EXIF_FORMAT_ASCII, static_cast<unsigned>(text.size() + 1));
  std::memcpy(e->data, text.c_str(), text.size() + 1);
}

void rationals(ExifData* data, ExifIfd ifd, ExifTag tag, const std::vector<ExifRational>& values) {
  ExifEntry* e = add(data, ifd, tag, EXIF_FORMAT_RATIONAL, static_cast<unsigned>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) exif_set_rational(e->data + 8 * i, kOrder, values[i]);
}

void degrees(ExifData* data, ExifTag tag, ExifTag ref_tag, double value, const char* positive, const char* negative) {
  double a = std::abs(value);
  auto whole = static_cast<std::uint32_t>(a);
  double minutes = (a - whole) * 60;
  auto m = static_cast<std::uint32_t>(minutes);
  auto seconds = static_cast<std::uint32_t>((minutes - m) * 60 * 10000 + 0.5);
  rationals(data, EXIF_IFD_GPS, tag, {{whole, 1}, {m, 1}, {seconds, 10000}});
  ascii(data, EXIF_IFD_GPS, ref_tag, value < 0 ? negative : positive);
}

void check(int rc) {
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

std::vector<unsigned char> box(const char* type, const std::vector<unsigned char>& payload) {
  std::vector<unsigned char> out;
  put32(out, static_cast<std::uint32_t>(payload.size() + 8));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(type[i]));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

std::vector<unsigned char> exif_block(const ExifBlock& exif) {
  ExifData* data = exif_data_new();
  exif_data_set_byte_order(data, kOrder);
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  if (exif.taken) ascii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, *exif.taken);
  if (exif.offset) ascii(data, EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL, *exif.offset);
  if (exif.location) {
    degrees(data, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE), static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF),
            exif.location->first, "N", "S");
    degrees(data, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE), static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF),
            exif.location->second, "E", "W");
  }
  if (exif.orientation != 0) {
    ExifEntry* e = add(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1);
    exif_set_short(e->data, kOrder, static_cast<ExifShort>(exif.orientation));
  }
  if (exif.make) ascii(data, EXIF_IFD_0, EXIF_TAG_MAKE, *exif.make);
  if (exif.model) ascii(data, EXIF_IFD_0, EXIF_TAG_MODEL, *exif.model);
  if (exif.lens) ascii(data, EXIF_IFD_EXIF, EXIF_TAG_LENS_MODEL, *exif.lens);
  if (!exif.iso.empty()) {
    ExifEntry* e = add(data, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_SHORT,
                       static_cast<unsigned>(exif.iso.size()));
    for (std::size_t i = 0; i < exif.iso.size(); ++i) exif_set_short(e->data + 2 * i, kOrder, exif.iso[i]);
  }
  if (exif.exposure) rationals(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, {{exif.exposure->first, exif.exposure->second}});
  if (exif.aperture) rationals(data, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, {{exif.aperture->first, exif.aperture->second}});
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &bytes, &size);
  std::vector<unsigned char> out(bytes, bytes + size);
  std::free(bytes);
  exif_data_unref(data);
  return out;
}

void write_picture(const fs::path& path, int width, int height, const std::optional<ExifBlock>& exif) {
  VipsImage* xyz = nullptr;
  check(vips_xyz(&xyz, width, height, nullptr));
  VipsImage* x = nullptr;
  VipsImage* y = nullptr;
  check(vips_extract_band(xyz, &x, 0, nullptr));
  check(vips_extract_band(xyz, &y, 1, nullptr));
  VipsImage* r = nullptr;
  VipsImage* g = nullptr;
  VipsImage* b = nullptr;
  check(vips_linear1(x, &r, 255.0 / std::max(1, width), 0, nullptr));
  check(vips_linear1(y, &g, 255.0 / std::max(1, height), 0, nullptr));
  check(vips_linear1(x, &b, 0, 128, nullptr));
  VipsImage* bands[] = {r, g, b};
  VipsImage* joined = nullptr;
  check(vips_bandjoin(bands, &joined, 3, nullptr));
  VipsImage* bytes = nullptr;
  check(vips_cast_uchar(joined, &bytes, nullptr));
  std::string ext = path.extension().string();
  if (ext == ".jpg" && exif) {
    void* buffer = nullptr;
    std::size_t size = 0;
    check(vips_jpegsave_buffer(bytes, &buffer, &size, "strip", TRUE, nullptr));
    auto block = exif_block(*exif);
    std::vector<unsigned char> out = {0xFF, 0xD8, 0xFF, 0xE1};
    out.push_back(static_cast<unsigned char>((block.size() + 2) >> 8));
    out.push_back(static_cast<unsigned char>((block.size() + 2) & 0xFF));
    out.insert(out.end(), block.begin(), block.end());
    auto* jpeg = static_cast<unsigned char*>(buffer);
    out.insert(out.end(), jpeg + 2, jpeg + size);
    g_free(buffer);
    write_bytes(path, out);
  } else {
    check(vips_image_write_to_file(bytes, path.c_str(), nullptr));
  }
  for (VipsImage* image : {xyz, x, y, r, g, b, joined, bytes}) g_object_unref(image);
}

void write_colour(const fs::path& path, int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  VipsImage* black = nullptr;
  check(vips_black(&black, width, height, "bands", 3, nullptr));
  double add[] = {double(r), double(g), double(b)};
  double times[] = {1, 1, 1};
  VipsImage* coloured = nullptr;
  check(vips_linear(black, &coloured, times, add, 3, nullptr));
  VipsImage* bytes = nullptr;
  check(vips_cast_uchar(coloured, &bytes, nullptr));
  check(vips_image_write_to_file(bytes, path.c_str(), nullptr));
  for (VipsImage* image : {black, coloured, bytes}) g_object_unref(image);
}

std::vector<unsigned char> video_bytes(double seconds, int width, int height) {
  std::vector<unsigned char> ftyp = {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  std::vector<unsigned char> mvhd(100, 0);
  auto set32 = [](std::vector<unsigned char>& v, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
  };
  set32(mvhd, 12, 1000);
  set32(mvhd, 16, static_cast<std::uint32_t>(seconds * 1000 + 0.5));
  std::vector<unsigned char> tkhd(84, 0);
  set32(tkhd, 76, static_cast<std::uint32_t>(width) << 16);
  set32(tkhd, 80, static_cast<std::uint32_t>(height) << 16);
  std::vector<unsigned char> moov = box("mvhd", mvhd);
  auto trak = box("trak", box("tkhd", tkhd));
  moov.insert(moov.end(), trak.begin(), trak.end());
  std::vector<unsigned char> out = box("ftyp", ftyp);
  auto mdat = box("mdat", std::vector<unsigned char>(64, 0));
  out.insert(out.end(), mdat.begin(), mdat.end());
  auto movie = box("moov", moov);
  out.insert(out.end(), movie.begin(), movie.end());
  return out;
}

void write_video(const fs::path& path, double seconds, int width, int height) {
  write_bytes(path, video_bytes(seconds, width, height));
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

void set_mtime(const fs::path& path, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace ostrel::photos::testing
