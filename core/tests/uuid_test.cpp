#include "core/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace {

using namespace ostrel;

TEST(Uuid, RandomIdsAreVersionFourInBothForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = uuid::random();
    ASSERT_TRUE(id);
    std::string text = uuid::hyphenated(*id);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(uuid::simple(*id).size(), 32u);
    EXPECT_EQ(uuid::parse(text), id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, ParsesTheStandardFormsOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"abc", false},
      {"", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"67e55044-10b1-426f-9247bb680e5fe0c8-", false},
      {"67e55044_10b1_426f_9247_bb680e5fe0c8", false},
      {"g7e5504410b1426f9247bb680e5fe0c8", false},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"[67e55044-10b1-426f-9247-bb680e5fe0c8]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uuid::parse(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(uuid::parse("67E5504410B1426F9247BB680E5FE0C8"), uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));
}

}  // namespace
