// Float16 text of embeddings and the vector steps around it.
#include "native/photo_index/half_vector.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace ostrel::photo_index;

TEST(HalfText, WritesEachValueLowByteFirst) {
  struct Case {
    std::vector<float> values;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{1.0f, -0.5f}, "003c00b8"},
      {{0.0f, -0.0f}, "00000080"},
      {{0.6f, 0.8f}, "cd38663a"},
      {{65520.0f}, "007c"},                         // rounds up past the largest half: infinity
      {{1.0f + 1.0f / 2048}, "003c"},               // a tie goes to the even neighbour
      {{1.0f + 3.0f / 2048}, "023c"},
      {{std::ldexp(1.0f, -24)}, "0100"},            // the smallest subnormal
      {{std::ldexp(1.0f, -26)}, "0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(half_hex(c.values), c.text) << c.text;
  EXPECT_EQ(half_hex(std::vector<float>(768, 0.03f)).size(), 3072u);
}

TEST(Vectors, NormaliseOnlyWhatHasALength) {
  auto near = [](const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4);
  };
  near(normalized({3, 4}), {0.6f, 0.8f});
  near(normalized({0, 0}), {0, 0});
  EXPECT_TRUE(normalized({}).empty());
  EXPECT_TRUE(std::isnan(normalized({std::numeric_limits<float>::quiet_NaN(), 1})[0]));
  near(mean_normalized({{1, 0}, {0, 1}}), {0.7071f, 0.7071f});
  near(mean_normalized({{1, 0}, {1, 0, 0}}), {1, 0});
  EXPECT_TRUE(mean_normalized({}).empty());
}

}  // namespace
