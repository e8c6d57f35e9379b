#include "desktop/sources/instagram/profile_rows.h"

#include <gtest/gtest.h>

namespace ostrel::instagram {
namespace {

using json::Json;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(InstagramProfileRows, RowsKeepTheirOrderAndOnlyTheUploadedMembers) {
  const std::vector<Json> rows = {
      {{"accountId", "17"}, {"username", "ann.b_2"}, {"fullName", repeat("\xC3\xA9", 400)}, {"isPrivate", true},
       {"isVerified", false}, {"avatar", "https://x.cdninstagram.com/a.jpg"}},
      {{"accountId", std::string(30, '9')}, {"username", "bob"}, {"isPrivate", "true"}},
  };
  auto out = relationship_profile_rows(rows);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], (Json{{"accountId", "17"}, {"username", "ann.b_2"}, {"fullName", repeat("\xC3\xA9", 300)},
                             {"isPrivate", true}, {"isVerified", false}}));
  EXPECT_EQ((*out)[1], (Json{{"accountId", std::string(30, '9')}, {"username", "bob"}, {"fullName", ""},
                             {"isPrivate", nullptr}, {"isVerified", nullptr}}));
}

TEST(InstagramProfileRows, OneInvalidRowFailsTheWholeList) {
  const Json good = {{"accountId", "1"}, {"username", "good"}};
  const Json bad[] = {
      {{"accountId", 17}, {"username", "ann"}},
      {{"accountId", "1a"}, {"username", "ann"}},
      {{"accountId", ""}, {"username", "ann"}},
      {{"accountId", std::string(31, '1')}, {"username", "ann"}},
      {{"accountId", "1"}, {"username", "ann-b"}},
      {{"accountId", "1"}, {"username", std::string(31, 'a')}},
      {{"accountId", "1"}},
      Json::array(),
  };
  for (const auto& row : bad) {
    auto out = relationship_profile_rows({good, row, good});
    ASSERT_FALSE(out.has_value()) << row.dump();
    EXPECT_EQ(out.error(), kInvalidProfileRowText);
  }
}

}  // namespace
}  // namespace ostrel::instagram
