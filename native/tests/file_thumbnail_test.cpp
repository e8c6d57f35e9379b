// The platform thumbnail and avatar JPEGs: bounded size, orientation, kinds
// they decode and data they refuse.
#include "native/file_thumbnail.h"
#include "native/avatar_jpeg.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempFolder;

struct Free {
  void operator()(unsigned char* p) const { std::free(p); }
};

// A noisy picture saved by libvips in the format that `name`'s suffix names.
fs::path picture(const TempFolder& folder, const std::string& name, int width, int height, const char* options = "") {
  VipsImage* noise = nullptr;
  EXPECT_EQ(vips_gaussnoise(&noise, width, height, nullptr), 0);
  VipsImage* bands = nullptr;
  VipsImage* channels[] = {noise, noise, noise};
  EXPECT_EQ(vips_bandjoin(channels, &bands, 3, nullptr), 0);
  VipsImage* bytes = nullptr;
  EXPECT_EQ(vips_cast_uchar(bands, &bytes, nullptr), 0);
  fs::path path = folder.path() / name;
  EXPECT_EQ(vips_image_write_to_file(bytes, (path.string() + options).c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(noise);
  g_object_unref(bands);
  g_object_unref(bytes);
  return path;
}

struct Decoded {
  int width = 0;
  int height = 0;
};

Decoded decode(const unsigned char* data, std::size_t size) {
  VipsImage* image = vips_image_new_from_buffer(data, size, "", nullptr);
  EXPECT_NE(image, nullptr);
  if (image == nullptr) return {};
  Decoded d{vips_image_get_width(image), vips_image_get_height(image)};
  EXPECT_STREQ(vips_foreign_find_load_buffer(data, size), "VipsForeignLoadJpegBuffer");
  g_object_unref(image);
  return d;
}

class FileThumbnail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("thumbnail-tests"), 0); }
  TempFolder folder{"thumb"};
};

TEST_F(FileThumbnail, ScalesTheLongestSideToAtMost640AndNeverUp) {
  struct Case {
    const char* name;
    int width, height;
    int want_width, want_height;
  };
  const Case cases[] = {
      {"wide.jpg", 2000, 1000, 640, 320},
      {"tall.png", 300, 1200, 160, 640},
      {"small.png", 120, 90, 120, 90},
      {"anim.gif", 800, 800, 640, 640},
      {"photo.webp", 1280, 640, 640, 320},
      {"photo.heic", 900, 1200, 480, 640},
  };
  for (const auto& c : cases) {
    fs::path path = picture(folder, c.name, c.width, c.height);
    std::size_t size = 99;
    std::unique_ptr<unsigned char, Free> jpeg(ostrel_file_thumbnail_jpeg(path.c_str(), &size));
    ASSERT_NE(jpeg, nullptr) << c.name;
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, 262'144u) << c.name;
    Decoded d = decode(jpeg.get(), size);
    EXPECT_EQ(d.width, c.want_width) << c.name;
    EXPECT_EQ(d.height, c.want_height) << c.name;
  }
}

