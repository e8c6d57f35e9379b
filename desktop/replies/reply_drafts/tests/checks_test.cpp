#include <gtest/gtest.h>

#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/replies/reply_drafts/prompt.h"

namespace ostrel::reply_drafts {
namespace {

TEST(Checks, ValidModel) {
  struct Case {
    std::optional<std::string> model;
    std::optional<std::optional<std::string>> expected;  // none: refused
  };
  const Case cases[] = {
      {std::nullopt, std::optional<std::string>()},
      {"", std::optional<std::string>()},
      {"model-1.5:latest", std::optional<std::string>("model-1.5:latest")},
      {"vendor/model[1m]", std::optional<std::string>("vendor/model[1m]")},
      {"a=b,c_d", std::optional<std::string>("a=b,c_d")},
      {std::string(128, 'm'), std::optional<std::string>(std::string(128, 'm'))},
      {std::string(129, 'm'), std::nullopt},
      {"has space", std::nullopt},
      {"mod\u00e8le", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = valid_model(c.model);
    if (c.expected) {
      ASSERT_TRUE(got) << c.model.value_or("<none>");
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got) << c.model.value_or("<none>");
      EXPECT_EQ(got.error(), kChooseModelText);
    }
  }
}

TEST(Checks, PeerAndSource) {
  EXPECT_TRUE(valid_peer(std::string(320, 'a')));
  EXPECT_FALSE(valid_peer(std::string(321, 'a')));
  EXPECT_FALSE(valid_peer(""));
  EXPECT_FALSE(valid_peer("a\nb"));
  EXPECT_FALSE(valid_peer("a\u0085b"));
  EXPECT_EQ(local_source("whatsapp").value(), "whatsapp");
  EXPECT_EQ(local_source("imessage").error(), kChooseSourceText);
  EXPECT_EQ(worker_source("messages").value(), "imessage");
  EXPECT_EQ(worker_source("telegram").error(), kUnsupportedSourceText);
}

TEST(Checks, AppUrl) {
  struct Case {
    const char* name;
    std::string source;
    std::string peer;
    std::optional<std::string> username;
    Outcome<std::string> expected;
  };
  const Case cases[] = {
      {"messages handle", "messages", "+6591234567", {}, "imessage:+6591234567"},
      {"messages e-mail", "messages", "a@b.co", {}, "imessage:a@b.co"},
      {"messages with a space", "messages", "a b", {}, std::unexpected(std::string(kChooseConversationText))},
      {"messages with a slash", "messages", "a/b", {}, std::unexpected(std::string(kChooseConversationText))},
      {"whatsapp with plus and suffix", "whatsapp", "+65912345678@s.whatsapp.net", {},
       "whatsapp://send?phone=65912345678"},
      {"whatsapp leading zero", "whatsapp", "0912345678", {}, std::unexpected(std::string(kWhatsAppNumberText))},
      {"whatsapp six digits", "whatsapp", "123456", {}, std::unexpected(std::string(kWhatsAppNumberText))},
      {"whatsapp sixteen digits", "whatsapp", "1234567890123456", {},
       std::unexpected(std::string(kWhatsAppNumberText))},
      {"whatsapp group", "whatsapp", "1203630@g.us", {}, std::unexpected(std::string(kWhatsAppNumberText))},
      {"instagram with a name", "instagram", "123", "some.one", std::string(kInstagramDirectBase) + "some.one"},
      {"instagram without a name", "instagram", "123", {}, std::unexpected(std::string(kSyncInstagramText))},
      {"other source", "telegram", "x", {}, std::unexpected(std::string(kChooseConversationText))},
  };
  for (const auto& c : cases) EXPECT_EQ(app_url(c.source, c.peer, c.username), c.expected) << c.name;
}

TEST(Checks, SteerNew) {
  struct Case {
    const char* name;
    std::optional<std::string> want, draft, change;
    std::optional<std::string> error;
    std::optional<std::string> kept_want, kept_draft;
  };
  const std::string collapsed_500 = std::string(250, 'a') + " \n\n   " + std::string(249, 'b');
  const std::string collapsed_501 = std::string(250, 'a') + " \n\n   " + std::string(250, 'b');
  const Case cases[] = {
      {"only a draft is dropped", {}, "my draft", {}, {}, {}, {}},
      {"blank draft with a change", {}, "  \n ", "shorter", kDraftFirstText, {}, {}},
      {"want collapses", "  hi\n there  ", {}, {}, {}, "hi there", {}},
      {"want of 500 after collapsing", collapsed_500, {}, {}, {}, std::string(250, 'a') + " " + std::string(249, 'b'), {}},
      {"want of 501 after collapsing", collapsed_501, {}, {}, kWantTooLongText, {}, {}},
      {"long change", {}, "d", std::string(501, 'c'), kChangeTooLongText, {}, {}},
      {"draft of 4000", {}, std::string(4000, 'd'), "x", {}, {}, std::string(4000, 'd')},
      {"draft of 4001", {}, std::string(4001, 'd'), "x", kDraftTooLongText, {}, {}},
      {"draft with a tab", {}, "a\tb", "x", {}, {}, "a\tb"},
      {"draft with CR LF", {}, "a\r\nb", "x", {}, {}, "a\nb"},
      {"draft with a lone CR", {}, "a\rb", "x", kDraftCharactersText, {}, {}},
  };
  for (const auto& c : cases) {
    auto steer = Steer::make(c.want, c.draft, c.change);
    if (c.error) {
      ASSERT_FALSE(steer) << c.name;
      EXPECT_EQ(steer.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(steer) << c.name << ": " << steer.error();
    EXPECT_EQ(steer->want, c.kept_want) << c.name;
    EXPECT_EQ(steer->draft, c.kept_draft) << c.name;
  }
}

TEST(Checks, Bound) {
  std::vector<Message> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({"m" + std::to_string(i), 100 - i, false});
  auto kept = bound(thirty);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().text, "m19");  // oldest of the newest twenty
  EXPECT_EQ(kept.back().text, "m0");

  std::vector<Message> big{{std::string(10'000, 'a'), 1, false}, {std::string(10'000, 'b'), 2, false},
                           {std::string(10'000, 'c'), 3, false}};
  kept = bound(big);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].at, 3);
  EXPECT_EQ(bound({{std::string(20'000, 'x'), 5, true}}).size(), 1u);

  std::vector<Message> ties{{"first", 7, false}, {"  ", 6, false}, {"second", 7, true}, {"early", 1, false}};
  kept = bound(ties);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].text, "early");
  EXPECT_EQ(kept[1].text, "first");
  EXPECT_EQ(kept[2].text, "second");
}

TEST(Checks, InstantAndQuote) {
  EXPECT_EQ(instant(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(instant(253'402'300'799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(instant(253'402'300'800), "");
  EXPECT_EQ(instant(INT64_MIN), "");
  EXPECT_EQ(quote("a<<<b>>>c"), "a\u2039\u2039\u2039b\u203A\u203A\u203Ac");
  EXPECT_EQ(quote("<<x>>"), "<<x>>");
  EXPECT_EQ(quote(">>>>"), "\u203A\u203A\u203A>");
}

TEST(Checks, ExampleAndConversationLines) {
  EXPECT_EQ(conversation_lines({{"hi <<<", 0, true}, {"yo", 60, false}}),
            "{\"at\":\"1970-01-01T00:00:00Z\",\"from\":\"me\",\"text\":\"hi \u2039\u2039\u2039\"}\n"
            "{\"at\":\"1970-01-01T00:01:00Z\",\"from\":\"them\",\"text\":\"yo\"}");
  std::vector<std::string> five{"1", "2", "3", "4", "5"};
  EXPECT_EQ(borrowed_example_lines(five, 3).size(), 3u);
  EXPECT_EQ(borrowed_example_lines(five, 9).size(), 5u);
  EXPECT_EQ(borrowed_example_lines(five, 1)[0], "{\"from\":\"another chat\",\"text\":\"1\"}");
  EXPECT_EQ(own_example_lines({"a\"b"})[0], "{\"text\":\"a\\\"b\"}");
}

TEST(Checks, InstagramThreadMessages) {
  json::Json elements = json::Json::array({
      {{"text", "morning"}, {"publishedAt", "2026-12-18T10:00:00+02:00"}, {"senderId", "42"}},
      {{"text", "  "}, {"publishedAt", "2026-12-18T10:00:00Z"}, {"senderId", "42"}},
      {{"text", "no time"}, {"publishedAt", "yesterday"}},
      {{"text", "theirs"}, {"publishedAt", "2026-12-18T08:00:01.250Z"}, {"senderId", "7"}},
  });
  auto messages = instagram_messages(elements, std::string("42"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Message{"morning", 1'797'580'800, true}));
  EXPECT_EQ(messages[1], (Message{"theirs", 1'797'580'801, false}));
  for (const auto& m : instagram_messages(elements, std::nullopt)) EXPECT_FALSE(m.mine);
}

}  // namespace
}  // namespace ostrel::reply_drafts
