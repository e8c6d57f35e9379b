#include "testing/fixture_files.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include <vips/vips.h>
#include <zlib.h>

namespace ostrel::testing {

namespace fs = std::filesystem;

namespace {

void vips_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("ostrel-tests") != 0) throw std::runtime_error("libvips");
  });
}

Bytes encode(int width, int height, const char* saver) {
  vips_ready();
  VipsImage* black = nullptr;
  VipsImage* image = nullptr;
  if (vips_black(&black, width, height, "bands", 3, nullptr) != 0) throw std::runtime_error("vips_black");
  // Something other than one flat colour, so encoders have work to do.
  if (vips_linear1(black, &image, 1.0, 90.0, nullptr) != 0) throw std::runtime_error("vips_linear1");
  g_object_unref(black);
  VipsImage* bytes_image = nullptr;
  vips_cast_uchar(image, &bytes_image, nullptr);
  g_object_unref(image);
  void* buffer = nullptr;
  size_t size = 0;
  int rc = vips_image_write_to_buffer(bytes_image, saver, &buffer, &size, nullptr);
  g_object_unref(bytes_image);
  if (rc != 0) throw std::runtime_error(std::string("vips save ") + saver);
  Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

void put32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

void write_file(const fs::path& path, ByteView bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) {
  write_file(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes tiny_jpeg(int width, int height) { return encode(width, height, ".jpg"); }
Bytes tiny_png(int width, int height) { return encode(width, height, ".png"); }
Bytes tiny_gif(int width, int height) { return encode(width, height, ".gif"); }

Bytes png_of_size(std::size_t size) {
  Bytes png = tiny_png();
  constexpr std::size_t kIend = 12;
  constexpr std::size_t kChunkOverhead = 12;
  if (size < png.size() + kChunkOverhead) throw std::runtime_error("png_of_size: too small");
  std::size_t data = size - png.size() - kChunkOverhead;
  Bytes chunk;
  put32(chunk, static_cast<std::uint32_t>(data));
  const char type[] = "prVt";
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data, 0x41);
  uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data));
  put32(chunk, static_cast<std::uint32_t>(crc));
  png.insert(png.end() - kIend, chunk.begin(), chunk.end());
  return png;
}

}  // namespace ostrel::testing
