#include "core/json.h"
#include "core/json_scanner.h"
#include "testing/setup_skip.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <limits>

namespace ostrel::json {
namespace {

struct DumpCase {
  const char* name;
  Json value;
  const char* text;
};

TEST(JsonDump, WritesTheCanonicalForm) {
  const DumpCase cases[] = {
      {"keys sorted at every depth", Json::parse(R"({"b":1,"a":{"z":true,"y":null}})"), R"({"a":{"y":null,"z":true},"b":1})"},
      {"keys sorted by bytes, upper case first", Json::parse(R"({"a":1,"B":2,"\u00e9":3})"), "{\"B\":2,\"a\":1,\"\xc3\xa9\":3}"},
      {"two-character escapes", Json("\"\\\b\f\n\r\t"), R"("\"\\\b\f\n\r\t")"},
      {"other control characters as lower-case six-character escapes", Json(std::string("\x01\x1f", 2)), R"("\u0001\u001f")"},
      {"slash and non-ASCII unchanged", Json("a/\xc3\xa9\xe2\x82\xac"), "\"a/\xc3\xa9\xe2\x82\xac\""},
      {"DEL unchanged", Json("\x7f"), "\"\x7f\""},
      {"integers in decimal", Json::parse("[-9223372036854775808,18446744073709551615,0]"), "[-9223372036854775808,18446744073709551615,0]"},
      {"whole float keeps .0", Json(1.0), "1.0"},
      {"shortest round trip", Json(0.1), "0.1"},
      {"not finite becomes null", Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {"infinity becomes null", Json::array({std::numeric_limits<double>::infinity()}), "[null]"},
      {"empty containers", Json::parse(R"({"a":[],"b":{}})"), R"({"a":[],"b":{}})"},
      {"bytes as the array of their values", Json{{"b", Json::binary({0, 9, 10, 99, 100, 255})}},
       R"({"b":[0,9,10,99,100,255]})"},
      {"no bytes", Json::binary({}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.text) << c.name;
}

TEST(JsonParseStrict, AcceptsOneValueWithSurroundingWhiteSpace) {
  auto v = parse_strict(" \t\r\n{\"a\": [1, 2.5, \"x\"]}\n");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump(*v), R"({"a":[1,2.5,"x"]})");
  EXPECT_EQ(parse_strict(R"("a\u0000b")")->get<std::string>(), std::string("a\0b", 3));
  EXPECT_TRUE(parse_strict("5.0")->is_number_float());
  EXPECT_TRUE(parse_strict("5")->is_number_unsigned() || parse_strict("5")->is_number_integer());
}

TEST(JsonParseStrict, Refuses) {
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  const std::pair<const char*, std::string> cases[] = {
      {"duplicate key", R"({"a":1,"a":1})"},
      {"duplicate key nested", R"({"x":{"a":1,"b":2,"a":3}})"},
      {"two values", R"({"a":1} {"a":1})"},
      {"trailing letter", "{} x"},
      {"empty text", ""},
      {"only white space", " \n"},
      {"invalid UTF-8", "\"\xff\""},
      {"lone surrogate escape", R"("\ud800")"},
      {"nesting too deep", deep},
      {"trailing comma", "[1,]"},
      {"NUL then more", std::string("{}\0junk", 7)},
      {"NUL then a second value", std::string("[1]\0[2]", 7)},
      {"trailing NUL", std::string("{}\0", 3)},
      {"NUL inside a string", std::string("\"a\0b\"", 5)},
      {"leading byte-order mark", "\xEF\xBB\xBF{}"},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_strict(text).has_value()) << name;
}

// Collects the floats of a text, as the scanner's readers do.
struct Floats {
  std::vector<double> seen;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(std::int64_t) { return true; }
  bool number_unsigned(std::uint64_t) { return true; }
  bool number_float(double value, const std::string&) {
    seen.push_back(value);
    return true;
  }
  bool string(std::string&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
};

std::optional<std::vector<double>> floats(std::string_view text) {
  Floats sax;
  if (!Scanner<Floats>(text, sax).parse()) return std::nullopt;
  return sax.seen;
}

TEST(JsonScanner, ReadsFloatsAlikeInEveryLocale) {
  const auto check = [] {
    const auto read = floats("[1798405327.964, -2.5e-3, 1e-400, -1e-400, 0.0000000000000000000000000000001e-300]");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 5u);
    EXPECT_EQ((*read)[0], 1798405327.964);
    EXPECT_EQ((*read)[1], -0.0025);
    EXPECT_EQ((*read)[2], 0.0) << "too small reads as zero";
    EXPECT_TRUE(std::signbit((*read)[3]));
    EXPECT_EQ((*read)[4], 0.0);
    EXPECT_FALSE(floats("[1e400]")) << "too large is refused";
    EXPECT_FALSE(floats("[-12345678901234567890e300]"));
    EXPECT_FALSE(floats("[0.1e310]"));
  };
  {
    SCOPED_TRACE("C locale");
    check();
  }
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) OSTREL_SKIP_UNLESS_SET_UP() << "no de_DE.UTF-8 locale here (scripts/setup makes it)";
  SCOPED_TRACE("comma-decimal locale");
  check();
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(JsonParseStrict, AcceptsNestingAtTheLimit) {
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_strict(deep).has_value());
}

}  // namespace
}  // namespace ostrel::json
