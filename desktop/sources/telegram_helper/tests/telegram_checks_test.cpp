// The checks of message rows, message views and media descriptions: each
// case names the line and the first failure it must give.
#include <gtest/gtest.h>

#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace {

using namespace ostrel::telegram_helper;
using ostrel::json::Json;

Json upsert() {
  return Json{{"type", "message"}, {"seq", 1},         {"kind", "upsert"}, {"peer", "42"},
              {"id", "7"},         {"direction", "in"}, {"sentAt", "2024-05-01T10:00:00Z"},
              {"revision", 0},     {"observedAt", "2024-05-01T10:00:01+02:00"}, {"provenance", "live"},
              {"text", "hi"}};
}

std::string code_of(const Checked<Json>& result) { return result ? "ok" : result.error(); }

TEST(TelegramChecks, Identifiers) {
  EXPECT_TRUE(valid_user_id("9223372036854775807"));
  EXPECT_FALSE(valid_user_id("9223372036854775808"));
  EXPECT_FALSE(valid_user_id("042"));
  EXPECT_FALSE(valid_user_id(""));
  EXPECT_TRUE(valid_message_id("2147483647"));
  EXPECT_FALSE(valid_message_id("2147483648"));
  EXPECT_FALSE(valid_message_id("0"));
  EXPECT_TRUE(valid_username("ab_9"));
  EXPECT_FALSE(valid_username("Abcd"));
  EXPECT_FALSE(valid_username("9abc"));
  EXPECT_TRUE(valid_phone("+12345678"));
  EXPECT_FALSE(valid_phone("+1234567"));
  EXPECT_TRUE(valid_peer_phone("+1234567"));
  EXPECT_FALSE(valid_peer_phone("+123456"));
  EXPECT_FALSE(valid_peer_phone("+0234567"));
  EXPECT_FALSE(valid_peer_phone("+1234567890123456"));
  EXPECT_TRUE(clean_name("", 1));
  EXPECT_TRUE(clean_name("Żółw", 4));
  EXPECT_FALSE(clean_name("Żółw", 3));
  EXPECT_FALSE(clean_name("a\xC2\x85", 9));  // U+0085
  EXPECT_TRUE(valid_time("2024-02-29T23:59:60.123+05:30"));
  EXPECT_FALSE(valid_time("2023-02-29T00:00:00Z"));
  EXPECT_FALSE(valid_time("2024-05-01"));
  EXPECT_FALSE(valid_time("2024-05-01T10:00:00"));
  EXPECT_FALSE(valid_time("2024-05-01T10:00:00." + std::string(30, '1') + "Z"));
}

TEST(TelegramChecks, MimeTypesAndExtensions) {
  EXPECT_EQ(media_extension("audio/x-m4a"), "m4a");
  EXPECT_EQ(media_extension("image/svg+xml"), "bin");
  EXPECT_EQ(media_extension("text/plain"), "bin");
  EXPECT_TRUE(valid_mime("image/svg+xml"));
  for (std::string bad : std::vector<std::string>{"Image/png", "/png", "image/", "text/plain; charset=utf-8", "image /png", "a/b/c",
                          "a/" + std::string(99, 'b')}) {
    EXPECT_FALSE(valid_mime(bad)) << bad;
  }
}

