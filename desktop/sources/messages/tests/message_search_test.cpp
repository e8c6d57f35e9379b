// Both searches: the query rules, literal patterns, what is searched, the
// hit cap and partial results, and the excerpt around a match.
#include <gtest/gtest.h>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/whatsapp_view.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using json::Json;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;
namespace fx = ostrel::testing;

std::string ellipsis = "\xE2\x80\xA6";

TEST(SearchQuery, TwoToOneHundredCharactersWithoutControls) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a", std::nullopt},
      {"  ab  ", "ab"},
      {std::string(100, 'x'), std::string(100, 'x')},
      {std::string(101, 'x'), std::nullopt},
      {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {"\xF0\x9F\x98\x80", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a b", "a b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(whatsapp_view::search_query(in), want) << in;
  EXPECT_EQ(whatsapp_view::like_pattern("50%_\\"), "%50\\%\\_\\\\%");
}

TEST(Snippet, AroundTheFirstMatch) {
  std::string text(300, 'a');
  text.replace(100, 3, "XyZ");
  EXPECT_EQ(whatsapp_view::snippet(text, "xyz"), ellipsis + text.substr(60, 143) + ellipsis);
  EXPECT_EQ(whatsapp_view::snippet("short text", "absent"), "short text");
  std::string long_text(200, 'b');
  EXPECT_EQ(whatsapp_view::snippet(long_text, "zz"), long_text.substr(0, 102) + ellipsis);
  EXPECT_EQ(whatsapp_view::snippet("one   two\n\nthree", "three"), "one two three");
  // Lower-casing that changes the length: the excerpt starts at the beginning.
  std::string dotted = std::string(50, 'c') + "\xC4\xB0" + "target";
  EXPECT_EQ(whatsapp_view::snippet(dotted, "target"), dotted);
}

struct MessagesSearch {
  TempHome home;
  MessagesFixture f{home.path()};
  std::int64_t chat = f.direct_chat(f.handle("+15550001"));
  imessage_view::Store store = *imessage_view::Store::local(home.path());

  Json run(const std::string& q) {
    auto r = imessage_view::search(store, q);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::vector<std::string> ids(const Json& result) {
    std::vector<std::string> out;
    for (const auto& h : result["hits"]) out.push_back(h["id"]);
    return out;
  }
};

TEST(MessagesSearch, LiteralPatternsAndCase) {
  MessagesSearch s;
  using M = MessagesFixture::Message;
  auto percent = s.f.message(s.chat, M{.text = "costs 50% more", .date = 1});
  s.f.message(s.chat, M{.text = "costs 5000 more", .date = 2});
  auto under = s.f.message(s.chat, M{.text = "a_b here", .date = 3});
  s.f.message(s.chat, M{.text = "axb here", .date = 4});
  auto slash = s.f.message(s.chat, M{.text = "path a\\b", .date = 5});
  auto lower = s.f.message(s.chat, M{.text = "hello world", .from_me = 1, .date = 6});
  auto accented = s.f.message(s.chat, M{.text = "\xC3\xA9t\xC3\xA9", .date = 7});
  auto body_only = s.f.message(s.chat, M{.text = std::nullopt, .body = fx::attributed_body("\xC3\xA9T\xC3\xA9"), .date = 8});
  EXPECT_EQ(s.ids(s.run("50%")), std::vector<std::string>{std::to_string(percent)});
  EXPECT_EQ(s.ids(s.run("a_b")), std::vector<std::string>{std::to_string(under)});
  EXPECT_EQ(s.ids(s.run("a\\b")), std::vector<std::string>{std::to_string(slash)});
  Json hello = s.run("HELLO");
  ASSERT_EQ(s.ids(hello), std::vector<std::string>{std::to_string(lower)});
  EXPECT_EQ(hello["hits"][0]["sent"], true);
  EXPECT_EQ(hello["hits"][0]["peer"], "+15550001");
  EXPECT_EQ(hello["hits"][0]["snippet"], "hello world");
  EXPECT_EQ(hello["hits"][0]["at"], 6 + 978307200);
  // LIKE folds ASCII only: plain text with a non-ASCII capital query is not
  // found, the same text inside a body is.
  EXPECT_EQ(s.ids(s.run("\xC3\x89T\xC3\x89")), std::vector<std::string>{std::to_string(body_only)});
  (void)accented;
  EXPECT_EQ(imessage_view::search(s.store, " x ").error(), imessage_view::kSearchLengthText);
}

TEST(MessagesSearch, WhatIsSearched) {
  MessagesSearch s;
  using M = MessagesFixture::Message;
  auto group = s.f.group_chat({s.f.handle("g1@x.org"), s.f.handle("g2@x.org")});
  s.f.message(group, M{.text = "needle in a group", .date = 1});
  s.f.message(s.chat, M{.text = std::string(2000, 'x') + "needle", .date = 2});
  s.f.message(s.chat, M{.text = "needle unknown sender", .from_me = std::nullopt, .date = 3});
  auto undated = s.f.message(s.chat, M{.text = "needle undated", .date = std::nullopt});
  auto nanos = s.f.message(s.chat, M{.text = "needle nanos", .date = 5'000'000'000'000});
  Json r = s.run("needle");
  ASSERT_EQ(r["hits"].size(), 2u);
  EXPECT_EQ(r["hits"][0]["id"], std::to_string(nanos));
  EXPECT_EQ(r["hits"][0]["at"], 5000 + 978307200);
  EXPECT_EQ(r["hits"][1]["id"], std::to_string(undated));
  EXPECT_TRUE(r["hits"][1]["at"].is_null());
  EXPECT_EQ(r["partial"], false);
}

TEST(MessagesSearch, HitCapAndPartial) {
  for (int matches : {50, 51}) {
    MessagesSearch s;
    ASSERT_TRUE(s.f.db().exec("BEGIN"));
    for (int i = 0; i < matches; ++i) s.f.message(s.chat, MessagesFixture::Message{.text = "match", .date = i});
    ASSERT_TRUE(s.f.db().exec("COMMIT"));
    Json r = s.run("match");
    EXPECT_EQ(r["hits"].size(), 50u);
    EXPECT_EQ(r["partial"], matches == 51);
    EXPECT_EQ(r["hits"][0]["at"], matches - 1 + 978307200);
  }
  MessagesSearch s;
  // Rows that pass the pre-filter but not the test in code still fill the row limit.
  ASSERT_TRUE(s.f.db().exec("BEGIN"));
  for (int i = 0; i < 4000; ++i) {
    s.f.message(s.chat, MessagesFixture::Message{.text = std::nullopt, .body = fx::attributed_body("other"), .date = i});
  }
  ASSERT_TRUE(s.f.db().exec("COMMIT"));
  Json r = s.run("match");
  EXPECT_TRUE(r["hits"].empty());
  EXPECT_EQ(r["partial"], true);
}

TEST(MessagesSearch, OnlyTheNewest60000Rows) {
  MessagesSearch s;
  auto old = s.f.message(s.chat, MessagesFixture::Message{.text = "ancient needle", .date = 1});
  ASSERT_TRUE(s.f.db().exec("UPDATE sqlite_sequence SET seq=70000 WHERE name='message'"));
  auto recent = s.f.message(s.chat, MessagesFixture::Message{.text = "recent needle", .date = 2});
  Json r = s.run("needle");
  ASSERT_EQ(r["hits"].size(), 1u);
  EXPECT_EQ(r["hits"][0]["id"], std::to_string(recent));
  (void)old;
}

struct WhatsAppSearch {
  TempHome home;
  WhatsAppFixture f{home.path()};
  std::int64_t chat = f.chat({.jid = "15550001@s.whatsapp.net", .identifier = "ada"});
  whatsapp_view::Store store = *whatsapp_view::Store::local(home.path());

  Json run(const std::string& q) {
    auto r = whatsapp_view::search(store, q);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
};

TEST(WhatsAppSearch, MatchesAndWhatIsLeftOut) {
  WhatsAppSearch s;
  using M = WhatsAppFixture::Message;
  auto group = s.f.chat({.jid = "120363@g.us"});
  auto bad_ident = s.f.chat({.jid = "15550002@s.whatsapp.net", .identifier = std::string(321, 'i')});
  s.f.message(group, M{.text = "needle in group", .date = 1});
  s.f.message(s.chat, M{.text = "needle photo caption", .date = 2, .type = 1});
  auto link = s.f.message(s.chat, M{.text = "a needle link", .date = 3, .type = 7});
  s.f.message(s.chat, M{.text = "needle unknown", .from_me = std::nullopt, .date = 4});
  auto far = s.f.message(s.chat, M{.text = std::string(2100, 'y') + " needle", .date = 5});
  auto other = s.f.message(bad_ident, M{.text = "NEEDLE shouting", .from_me = 1, .date = std::nullopt});
  Json r = s.run("needle");
  ASSERT_EQ(r["hits"].size(), 3u) << json::dump(r);
  EXPECT_EQ(r["hits"][0]["id"], std::to_string(far));
  EXPECT_EQ(r["hits"][0]["snippet"], std::string(106, 'y') + ellipsis);
  EXPECT_EQ(r["hits"][1]["id"], std::to_string(link));
  EXPECT_EQ(r["hits"][1]["peer"], "ada");
  EXPECT_EQ(r["hits"][2]["id"], std::to_string(other));
  EXPECT_EQ(r["hits"][2]["peer"], "15550002@s.whatsapp.net");
  EXPECT_TRUE(r["hits"][2]["at"].is_null());
  EXPECT_EQ(r["partial"], false);
  EXPECT_EQ(r["coverage"], whatsapp_view::kSearchCoverage);
}

TEST(WhatsAppSearch, PartialCountsRowsBeforeAnyIsLeftOut) {
  for (int rows : {50, 51}) {
    WhatsAppSearch s;
    ASSERT_TRUE(s.f.chat_db().exec("BEGIN"));
    for (int i = 0; i < rows; ++i) s.f.message(s.chat, WhatsAppFixture::Message{.text = "50% off", .date = double(i)});
    ASSERT_TRUE(s.f.chat_db().exec("COMMIT"));
    s.f.message(s.chat, WhatsAppFixture::Message{.text = "500 off", .date = 999.0});
    Json r = s.run("50%");
    EXPECT_EQ(r["hits"].size(), 50u);
    EXPECT_EQ(r["partial"], rows == 51);
  }
}

}  // namespace
