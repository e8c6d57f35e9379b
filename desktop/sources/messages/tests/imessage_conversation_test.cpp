// One Messages conversation: merged chats, the 200 newest, delivery state,
// edits and reactions folded onto their messages.
#include <gtest/gtest.h>

#include "desktop/sources/messages/imessage_view.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::imessage_view;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
namespace fx = ostrel::testing;
using Message = MessagesFixture::Message;

struct Conversation {
  TempHome home;
  MessagesFixture f{home.path()};
  std::int64_t handle = f.handle("+15550001");
  std::int64_t chat = f.direct_chat(handle);

  Json read(const std::string& peer = "+15550001") {
    auto store = Store::local(home.path());
    auto result = conversation(*store, peer);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : Json();
  }
  std::vector<std::string> texts(const Json& c) {
    std::vector<std::string> out;
    for (const auto& m : c["messages"]) out.push_back(m["text"].is_null() ? "(none)" : m["text"].get<std::string>());
    return out;
  }
};

TEST(MessagesConversation, MergesDirectChatsAndListsAMessageOnce) {
  Conversation c;
  auto sms = c.f.direct_chat(c.f.handle("+15550001", "SMS"), "SMS");
  c.f.message(c.chat, Message{.text = "first", .date = 1});
  c.f.message(sms, Message{.text = "second", .date = 2, .service = "SMS"});
  c.f.message(std::vector{c.chat, sms}, Message{.text = "both", .date = 3});
  Json conv = c.read();
  EXPECT_EQ(c.texts(conv), (std::vector<std::string>{"first", "second", "both"}));
  EXPECT_EQ(conv["service"], "iMessage");
  EXPECT_EQ(conv["more"], false);
  EXPECT_EQ(conv["peer"], "+15550001");
  EXPECT_EQ(conv["coverage"], kConversationCoverage);
  EXPECT_EQ(conv["messages"][1]["service"], "SMS");
  EXPECT_EQ(conv["messages"][0]["at"], 1 + 978307200);
}

TEST(MessagesConversation, ShowsTheNewest200) {
  for (int count : {200, 201}) {
    Conversation c;
    ASSERT_TRUE(c.f.db().exec("BEGIN"));
    for (int i = 0; i < count; ++i) c.f.message(c.chat, Message{.text = "m" + std::to_string(i), .date = i});
    ASSERT_TRUE(c.f.db().exec("COMMIT"));
    Json conv = c.read();
    ASSERT_EQ(conv["messages"].size(), 200u);
    EXPECT_EQ(conv["more"], count == 201);
    EXPECT_EQ(conv["messages"][0]["text"], count == 201 ? "m1" : "m0");
    EXPECT_EQ(conv["messages"][199]["text"], "m" + std::to_string(count - 1));
  }
}

TEST(MessagesConversation, EmptyRowsCountButAreNotShown) {
  Conversation c;
  c.f.message(c.chat, Message{.text = "shown", .date = 1});
  c.f.message(c.chat, Message{.text = std::nullopt, .body = Bytes{1, 2, 3}, .date = 2});
  c.f.message(c.chat, Message{.text = "null sender", .from_me = std::nullopt, .date = 3});
  c.f.message(c.chat, Message{.text = "odd sender", .from_me = 2, .date = 4});
  c.f.message(c.chat, Message{.text = "no date", .date = std::nullopt});
  Json conv = c.read();
  EXPECT_EQ(c.texts(conv), (std::vector<std::string>{"no date", "shown"}));
  EXPECT_TRUE(conv["messages"][0]["at"].is_null()) << conv["messages"][0];
}

TEST(MessagesConversation, StatusOnlyOnTheOwnersLatestMessage) {
  struct Case {
    const char* name;
    std::int64_t read, delivered;
    bool latest_empty;
    Json status;
  };
  const Case cases[] = {
      {"read", 5, 4, false, "read"},
      {"delivered", 0, 4, false, "delivered"},
      {"sent", 0, 0, false, "sent"},
      {"latest has no content", 5, 4, true, nullptr},
  };
  for (const auto& k : cases) {
    Conversation c;
    c.f.message(c.chat, Message{.text = "mine earlier", .from_me = 1, .date = 1, .date_read = 9});
    c.f.message(c.chat, Message{.text = "theirs", .date = 2});
    c.f.message(c.chat, Message{.text = k.latest_empty ? std::nullopt : std::optional<std::string>("mine latest"),
                                .from_me = 1, .date = 3, .date_read = k.read, .date_delivered = k.delivered});
    Json conv = c.read();
    for (const auto& m : conv["messages"]) {
      if (m["text"] == "mine latest") {
        EXPECT_EQ(m["status"], k.status) << k.name;
      } else {
        EXPECT_TRUE(m["status"].is_null()) << k.name;
      }
    }
  }
}

