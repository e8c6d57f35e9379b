// What the library reads from files themselves: kinds by content, EXIF
// facts and the rules of the camera fields, MP4 playing times.
#include "native/photos/file_metadata.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/photos/tests/photo_folder.h"

namespace {

using namespace ostrel::photos;
using ostrel::photos::testing::ExifBlock;
using ostrel::photos::testing::exif_block;
using ostrel::photos::testing::video_bytes;

std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FileKinds, AreToldByContentAlone) {
  struct Case {
    const char* name;
    std::string head;
    FileKind kind;
  };
  const Case cases[] = {
      {"jpeg", "\xFF\xD8\xFF\xE0rest", FileKind::jpeg},
      {"png", "\x89PNG\r\n\x1a\nIHDR", FileKind::png},
      {"gif", "GIF89a....", FileKind::gif},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), FileKind::webp},
      {"tiff little", std::string("II*\0\x08\0\0\0", 8), FileKind::tiff},
      {"tiff big", std::string("MM\0*\0\0\0\x08", 8), FileKind::tiff},
      {"heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), FileKind::heic},
      {"mp4", std::string("\0\0\0\x18" "ftypisom\0\0\0\0", 16), FileKind::video},
      {"quicktime", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16), FileKind::video},
      {"old quicktime", std::string("\0\0\0\x08" "wide", 8), FileKind::video},
      {"avif is not shown", std::string("\0\0\0\x18" "ftypavif\0\0\0\0", 16), FileKind::none},
      {"text named like a photo", "hello, world", FileKind::none},
      {"empty", "", FileKind::none},
  };
  for (const auto& c : cases) {
    auto head = bytes(c.head);
    EXPECT_EQ(sniff_kind(head), c.kind) << c.name;
  }
}

TEST(ExifFacts, GiveTheTakenTimePlaceAndOrientation) {
  ExifBlock block;
  block.taken = "2024:05:01 12:30:00";
  block.offset = "+02:00";
  block.location = {{48.8584, -2.2945}};
  block.orientation = 6;
  auto facts = read_exif(exif_block(block));
  ASSERT_TRUE(facts.taken_ms);
  EXPECT_EQ(*facts.taken_ms, 1714559400000);  // 10:30 UTC
  ASSERT_TRUE(facts.location);
  EXPECT_NEAR(facts.location->latitude, 48.8584, 1e-4);
  EXPECT_NEAR(facts.location->longitude, -2.2945, 1e-4);
  EXPECT_EQ(facts.orientation, 6);
}

TEST(ExifFacts, KeepOnlyUsableCameraValues) {
  ExifBlock block;
  block.make = "  Canon  \n";
  block.model = "   ";
  block.lens = std::string(130, 'L');
  block.iso = {100, 200};
  block.exposure = {{0, 1}};
  block.aperture = {{2'000'000, 1}};
  auto camera = read_exif(exif_block(block)).camera;
  EXPECT_EQ(camera.make, "Canon");
  EXPECT_FALSE(camera.model);
  EXPECT_EQ(camera.lens, std::string(120, 'L'));
  EXPECT_EQ(camera.iso, 100);
  EXPECT_FALSE(camera.exposure) << "zero is no exposure time";
  EXPECT_FALSE(camera.aperture) << "two million is out of range";
}

TEST(ExifFacts, FromDamagedBlocksAreEmpty) {
  auto good = exif_block({.taken = "2024:05:01 12:30:00"});
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{10}, good.size() / 2}) {
    auto facts = read_exif(std::span(good.data(), cut));
    EXPECT_EQ(facts.orientation, 1) << cut;
  }
  auto facts = read_exif(exif_block({.taken = "2024:13:45 99:00:00"}));
  EXPECT_FALSE(facts.taken_ms);
}

TEST(Mp4Facts, ReadTheMovieDurationAndFrameSize) {
  auto video = mp4_facts(video_bytes(12.5, 1920, 1080));
  ASSERT_TRUE(video);
  EXPECT_DOUBLE_EQ(video->duration, 12.5);
  EXPECT_EQ(video->width, 1920);
  EXPECT_EQ(video->height, 1080);
  auto whole = video_bytes(3, 640, 360);
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    // A file cut anywhere inside its movie box says nothing.
    EXPECT_FALSE(mp4_facts(std::span(whole.data(), cut))) << cut;
  }
}

TEST(Utf16Cut, CountsSurrogatePairsAsTwoAndNeverSplitsACharacter) {
  EXPECT_EQ(cut_utf16("abc", 2), "ab");
  EXPECT_EQ(cut_utf16("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(cut_utf16("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_utf16("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_FALSE(valid_utf8("\xC3"));
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(valid_utf8("caf\xC3\xA9"));
}

}  // namespace
