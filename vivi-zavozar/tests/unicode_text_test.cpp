#include "text/unicode_text.h"

#include <gtest/gtest.h>

namespace ostrel::worker::unicode {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\u3000a b\u00a0\n"), "a b");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // a zero-width space is not white space
  EXPECT_TRUE(blank("\u2028 \u0085"));
  EXPECT_FALSE(blank("."));
  EXPECT_TRUE(blank(""));
}

TEST(UnicodeText, CountsAndCutsCharactersNotBytes) {
  EXPECT_EQ(char_count("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(char_count("\xf0\x9f\x8e\x82"), 1u);
  EXPECT_EQ(first_chars("2026-05-17T19:00", 10), "2026-05-17");
  EXPECT_EQ(first_chars("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(first_chars("ab", 10), "ab");
}

TEST(UnicodeText, LowerCaseIsUnicodeWide) {
  EXPECT_EQ(lower("\xc3\x84NNE Party"), "\xc3\xa4nne party");
  EXPECT_EQ(lower("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");  // final sigma
}

TEST(UnicodeText, FindsControlCharacters) {
  EXPECT_TRUE(has_control_char("a\nb"));
  EXPECT_TRUE(has_control_char("\x7f"));
  EXPECT_TRUE(has_control_char("\xc2\x9f"));   // U+009F
  EXPECT_FALSE(has_control_char("\xc2\xa0"));  // U+00A0
  EXPECT_FALSE(has_control_char("caf\xc3\xa9"));
}

}  // namespace
}  // namespace ostrel::worker::unicode
