#include "desktop/assistant/chat_artifacts/image_validation.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "testing/json_edits.h"

namespace ostrel::chat_artifacts {
namespace {

using json::Json;
using ::ostrel::testing::with;
using ::ostrel::testing::without;

const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kJpeg = "\xff\xd8\xff\xe0";
const std::string kGif87 = "GIF87a";
const std::string kGif89 = "GIF89a";
const std::string kWebp = "RIFF\x01\x02\x03\x04WEBPVP8 ";

Json image(std::string_view mime, const std::string& bytes, std::string name = "photo") {
  return {{"name", std::move(name)}, {"mimeType", mime}, {"data", base64::encode(bytes)}};
}

// Bytes of a given length that carry the PNG signature.
std::string png_of(std::size_t size) {
  std::string bytes = kPng;
  bytes.resize(size, 'x');
  return bytes;
}

struct ImagesCase {
  std::string name;
  std::vector<Json> images;
  std::optional<std::string> error;
};

TEST(ValidateImages, AcceptsOrRefusesEachKindOfList) {
  const Json png = image("image/png", kPng);
  const ImagesCase cases[] = {
      {"empty list", {}, std::nullopt},
      {"each type", {png, image("image/jpeg", kJpeg), image("image/gif", kGif89), image("image/webp", kWebp)},
       std::nullopt},
      {"GIF87a", {image("image/gif", kGif87)}, std::nullopt},
      {"empty name", {image("image/png", kPng, "")}, std::nullopt},
      {"name of 800 bytes", {image("image/png", kPng, std::string(800, 'n'))}, std::nullopt},
      {"five valid images", {png, png, png, png, png}, kTooManyImages},
      {"not an object", {Json::array({"name"})}, kInvalidName},
      {"name missing", {without(png, "name")}, kInvalidName},
      {"name not text", {with(png, "name", 3)}, kInvalidName},
      {"data missing", {without(png, "data")}, kInvalidData},
      {"data not text", {with(png, "data", nullptr)}, kInvalidData},
      {"extra key", {with(png, "size", 8)}, kInvalidAttachment},
      {"only name and data", {without(png, "mimeType")}, kInvalidAttachment},
      {"name of 801 bytes", {image("image/png", kPng, std::string(801, 'n'))}, kInvalidAttachment},
      {"data over the text limit", {with(png, "data", std::string(kMaxDataChars + 4, 'A'))}, kInvalidAttachment},
      {"line break in data", {with(png, "data", "iVBORw0K\nGgo=")}, kInvalidEncoding},
      {"missing final padding", {with(png, "data", "iVBORw0KGgo")}, kInvalidEncoding},
      {"data address prefix", {with(png, "data", "data:image/png;base64," + base64::encode(kPng))}, kInvalidEncoding},
      {"URL-safe digits", {with(png, "data", "-_8=")}, kInvalidEncoding},
      {"PNG labelled JPEG", {image("image/jpeg", kPng)}, kUnsupportedImage},
      {"unlisted type image/jpg", {image("image/jpg", kJpeg)}, kUnsupportedImage},
      {"type in upper case", {image("IMAGE/PNG", kPng)}, kUnsupportedImage},
      {"mimeType not text", {with(png, "mimeType", 1)}, kUnsupportedImage},
      {"other key in mimeType's place", {with(without(png, "mimeType"), "type", "image/png")}, kUnsupportedImage},
      {"WebP without WEBP at 8", {image("image/webp", "RIFF\x01\x02\x03\x04WEBQVP8 ")}, kUnsupportedImage},
      {"WebP shorter than 12 bytes", {image("image/webp", "RIFF\x01\x02\x03\x04WEB")}, kUnsupportedImage},
      {"GIF of another version", {image("image/gif", "GIF88a")}, kUnsupportedImage},
      {"JPEG of two bytes", {image("image/jpeg", "\xff\xd8")}, kUnsupportedImage},
      {"empty data", {with(png, "data", "")}, kUnsupportedImage},
      {"first failure decides", {png, with(png, "name", 1), with(png, "data", 1)}, kInvalidName},
      {"after a failure nothing is read", {with(png, "size", 1), Json(5)}, kInvalidAttachment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_images(c.images), c.error);
  }
}

TEST(ValidateImages, CountsTheDecodedTotalOverAllImages) {
  const std::size_t half = kMaxTotalBytes / 2;
  EXPECT_EQ(validate_images({image("image/png", png_of(half)), image("image/png", png_of(half))}), std::nullopt);
  EXPECT_EQ(validate_images({image("image/png", png_of(half + 1)), image("image/png", png_of(half))}),
            kUnsupportedImage);
  EXPECT_EQ(validate_images({image("image/png", png_of(half)), image("image/png", png_of(half + 1))}),
            kUnsupportedImage);
  // The largest text allowed decodes to a little over the whole total.
  EXPECT_EQ(validate_images({image("image/png", png_of(kMaxDataChars / 4 * 3))}), kUnsupportedImage);
  EXPECT_EQ(base64::encode(png_of(kMaxDataChars / 4 * 3)).size(), kMaxDataChars);
}

}  // namespace
}  // namespace ostrel::chat_artifacts
