#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "core/json.h"

namespace ostrel::json {
namespace {

std::string written(const std::function<void(OrderedWriter&)>& write) {
  std::string out;
  OrderedWriter writer(out);
  write(writer);
  return out;
}

TEST(OrderedWriter, KeepsTheGivenKeyOrderAndPlacesCommas) {
  struct Case {
    const char* name;
    std::function<void(OrderedWriter&)> write;
    const char* text;
  };
  const Case cases[] = {
      {"keys as given, not sorted",
       [](OrderedWriter& w) { w.begin_object().integer_member("b", 1).text_member("a", "x").end_object(); },
       R"({"b":1,"a":"x"})"},
      {"empty object and array", [](OrderedWriter& w) { w.begin_object().key("a").begin_array().end_array().key("b").begin_object().end_object().end_object(); },
       R"({"a":[],"b":{}})"},
      {"array of objects",
       [](OrderedWriter& w) {
         w.begin_array();
         for (int i = 0; i < 3; ++i) w.begin_object().integer_member("z", i).key("a").null().end_object();
         w.end_array();
       },
       R"([{"z":0,"a":null},{"z":1,"a":null},{"z":2,"a":null}])"},
      {"nested values in canonical form",
       [](OrderedWriter& w) { w.begin_object().member("v", Json::parse(R"({"b":[1.0,2],"a":true})")).end_object(); },
       R"({"v":{"a":true,"b":[1.0,2]}})"},
      {"integer limits",
       [](OrderedWriter& w) {
         w.begin_array()
             .integer(std::numeric_limits<std::int64_t>::min())
             .unsigned_integer(std::numeric_limits<std::uint64_t>::max())
             .end_array();
       },
       "[-9223372036854775808,18446744073709551615]"},
      {"a bare value", [](OrderedWriter& w) { w.string("only"); }, R"("only")"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.write), c.text) << c.name;
}

TEST(OrderedWriter, EscapesStringsAndKeysAsTheCanonicalWriterDoes) {
  const std::string texts[] = {
      "\"\\\b\f\n\r\t", std::string("\0\x01\x1f", 3), "a/\xc3\xa9\xe2\x82\xac", "\x7f", "", "plain",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(written([&](OrderedWriter& w) { w.string(text); }), dump(Json(text))) << text;
    EXPECT_EQ(written([&](OrderedWriter& w) { w.begin_object().text_member(text, text).end_object(); }),
              dump(Json{{text, text}}))
        << text;
  }
}

TEST(OrderedWriter, AppendsToWhatTheTextAlreadyHolds) {
  std::string out = "line:";
  OrderedWriter(out).begin_object().text_member("k", "v").end_object();
  EXPECT_EQ(out, R"(line:{"k":"v"})");
}

}  // namespace
}  // namespace ostrel::json
