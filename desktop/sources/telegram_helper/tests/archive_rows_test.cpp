// A Telegram message row as the archive queue takes it: each kind's object,
// media as downloads or unavailable slots, and the rows that cannot be
// archived at all.
#include <gtest/gtest.h>

#include "desktop/sources/telegram_helper/archive_rows.h"

namespace {

using ostrel::json::Json;
using ostrel::whatsapp_archive::rfc3339_seconds;
using ostrel::whatsapp_archive::to_input;

constexpr std::int64_t kNow = 1'760'000'000;  // 2025-10-09T08:53:20Z

Json row(Json extra) {
  Json base{{"kind", "upsert"},        {"peer", "telegram:user:42"}, {"id", "7"},
            {"seq", 1},                {"revision", 0},              {"observedAt", "2025-10-09T08:00:00Z"},
            {"provenance", "history"}, {"direction", "in"},          {"mediaUnchanged", false},
            {"media", Json::array()},  {"sentAt", "2025-10-09T08:00:00Z"}};
  for (auto& [key, value] : extra.items()) {
    if (value.is_null() && key != "direction") {
      base.erase(key);
    } else {
      base[key] = value;
    }
  }
  return base;
}

TEST(TelegramArchiveRows, EachKindBecomesItsArchiveInput) {
  struct Case {
    const char* what;
    Json row;
    Json expected;  // null: no archive row
  };
  const Json common{{"peer", "telegram:user:42"}, {"nativeId", "7"}, {"account", "12345"}, {"provenance", "history"}};
  auto with = [&](Json more) {
    Json out = common;
    for (auto& [key, value] : more.items()) out[key] = value;
    return out;
  };
  const std::vector<Case> cases = {
      {"a text message", row({{"text", "hello"}}),
       with({{"kind", "upsert"}, {"revision", 0}, {"direction", "in"}, {"sentAt", 1'759'996'800}, {"text", "hello"}})},
      {"an offset is taken into the time", row({{"text", "hi"}, {"sentAt", "2025-10-09T10:00:00+02:00"}}),
       with({{"kind", "upsert"}, {"revision", 0}, {"direction", "in"}, {"sentAt", 1'759'996'800}, {"text", "hi"}})},
      {"media: a download, an unsupported type, a file too large, one gone",
       row({{"media", Json::array({{{"kind", "photo"}, {"mime", "image/jpeg"}, {"bytes", 1000}},
                                   {{"kind", "sticker"}, {"mime", "application/x-tgsticker"}},
                                   {{"kind", "photo"}, {"mime", "image/png"}, {"bytes", 10'485'761}},
                                   {{"unavailable", "expired"}},
                                   {{"kind", "voice"}}})}}),
       with({{"kind", "upsert"},
             {"revision", 0},
             {"direction", "in"},
             {"sentAt", 1'759'996'800},
             {"downloads", Json::array({{{"position", 0}, {"kind", "telegram"}, {"url", "tg-media:42:7"}}})},
             {"unavailable", Json::array({{{"position", 1}, {"reason", "unsupported_type"}},
                                          {{"position", 2}, {"reason", "too_large"}},
                                          {{"position", 3}, {"reason", "expired"}},
                                          {{"position", 4}, {"reason", "unsupported_type"}}})}})},
      {"an edit that keeps its media", row({{"kind", "edit"}, {"revision", 2}, {"mediaUnchanged", true},
                                           {"sentAt", nullptr}, {"text", "fixed"}}),
       with({{"kind", "upsert"}, {"revision", 2}, {"inherit", true}, {"text", "fixed"}})},
      {"an edit without its media kept", row({{"kind", "edit"}, {"revision", 2}, {"sentAt", nullptr}, {"text", "x"}}),
       nullptr},
      {"a deletion", row({{"kind", "delete"}, {"revision", 3}, {"direction", nullptr}, {"sentAt", nullptr}}),
       with({{"kind", "delete"}, {"revision", 3}})},
      {"the peer's reaction", row({{"kind", "reaction"}, {"revision", 1}, {"sentAt", nullptr},
                                  {"reaction", {{"actor", "peer"}, {"emoji", "👍"}}}}),
       with({{"kind", "reaction"}, {"revision", 1}, {"reaction", {{"actor", "telegram:user:42"}, {"emoji", "👍"}}}})},
      {"the owner's reaction removed", row({{"kind", "reaction"}, {"revision", 1}, {"sentAt", nullptr},
                                           {"reaction", {{"actor", "self"}, {"emoji", nullptr}}}}),
       with({{"kind", "reaction"}, {"revision", 1}, {"reaction", {{"actor", "self"}, {"emoji", nullptr}}}})},
      {"forgetting a chat", row({{"kind", "forget"}, {"id", ""}, {"sentAt", nullptr}}),
       Json{{"peer", "telegram:user:42"}, {"nativeId", ""}, {"account", "12345"}, {"revision", 0},
            {"provenance", "history"}, {"kind", "forget"}}},
      {"a time after now and five minutes", row({{"text", "x"}, {"sentAt", "2025-10-09T08:58:21Z"}}), nullptr},
      {"a time before 2000", row({{"text", "x"}, {"sentAt", "1999-12-31T23:59:59Z"}}), nullptr},
      {"no direction", row({{"text", "x"}, {"direction", nullptr}}), nullptr},
      {"neither text nor media", row({}), nullptr},
      {"a control character in the text", row({{"text", "a\x01" "b"}}), nullptr},
      {"8,001 characters", row({{"text", std::string(8'001, 'a')}}), nullptr},
  };
  for (const auto& c : cases) {
    auto made = to_input(c.row, "12345", "/nowhere", kNow);
    if (c.expected.is_null()) {
      EXPECT_FALSE(made) << c.what << ": " << ostrel::json::dump(*made);
    } else {
      ASSERT_TRUE(made) << c.what;
      EXPECT_EQ(*made, c.expected) << c.what;
    }
  }
  // Tabs and line breaks pass, and exactly 8,000 characters.
  EXPECT_TRUE(to_input(row({{"text", "a\tb\r\nc"}}), "12345", "/nowhere", kNow));
  EXPECT_TRUE(to_input(row({{"text", std::string(8'000, 'a')}}), "12345", "/nowhere", kNow));
  EXPECT_TRUE(to_input(row({{"text", "x"}, {"sentAt", "2025-10-09T08:58:20Z"}}), "12345", "/nowhere", kNow));
}

TEST(TelegramArchiveRows, TimesWithOffsetsAndFractions) {
  EXPECT_EQ(rfc3339_seconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(rfc3339_seconds("2000-01-01T00:00:00.999Z"), 946'684'800);
  EXPECT_EQ(rfc3339_seconds("2000-01-01T00:00:00-05:30"), 946'684'800 + 5 * 3600 + 1800);
  EXPECT_EQ(rfc3339_seconds("2024-02-29T12:00:00Z"), 1'709'208'000);
  EXPECT_EQ(rfc3339_seconds("2023-02-29T12:00:00Z"), std::nullopt);
  EXPECT_EQ(rfc3339_seconds("2024-01-01 00:00:00Z"), std::nullopt);
}

}  // namespace