TEST(TelegramChecks, MessageRows) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* code;
  };
  std::vector<Case> cases = {
      {"plain upsert", [](Json&) {}, "ok"},
      {"seq 0", [](Json& l) { l["seq"] = 0; }, "bad_number"},
      {"seq 2^53", [](Json& l) { l["seq"] = 9007199254740992ULL; }, "bad_number"},
      {"seq as 1.0", [](Json& l) { l["seq"] = 1.0; }, "bad_number"},
      {"top-level chat first", [](Json& l) { l["chat"] = 1; l["seq"] = 0; }, "unexpected_field"},
      {"forget with id", [](Json& l) { l = Json{{"type", "message"}, {"seq", 1}, {"kind", "forget"}, {"peer", "42"}, {"id", "1"}, {"revision", 0}, {"observedAt", "2024-05-01T10:00:00Z"}, {"provenance", "history"}}; }, "bad_shape"},
      {"forget", [](Json& l) { l = Json{{"type", "message"}, {"seq", 1}, {"kind", "forget"}, {"peer", "42"}, {"revision", 0}, {"observedAt", "2024-05-01T10:00:00Z"}, {"provenance", "history"}}; }, "ok"},
      {"forget revision 1", [](Json& l) { l = Json{{"type", "message"}, {"seq", 1}, {"kind", "forget"}, {"peer", "42"}, {"revision", 1}, {"observedAt", "2024-05-01T10:00:00Z"}, {"provenance", "history"}}; }, "bad_shape"},
      {"edit", [](Json& l) { l["kind"] = "edit"; l.erase("sentAt"); l["mediaUnchanged"] = true; l["revision"] = 1; }, "ok"},
      {"edit without mediaUnchanged", [](Json& l) { l["kind"] = "edit"; l.erase("sentAt"); l["revision"] = 1; }, "bad_shape"},
      {"mediaUnchanged false", [](Json& l) { l["mediaUnchanged"] = false; }, "bad_type"},
      {"upsert without content", [](Json& l) { l.erase("text"); }, "bad_shape"},
      {"upsert with mediaUnchanged", [](Json& l) { l["mediaUnchanged"] = true; }, "bad_shape"},
      {"empty text", [](Json& l) { l["text"] = ""; }, "too_long"},
      {"65536-byte text", [](Json& l) { l["text"] = std::string(65536, 'a'); }, "ok"},
      {"65537-byte text", [](Json& l) { l["text"] = std::string(65537, 'a'); }, "too_long"},
      {"empty media", [](Json& l) { l["media"] = Json::array(); }, "bad_media"},
      {"eleven media", [](Json& l) { l["media"] = Json::array(); for (int i = 0; i < 11; ++i) l["media"].push_back({{"position", i}, {"state", "remote"}, {"kind", "photo"}}); }, "bad_media"},
      {"position 1 at 0", [](Json& l) { l["media"] = {{{"position", 1}, {"state", "remote"}, {"kind", "photo"}}}; }, "bad_media"},
      {"position 10", [](Json& l) { l["media"] = {{{"position", 10}, {"state", "remote"}, {"kind", "photo"}}}; }, "bad_number"},
      {"unavailable expired", [](Json& l) { l["media"] = {{{"position", 0}, {"state", "unavailable"}, {"reason", "expired"}}}; }, "ok"},
      {"unavailable with mime", [](Json& l) { l["media"] = {{{"position", 0}, {"state", "unavailable"}, {"reason", "expired"}, {"mime", "image/png"}}}; }, "unexpected_field"},
      {"reaction removed", [](Json& l) { l = upsert(); l["kind"] = "reaction"; for (auto k : {"direction", "sentAt", "text"}) l.erase(k); l["revision"] = 1; l["reaction"] = {{"actor", "peer"}, {"emoji", nullptr}}; }, "ok"},
      {"emoji of 17 characters", [](Json& l) { l["kind"] = "reaction"; l["reaction"] = {{"actor", "peer"}, {"emoji", std::string(17, 'a')}}; }, "bad_emoji"},
      {"emoji missing", [](Json& l) { l["reaction"] = {{"actor", "peer"}}; }, "bad_emoji"},
      {"date only", [](Json& l) { l["sentAt"] = "2024-05-01"; }, "bad_time"},
      {"bad peer", [](Json& l) { l["peer"] = "0"; }, "bad_peer"},
      {"missing id", [](Json& l) { l.erase("id"); }, "bad_id"},
  };
  for (const auto& c : cases) {
    Json line = upsert();
    c.change(line);
    EXPECT_EQ(code_of(message_row(line)), c.code) << c.name;
  }
  auto forget = message_row(Json{{"type", "message"}, {"seq", 3}, {"kind", "forget"}, {"peer", "42"}, {"revision", 0},
                                 {"observedAt", "2024-05-01T10:00:00Z"}, {"provenance", "history"}});
  ASSERT_TRUE(forget);
  EXPECT_EQ((*forget)["id"], "");
  EXPECT_EQ((*forget)["direction"], nullptr);
}

TEST(TelegramChecks, MessageViewsAndMedia) {
  Json base{{"id", "5"}, {"direction", "out"}, {"sentAt", "2024-05-01T10:00:00Z"}};
  auto with = [&](Json extra) {
    Json row = base;
    row.update(extra);
    return code_of(view_message(row));
  };
  auto media = [&](Json fields) {
    Json m{{"position", 0}, {"state", "remote"}, {"kind", "video"}};
    m.update(fields);
    return with({{"media", m}});
  };
  EXPECT_EQ(with({{"notice", "protected"}}), "ok");
  EXPECT_EQ(with({{"notice", "protected"}, {"text", "x"}}), "bad_shape");
  EXPECT_EQ(with({{"notice", "pinned"}}), "unknown_value");
  EXPECT_EQ(with({{"text", "x"}, {"edited", false}}), "bad_type");
  EXPECT_EQ(with(Json::object()), "bad_shape");
  EXPECT_EQ(with({{"text", ""}}), "too_long");
  EXPECT_EQ(media({{"position", 1}}), "bad_number");
  EXPECT_EQ(media({{"state", "unavailable"}}), "bad_media");
  EXPECT_EQ(media({{"width", 10}}), "bad_number");
  EXPECT_EQ(media({{"bytes", 0}}), "bad_number");
  EXPECT_EQ(media({{"name", "a/b"}}), "bad_name");
  EXPECT_EQ(media({{"name", "   "}}), "bad_name");
  EXPECT_EQ(media({{"mime", "Video/mp4"}}), "bad_mime");
  EXPECT_EQ(media({{"mime", "video"}}), "bad_mime");
  EXPECT_EQ(media({{"durationMs", 86400001}}), "bad_number");
  Json row = base;
  row["media"] = {{"position", 0}, {"state", "remote"}, {"kind", "photo"}, {"mime", "image/jpeg"},
                  {"width", 4}, {"height", 3}};
  row["text"] = "look";
  auto view = view_message(row);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["media"], (Json{{"kind", "photo"}, {"mime", "image/jpeg"}, {"width", 4}, {"height", 3}}));
}

}  // namespace
