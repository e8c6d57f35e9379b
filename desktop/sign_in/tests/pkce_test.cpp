#include "desktop/sign_in/pkce.h"

#include <gtest/gtest.h>

namespace {

using namespace ostrel::ostrel_account;

TEST(Pkce, NonceIsTwoVersionFourUuidsInLowerCaseHex) {
  auto first = nonce();
  auto second = nonce();
  ASSERT_TRUE(first && second);
  for (const std::string& n : {*first, *second}) {
    ASSERT_EQ(n.size(), kNonceLength);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    EXPECT_EQ(n[12], '4') << n;  // the version digit of each half
    EXPECT_EQ(n[44], '4') << n;
  }
  EXPECT_NE(*first, *second);
}

TEST(Pkce, ChallengeIsTheS256TransformOfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  for (int i = 0; i < 20; ++i) {
    std::string c = challenge(*nonce());
    EXPECT_EQ(c.size(), kChallengeLength);
    EXPECT_EQ(c.find_first_of("=+/"), std::string::npos) << c;
  }
}

}  // namespace
