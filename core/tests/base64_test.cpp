#include "core/base64.h"

#include <gtest/gtest.h>

namespace ostrel::base64 {
namespace {

TEST(Base64, EncodesBothAlphabets) {
  struct Case {
    std::string in, standard, url;
  };
  // The examples of RFC 4648, section 10, and bytes that differ between the alphabets.
  const Case cases[] = {{"", "", ""},
                        {"f", "Zg==", "Zg"},
                        {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"},
                        {"foob", "Zm9vYg==", "Zm9vYg"},
                        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                        {"\xfb\xff", "+/8=", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.in), c.standard) << c.in;
    EXPECT_EQ(encode_url(c.in), c.url) << c.in;
    EXPECT_EQ(decode_url(c.url), c.in) << c.url;
    EXPECT_EQ(decode(c.standard), c.in) << c.standard;
  }
}

TEST(Base64, UrlDecodingIsStrict) {
  // Padding, the standard alphabet's own digits, a lone last digit and
  // stray bits after the last byte are all refused.
  for (const char* text : {"Zg==", "+/8", "Z", "Zm9vY", "Zh", "Zm9", "Zm 9v"}) {
    EXPECT_FALSE(decode_url(text).has_value()) << text;
  }
}

TEST(Base64, StandardDecodingIsStrict) {
  // Missing or extra padding, padding inside the text, the URL-safe digits,
  // white space, a line break, a data address prefix and stray bits after
  // the last byte are all refused.
  for (const char* text : {"Zg", "Zg=", "Zg===", "Z===", "====", "Zg==Zg==", "Zm=v", "-_8=", "Zm9v\n", "Zm 9v",
                           "Zm9v\r\n", "data:image/png;base64,Zm9v", "Zh==", "Zm9=", "Zm9v="}) {
    EXPECT_FALSE(decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace ostrel::base64