TEST_F(FileThumbnail, TurnsThePictureByItsOrientation) {
  fs::path plain = picture(folder, "plain.jpg", 400, 200);
  VipsImage* image = vips_image_new_from_file(plain.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  VipsImage* copy = nullptr;
  ASSERT_EQ(vips_copy(image, &copy, nullptr), 0);
  vips_image_set_int(copy, "orientation", 6);  // turned a quarter to the right
  fs::path turned = folder.path() / "turned.jpg";
  ASSERT_EQ(vips_image_write_to_file(copy, turned.c_str(), nullptr), 0);
  g_object_unref(image);
  g_object_unref(copy);

  std::size_t size = 0;
  std::unique_ptr<unsigned char, Free> jpeg(ostrel_file_thumbnail_jpeg(turned.c_str(), &size));
  ASSERT_NE(jpeg, nullptr);
  Decoded d = decode(jpeg.get(), size);
  EXPECT_EQ(d.width, 200);
  EXPECT_EQ(d.height, 400);
}

TEST_F(FileThumbnail, RefusesWhatItCannotOrMustNotDecode) {
  fs::path text = folder.path() / "notes.jpg";
  std::ofstream(text) << "not a picture at all";
  fs::path svg = folder.path() / "drawing.svg";
  std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
  fs::path truncated = folder.path() / "cut.jpg";
  {
    fs::path whole = picture(folder, "whole.jpg", 64, 64);
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 20);
  }
  for (const fs::path& path : {text, svg, truncated, folder.path() / "missing.png", folder.path()}) {
    std::size_t size = 7;
    EXPECT_EQ(ostrel_file_thumbnail_jpeg(path.c_str(), &size), nullptr) << path;
    EXPECT_EQ(size, 0u);
  }
  std::size_t size = 7;
  EXPECT_EQ(ostrel_file_thumbnail_jpeg(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  fs::path ok = picture(folder, "ok.png", 10, 10);
  EXPECT_EQ(ostrel_file_thumbnail_jpeg(ok.c_str(), nullptr), nullptr);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(FileThumbnail, AvatarsFitIn256PixelsAndTheByteLimitFromFilesAndBytes) {
  struct Case {
    const char* name;
    int width, height;
    int want_width, want_height;
  };
  const Case cases[] = {
      {"big.jpg", 3000, 2000, 256, 171},  {"tall.png", 300, 1200, 64, 256}, {"small.png", 100, 80, 100, 80},
      {"photo.webp", 1024, 1024, 256, 256}, {"photo.heic", 900, 1200, 192, 256}, {"anim.gif", 512, 256, 256, 128},
  };
  for (const auto& c : cases) {
    fs::path path = picture(folder, c.name, c.width, c.height);
    std::size_t size = 99;
    std::unique_ptr<unsigned char, Free> jpeg(ostrel_file_avatar_jpeg(path.c_str(), &size));
    ASSERT_NE(jpeg, nullptr) << c.name;
    EXPECT_LE(size, 131'072u) << c.name;
    Decoded d = decode(jpeg.get(), size);
    EXPECT_EQ(d.width, c.want_width) << c.name;
    EXPECT_EQ(d.height, c.want_height) << c.name;

    std::string bytes = file_bytes(path);
    std::size_t from_bytes = 0;
    std::unique_ptr<unsigned char, Free> same(ostrel_bytes_avatar_jpeg(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &from_bytes));
    ASSERT_NE(same, nullptr) << c.name;
    Decoded b = decode(same.get(), from_bytes);
    EXPECT_EQ(b.width, c.want_width) << c.name;
    EXPECT_EQ(b.height, c.want_height) << c.name;
  }
}

TEST_F(FileThumbnail, AvatarsRefuseOtherDataAndBadArguments) {
  fs::path svg = folder.path() / "drawing.svg";
  std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
  std::string svg_bytes = file_bytes(svg);
  std::size_t size = 7;
  EXPECT_EQ(ostrel_file_avatar_jpeg(svg.c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  size = 7;
  EXPECT_EQ(ostrel_file_avatar_jpeg("/tmp/\xff\xfe.jpg", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ostrel_file_avatar_jpeg(nullptr, &size), nullptr);

  size = 7;
  EXPECT_EQ(ostrel_bytes_avatar_jpeg(reinterpret_cast<const unsigned char*>(svg_bytes.data()), svg_bytes.size(), &size),
            nullptr);
  EXPECT_EQ(size, 0u);
  // Lengths outside 1 to 16 MiB, and missing pointers, leave the length alone.
  std::string png = file_bytes(picture(folder, "ok.png", 10, 10));
  const auto* data = reinterpret_cast<const unsigned char*>(png.data());
  for (std::size_t length : {std::size_t{0}, std::size_t{16'777'217}}) {
    size = 7;
    EXPECT_EQ(ostrel_bytes_avatar_jpeg(data, length, &size), nullptr);
    EXPECT_EQ(size, 7u);
  }
  size = 7;
  EXPECT_EQ(ostrel_bytes_avatar_jpeg(nullptr, 10, &size), nullptr);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(ostrel_bytes_avatar_jpeg(data, png.size(), nullptr), nullptr);
}

}  // namespace
