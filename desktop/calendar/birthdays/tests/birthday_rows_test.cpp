// The birthday row rule and its text, link and tool-result rules.
#include "desktop/calendar/birthdays/birthday_rows.h"

#include <gtest/gtest.h>

namespace ostrel::birthdays {
namespace {

using json::Json;

Json person(Json extra) {
  Json p = {{"id", "p-1"}, {"name", "Ann Lee"}, {"birthday", "1990-07-04"}, {"birthday_precision", "full"}};
  for (auto& [key, value] : extra.items()) p[key] = value;
  return p;
}

TEST(BirthdayRow, KeepsOnlyPeopleWithAKnownBirthday) {
  struct Case {
    const char* name;
    Json person;
    Json outcome;  // null: left out; otherwise the members checked
  };
  const Case kCases[] = {
      {"full", person({}),
       {{"id", "p-1"}, {"name", "Ann Lee"}, {"birthday", "1990-07-04"}, {"precision", "full"},
        {"relationship", nullptr}, {"photo", nullptr}}},
      {"self", person({{"is_self", true}}), nullptr},
      {"self as text", person({{"is_self", "true"}}), {{"id", "p-1"}}},
      {"day precision", person({{"birthday_precision", "day"}}), {{"precision", "full"}}},
      {"month and day", person({{"birthday_precision", "month_day"}}), {{"precision", "month_day"}}},
      {"year precision", person({{"birthday_precision", "year"}}), nullptr},
      {"no precision", person({{"birthday_precision", nullptr}}), nullptr},
      {"leap day of any year", person({{"birthday", "1990-02-29"}}), {{"birthday", "1990-02-29"}}},
      {"thirtieth of February", person({{"birthday", "1990-02-30"}}), nullptr},
      {"thirteenth month", person({{"birthday", "1990-13-01"}}), nullptr},
      {"time dropped", person({{"birthday", "1985-07-04T00:00:00Z"}}), {{"birthday", "1985-07-04"}}},
      {"short form", person({{"birthday", "1985-7-4"}}), nullptr},
      {"split character", person({{"birthday", "1985-07-0\xc3\xa9"}}), nullptr},
      {"character after", person({{"birthday", "1985-07-04\xc3\xa9"}}), {{"birthday", "1985-07-04"}}},
      {"no id", person({{"id", "  "}}), nullptr},
      {"numeric id", person({{"id", 7}}), nullptr},
      {"no name", person({{"name", nullptr}}), nullptr},
      {"spaces folded, (Me) removed", person({{"name", "  Ann \n  Lee (Me)"}}), {{"name", "Ann Lee"}}},
      {"small me kept", person({{"name", "Ann (me)"}}), {{"name", "Ann (me)"}}},
      {"control in name", person({{"name", "Ann\x01Lee"}}), nullptr},
      {"NUL in name", person({{"name", std::string("Ann\0Lee", 7)}}), nullptr},
      {"control in relationship", person({{"relationship", "sis\x7fter"}}), {{"relationship", nullptr}}},
      {"relationship cut", person({{"relationship", std::string(70, 'r')}}), {{"relationship", std::string(60, 'r')}}},
      {"long name cut", person({{"name", std::string(200, 'n')}}), {{"name", std::string(120, 'n')}}},
      {"http avatar, https profile", person({{"avatar_url", "http://a.example/x"},
                                             {"profile_image_url", " https://b.example/y "}}),
       {{"photo", "https://b.example/y"}}},
      {"avatar first", person({{"avatar_url", "https://a.example/x"}, {"profile_image_url", "https://b.example/y"}}),
       {{"photo", "https://a.example/x"}}},
  };
  for (const auto& c : kCases) {
    auto row = birthday_row(c.person);
    if (c.outcome.is_null()) {
      EXPECT_FALSE(row) << c.name << ": " << row->dump();
      continue;
    }
    ASSERT_TRUE(row) << c.name;
    for (auto& [key, value] : c.outcome.items()) EXPECT_EQ((*row)[key], value) << c.name << " " << key;
    EXPECT_EQ(row->size(), 6u) << c.name;
  }
}

TEST(BirthdayRow, LinksAreHttpsWithoutCredentials) {
  const std::string longest = "https://a.example/" + std::string(kMaxLinkBytes - 18, 'x');
  struct Case {
    Json value;
    std::optional<std::string> outcome;
  };
  const Case kCases[] = {
      {"https://a.example/p.png", "https://a.example/p.png"},
      {"HTTPS://A.example/p.png", "HTTPS://A.example/p.png"},
      {"\t https://a.example/p.png\n", "https://a.example/p.png"},
      {"https://user@a.example/p.png", std::nullopt},
      {"https://:pw@a.example/p.png", std::nullopt},
      {"https://user:pw@a.example/p.png", std::nullopt},
      {"http://a.example/p.png", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"//a.example/p.png", std::nullopt},
      {longest, longest},
      {longest + "x", std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(https(c.value), c.outcome) << c.value.dump().substr(0, 80);
}

TEST(BirthdayRow, TextRule) {
  const std::tuple<Json, std::size_t, std::optional<std::string>> kCases[] = {
      {"  a \t b\r\n c  ", 10, "a b c"},
      {"\xe3\x80\x80" "caf\xc3\xa9\xe2\x80\x83x", 10, "caf\xc3\xa9 x"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
      {" \n ", 10, std::nullopt},
      {"a\x1b b", 10, std::nullopt},
      {"a\xc2\x9f", 10, std::nullopt},
      {true, 10, std::nullopt},
  };
  for (const auto& [value, max, outcome] : kCases) EXPECT_EQ(text(value, max), outcome) << value.dump();
}

TEST(ToolData, TakesStructuredContentElseTheFirstText) {
  struct Case {
    const char* name;
    Json result;
    std::optional<Json> outcome;
  };
  const Case kCases[] = {
      {"structured", {{"structuredContent", {{"people", Json::array()}}}, {"content", Json::array()}},
       Json{{"people", Json::array()}}},
      {"error with data", {{"isError", true}, {"structuredContent", {{"people", Json::array()}}}}, std::nullopt},
      {"error false", {{"isError", false}, {"structuredContent", {{"a", 1}}}}, Json{{"a", 1}}},
      {"structured not an object", {{"structuredContent", Json::array()}, {"content", {{{"text", "[1]"}}}}},
       Json::array({1})},
      {"first text item", {{"content", {{{"type", "image"}}, {{"text", "{\"a\":2}"}}, {{"text", "{\"a\":3}"}}}}},
       Json{{"a", 2}}},
      {"first text not JSON", {{"content", {{{"text", "hello"}}, {{"text", "{\"a\":3}"}}}}}, std::nullopt},
      {"no text", {{"content", {{{"text", 5}}}}}, std::nullopt},
      {"content not a list", {{"content", "{}"}}, std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(tool_data(c.result), c.outcome) << c.name;
}

}  // namespace
}  // namespace ostrel::birthdays
