// Preparing pictures for the image encoder: triangle weights, stretching
// and filling the square.
#include "native/photo_index/clip_model.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

namespace {

using namespace ostrel::photo_index;

void expect_entry(const TriangleEntry& got, std::size_t first, const std::vector<float>& weights, const char* name) {
  EXPECT_EQ(got.first, first) << name;
  ASSERT_EQ(got.weights.size(), weights.size()) << name;
  for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(got.weights[i], weights[i], 1e-4) << name << " " << i;
}

TEST(TriangleWeights, FollowTheTentAndItsSupport) {
  auto down = triangle_weights(4, 2);
  ASSERT_EQ(down.size(), 2u);
  expect_entry(down[0], 0, {0.4286f, 0.4286f, 0.1429f}, "4 to 2, first");
  expect_entry(down[1], 1, {0.1429f, 0.4286f, 0.4286f}, "4 to 2, second");
  auto up = triangle_weights(2, 4);
  expect_entry(up[0], 0, {1}, "2 to 4");
  expect_entry(up[1], 0, {0.75f, 0.25f}, "2 to 4");
  expect_entry(up[2], 0, {0.25f, 0.75f}, "2 to 4");
  expect_entry(up[3], 1, {1}, "2 to 4");
  auto same = triangle_weights(5, 5);
  for (int i = 0; i < 4; ++i) expect_entry(same[i], i, {1, 0}, "5 to 5");
  expect_entry(same[4], 4, {1}, "5 to 5");
  expect_entry(triangle_weights(3, 1)[0], 0, {0.2857f, 0.4286f, 0.2857f}, "3 to 1");
  EXPECT_TRUE(triangle_weights(3, 0).empty());
  auto none = triangle_weights(0, 3);
  ASSERT_EQ(none.size(), 3u);
  for (const auto& e : none) expect_entry(e, 0, {}, "0 to 3");
}

TEST(SquarePixels, StretchOrFillAndCrop) {
  ASSERT_EQ(VIPS_INIT("square-pixels-tests"), 0);
  const unsigned char one[] = {10, 200, 30};
  auto filled = square_pixels({1, 1, one}, 4, std::string("squash"));
  ASSERT_TRUE(filled);
  for (std::size_t i = 0; i < filled->size(); i += 3) {
    EXPECT_EQ((*filled)[i], 10);
    EXPECT_EQ((*filled)[i + 1], 200);
    EXPECT_EQ((*filled)[i + 2], 30);
  }
  // 400 × 200: red quarter, blue middle half, green quarter. Filling a
  // 100 square scales it by 0.5 and shows only the middle.
  std::vector<unsigned char> wide(400 * 200 * 3);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      unsigned char* p = &wide[(y * 400 + x) * 3];
      p[0] = x < 100 ? 255 : 0;
      p[1] = x >= 300 ? 255 : 0;
      p[2] = x >= 100 && x < 300 ? 255 : 0;
    }
  }
  auto cover = square_pixels({400, 200, wide.data()}, 100, std::nullopt);
  ASSERT_TRUE(cover);
  ASSERT_EQ(cover->size(), 100u * 100 * 3);
  for (int x : {0, 50, 99}) {
    const unsigned char* p = &(*cover)[(50 * 100 + x) * 3];
    EXPECT_LT(p[0], 16) << x;
    EXPECT_GT(p[2], 240) << x;
  }
  auto stretched = square_pixels({400, 200, wide.data()}, 100, std::string("squash"));
  ASSERT_TRUE(stretched);
  EXPECT_GT((*stretched)[(50 * 100 + 5) * 3], 240) << "stretching keeps the red quarter";
  EXPECT_FALSE(square_pixels({0, 5, one}, 4, std::string("squash")));
}

}  // namespace
