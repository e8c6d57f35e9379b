#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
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

TEST(JsonParseStrict, AcceptsNestingAtTheLimit) {
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_strict(deep).has_value());
}

}  // namespace
}  // namespace ostrel::json