TEST(MessagesConversation, EditedFlagAndOlderDatabases) {
  Conversation c;
  c.f.message(c.chat, Message{.text = "edited", .from_me = 1, .date = 1, .date_edited = 5});
  Json conv = c.read();
  EXPECT_EQ(conv["messages"][0]["edited"], true);

  TempHome home;
  MessagesFixture old(home.path(), MessagesFixture::Layout::Minimal);
  auto chat = old.direct_chat(old.handle("x@y.org"));
  old.message(chat, Message{.text = "plain", .from_me = 1, .date = 1});
  auto store = Store::local(home.path());
  auto result = conversation(*store, "x@y.org");
  ASSERT_TRUE(result);
  const Json& m = (*result)["messages"][0];
  EXPECT_EQ(m["status"], "sent");
  EXPECT_EQ(m["edited"], false);
  EXPECT_EQ(m["tapbacks"], Json::array());
}

TEST(MessagesConversation, FoldsReactionsPerSide) {
  Conversation c;
  auto target = c.f.message(c.chat, Message{.text = "react to me", .date = 1, .guid = "G1"});
  c.f.message(c.chat, Message{.text = "other", .date = 2, .guid = "G2"});
  auto react = [&](std::int64_t type, std::int64_t from_me, std::string guid, std::optional<std::string> emoji = {},
                   std::int64_t date = 10) {
    c.f.message(c.chat, Message{.text = std::nullopt, .from_me = from_me, .date = date, .associated_type = type,
                                .associated_guid = guid, .associated_emoji = emoji});
  };
  react(2001, 1, "p:0/G1", {}, 10);          // like from me ...
  react(2000, 1, "p:0/G1", {}, 11);          // ... replaced by love
  react(2003, 0, "bp:G1", {}, 12);           // laugh from the peer ...
  react(3003, 0, "p:0/G1", {}, 13);          // ... taken back
  react(3001, 0, "p:0/G1", {}, 14);          // removing nothing of mine
  react(2006, 0, "p:0/G2", "\xF0\x9F\x8E\x89", 15);                 // an emoji
  react(2006, 1, "p:0/G2", "\xF0\x9F\x8E\x89", 16);                 // my emoji ...
  react(2006, 1, "p:0/G2", "123456789", 17);                         // ... removed by an over-long one
  react(2000, 0, "p:0/", {}, 18);                                    // targets nothing
  react(2000, 0, "p:0/OLD", {}, 19);                                 // a message not shown
  (void)target;
  Json conv = c.read();
  ASSERT_EQ(conv["messages"].size(), 2u);
  EXPECT_EQ(conv["messages"][0]["tapbacks"], Json::parse(R"([{"emoji":null,"fromMe":true,"kind":"love"}])"));
  EXPECT_EQ(conv["messages"][1]["tapbacks"], Json::parse("[{\"emoji\":\"\xF0\x9F\x8E\x89\",\"fromMe\":false,\"kind\":\"emoji\"}]"));
}

TEST(MessagesConversation, ReactionTargets) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"p:0/ABC", "ABC"}, {"bp:ABC", "ABC"}, {"ABC", "ABC"},          {"p:0/", std::nullopt},
      {"bp:", std::nullopt}, {"bp", "bp"}, {"p:1/bp:XYZ", "XYZ"},    {std::string(201, 'a'), std::nullopt},
      {"a\x01" "b", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(target_guid(value), want) << value;
}

TEST(MessagesConversation, PeerErrors) {
  Conversation c;
  auto store = Store::local(c.home.path());
  EXPECT_EQ(conversation(*store, "").error(), kChooseConversationText);
  EXPECT_EQ(conversation(*store, "nobody@x.org").error(), kNoDirectChatText);
  c.f.message(c.chat, Message{.text = "x", .date = 1});
  ASSERT_TRUE(c.f.db().exec("UPDATE message SET text=CAST(x'C328' AS TEXT)"));
  EXPECT_EQ(conversation(*store, "+15550001").error(), kConversationUnavailableText);
}

}  // namespace
