#include "text/text_rules.h"

#include <optional>

#include "core/sqlite.h"
#include "text/sql_functions.h"

#include <gtest/gtest.h>

namespace ostrel::worker::text {
namespace {

TEST(TextRules, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space(" \t\u3000a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200bx"), "\u200bx");  // a zero-width space is not white space
  EXPECT_TRUE(blank("\u2028 \u0085"));
  EXPECT_FALSE(blank("."));
  EXPECT_TRUE(blank(""));
}

TEST(TextRules, CountsAndCutsCharactersNotBytes) {
  EXPECT_EQ(char_count("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(char_count("\xf0\x9f\x8e\x82"), 1u);
  EXPECT_EQ(first_chars("2026-05-17T19:00", 10), "2026-05-17");
  EXPECT_EQ(first_chars("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(first_chars("ab", 10), "ab");
}

TEST(TextRules, LowerCaseIsUnicodeWide) {
  EXPECT_EQ(unicode_lower("\xc3\x84NNE Party"), "\xc3\xa4nne party");
  EXPECT_EQ(unicode_lower("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");  // final sigma
}

// The SQL function gives what unicode_lower() gives, NULL for NULL, and a
// value that is not UTF-8 back as it came.
TEST(TextRules, TheSqlLowerCaseFunctionIsTheUnicodeMapping) {
  auto db = sqlite::Database::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(register_sql_functions(*db));
  struct Case {
    const char* sql;
    std::optional<std::string> lowered;
  };
  const Case cases[] = {
      {"SELECT unicode_lower('\u00c9T\u00c9.JPG')", "\u00e9t\u00e9.jpg"},
      {"SELECT unicode_lower('\u041f\u0420\u0418\u0412\u0415\u0422')", "\u043f\u0440\u0438\u0432\u0435\u0442"},
      {"SELECT unicode_lower('\u039f\u0394\u039f\u03a3')", "\u03bf\u03b4\u03bf\u03c2"},
      {"SELECT unicode_lower('MiXeD ascii_9')", "mixed ascii_9"},
      {"SELECT unicode_lower('')", ""},
      {"SELECT unicode_lower(NULL)", std::nullopt},
      {"SELECT unicode_lower(CAST(x'41ff' AS TEXT))", "A\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto stmt = db->prepare(c.sql);
    ASSERT_TRUE(stmt);
    auto step = stmt->step();
    ASSERT_TRUE(step && *step == sqlite::Step::Row);
    if (!c.lowered) {
      EXPECT_TRUE(stmt->is_null(0));
    } else {
      EXPECT_EQ(std::string(stmt->column_text_view(0)), *c.lowered);
    }
  }
}

TEST(TextRules, FindsControlCharacters) {
  EXPECT_FALSE(free_of_controls("a\nb"));
  EXPECT_FALSE(free_of_controls("\x7f"));
  EXPECT_FALSE(free_of_controls("\xc2\x9f"));  // U+009F
  EXPECT_TRUE(free_of_controls("\xc2\xa0"));   // U+00A0
  EXPECT_TRUE(free_of_controls("caf\xc3\xa9"));
}

// Text that is not valid UTF-8 fails every rule that needs characters.
TEST(TextRules, RefusesTextThatIsNotUtf8) {
  for (std::string_view bad : {"\xff", "a\xc3", "\xc0\x8a", "\xed\xa0\x80", "\x85"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(code_points(bad));
    EXPECT_FALSE(char_count(bad));
    EXPECT_FALSE(trim_unicode_space(bad));
    EXPECT_FALSE(blank(bad));
    EXPECT_FALSE(first_chars(bad, 1));
    EXPECT_FALSE(unicode_lower(bad));
    EXPECT_FALSE(free_of_controls(bad));
  }
}

TEST(TextRules, DigitStringsKeepTheirLengthBounds) {
  EXPECT_TRUE(ascii_digits("0123"));
  EXPECT_FALSE(ascii_digits(""));
  EXPECT_FALSE(ascii_digits("12a"));
  EXPECT_TRUE(ascii_digits("123", 1, 3));
  EXPECT_FALSE(ascii_digits("1234", 1, 3));
  EXPECT_FALSE(ascii_digits("", 1, 3));
  EXPECT_TRUE(ascii_digits("", 0, 3));
  EXPECT_FALSE(ascii_digits("1-2", 1, 3));
}

TEST(TextRules, UpperCaseIsTheUnicodeProperty) {
  EXPECT_TRUE(unicode_uppercase(U'A'));
  EXPECT_TRUE(unicode_uppercase(U'\u00c4'));
  EXPECT_TRUE(unicode_uppercase(U'\u24b6'));  // circled capital A
  EXPECT_FALSE(unicode_uppercase(U'a'));
  EXPECT_FALSE(unicode_uppercase(U'1'));
}

}  // namespace
}  // namespace ostrel::worker::text
