// Label rules, bounded recognised text and Tesseract on a rendered line.
#include "native/photo_index/image_labels.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

namespace {

using namespace ostrel::photo_index;

TEST(TopLabels, KeepTheConfidentEightInOrder) {
  std::vector<PhotoLabel> labels;
  for (int i = 0; i < 12; ++i) labels.push_back({"l" + std::to_string(i), 0.31f + 0.01f * (i % 6)});
  labels.push_back({"receipt", 0.29f});
  labels.push_back({"edge", 0.3f});
  auto top = top_labels(labels);
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top[0].label, "l5");
  EXPECT_EQ(top[1].label, "l11") << "equal confidences keep their order";
  for (const auto& l : top) EXPECT_NE(l.label, "receipt");
  EXPECT_EQ(top_labels({{"edge", 0.3f}}).size(), 1u) << "0.3 itself passes";
  EXPECT_TRUE(calls_for_text("receipt"));
  EXPECT_FALSE(calls_for_text("Receipt")) << "the hint test is exact";
  EXPECT_FLOAT_EQ(reported_confidence(0.91249f), 0.912f);
}

TEST(BoundedText, CutsAtCharactersScalarsAndDropsNul) {
  EXPECT_EQ(bounded_text(std::string(300, 'x')).size(), 256u);
  EXPECT_EQ(bounded_text(std::string("a\0b", 3)), "ab");
  // Each flag is one character of two scalars: 256 characters would be 512
  // scalars plus the letter before them.
  std::string flags = "a";
  for (int i = 0; i < 300; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  auto cut = bounded_text(flags);
  EXPECT_EQ(cut.size(), 1u + 255 * 8) << "cut at 512 scalars, between characters";
}

TEST(RecognisedText, ReadsARenderedReceiptLine) {
  ASSERT_EQ(VIPS_INIT("labels-tests"), 0);
  VipsImage* text = nullptr;
  ASSERT_EQ(vips_text(&text, "RECEIPT  42.50", "dpi", 300, "font", "sans 12", nullptr), 0) << vips_error_buffer();
  VipsImage* ink = nullptr;
  ASSERT_EQ(vips_invert(text, &ink, nullptr), 0);
  VipsImage* framed = nullptr;
  ASSERT_EQ(vips_embed(ink, &framed, 40, 40, vips_image_get_width(ink) + 80, vips_image_get_height(ink) + 80,
                       "extend", VIPS_EXTEND_WHITE, nullptr), 0);
  VipsImage* bands[] = {framed, framed, framed};
  VipsImage* rgb = nullptr;
  ASSERT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
  std::size_t size = 0;
  auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(rgb, &size));
  ostrel_photo_image image{vips_image_get_width(rgb), vips_image_get_height(rgb), pixels};
  std::string read = recognise_text(image);
  EXPECT_NE(read.find("RECEIPT"), std::string::npos) << read;
  EXPECT_NE(read.find("42.50"), std::string::npos) << read;
  g_free(pixels);
  for (VipsImage* i : {text, ink, framed, rgb}) g_object_unref(i);
}

}  // namespace
