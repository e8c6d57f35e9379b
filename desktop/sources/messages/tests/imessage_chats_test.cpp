// The Messages chat list: one entry per peer over its direct chats, the
// preview, unread counts, limits and names.
#include <gtest/gtest.h>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/reader_services.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::imessage_view;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
namespace fx = ostrel::testing;
using Message = MessagesFixture::Message;

Json list_of(const fs::path& home) {
  auto store = Store::local(home);
  auto result = chats(*store);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : Json();
}

const Json* chat_for(const Json& list, const std::string& peer) {
  for (const auto& c : list["chats"]) {
    if (c["peer"] == peer) return &c;
  }
  return nullptr;
}

TEST(MessagesChats, MergesAPeersChatsAcrossServices) {
  TempHome home;
  MessagesFixture f(home.path());
  auto im = f.direct_chat(f.handle("+15550001"));
  auto sms = f.direct_chat(f.handle("+15550001", "SMS"), "SMS");
  f.message(im, Message{.text = "older on iMessage", .date = 100, .is_read = 0});
  f.message(sms, Message{.text = "newer\non   SMS", .from_me = 1, .date = 200'000'000'000'000, .service = "SMS"});
  f.message(sms, Message{.text = "unread sms", .date = 150, .service = "SMS", .is_read = 0});
  Json list = list_of(home.path());
  ASSERT_EQ(list["chats"].size(), 1u);
  const Json& c = list["chats"][0];
  EXPECT_EQ(c["preview"], "newer on SMS");
  EXPECT_EQ(c["last"], 200'000 + 978307200);
  EXPECT_EQ(c["lastFromMe"], true);
  EXPECT_EQ(c["service"], "SMS");
  EXPECT_EQ(c["services"], Json({"SMS", "iMessage"}));
  EXPECT_EQ(c["unread"], 2);
  EXPECT_EQ(list["partial"], false);
  EXPECT_EQ(list["coverage"], kChatsCoverage);
}

TEST(MessagesChats, PreviewsFallBackToTheAttachmentKind) {
  TempHome home;
  MessagesFixture f(home.path());
  struct Case {
    const char* peer;
    std::optional<std::string> mime;
    std::optional<std::string> name;
    Json preview;
  };
  const Case cases[] = {
      {"a@x.org", "image/heic", "IMG_1.HEIC", "Photo"},
      {"b@x.org", "audio/x-m4a", "Audio Message.m4a", "Audio message"},
      {"c@x.org", "video/mp4", "clip.mp4", "Video"},
      {"d@x.org", "application/pdf", "doc.pdf", "Attachment"},
      {"e@x.org", std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto chat = f.direct_chat(f.handle(c.peer));
    auto m = f.message(chat, Message{.text = std::nullopt});
    if (c.mime) f.attachment(m, {.filename = c.name, .mime_type = c.mime});
  }
  auto chat = f.direct_chat(f.handle("f@x.org"));
  f.message(chat, Message{.text = std::nullopt, .body = fx::attributed_body("rich  text\nbody")});
  Json list = list_of(home.path());
  for (const auto& c : cases) {
    const Json* entry = chat_for(list, c.peer);
    ASSERT_NE(entry, nullptr) << c.peer;
    EXPECT_EQ((*entry)["preview"], c.preview) << c.peer;
  }
  EXPECT_EQ((*chat_for(list, "f@x.org"))["preview"], "rich text body");
}

TEST(MessagesChats, ClampsUnreadCounts) {
  TempHome home;
  MessagesFixture f(home.path());
  auto one = f.direct_chat(f.handle("one@x.org"));
  auto two_a = f.direct_chat(f.handle("two@x.org"));
  auto two_b = f.direct_chat(f.handle("two@x.org", "SMS"), "SMS");
  // Counted in SQL, so the rows themselves must exist.
  ASSERT_TRUE(f.db().exec("BEGIN"));
  for (int i = 0; i < 12000; ++i) f.message(one, Message{.text = "x", .date = i, .is_read = 0});
  for (int i = 0; i < 6000; ++i) f.message(two_a, Message{.text = "x", .date = i, .is_read = 0});
  for (int i = 0; i < 6000; ++i) f.message(two_b, Message{.text = "x", .date = i, .service = "SMS", .is_read = 0});
  ASSERT_TRUE(f.db().exec("COMMIT"));
  Json list = list_of(home.path());
  EXPECT_EQ((*chat_for(list, "one@x.org"))["unread"], 9999);
  EXPECT_EQ((*chat_for(list, "two@x.org"))["unread"], 9999);
}

TEST(MessagesChats, KeepsTheNewest200AndSaysWhenPartial) {
  for (int chats : {650, 150}) {
    TempHome home;
    MessagesFixture f(home.path());
    ASSERT_TRUE(f.db().exec("BEGIN"));
    for (int i = 0; i < chats; ++i) {
      auto chat = f.direct_chat(f.handle("peer" + std::to_string(i) + "@x.org"));
      f.message(chat, Message{.text = "hi " + std::to_string(i), .date = 1000 + i});
    }
    ASSERT_TRUE(f.db().exec("COMMIT"));
    Json list = list_of(home.path());
    if (chats == 650) {
      EXPECT_EQ(list["chats"].size(), 200u);
      EXPECT_EQ(list["partial"], true);
      EXPECT_EQ(list["chats"][0]["peer"], "peer649@x.org");
      EXPECT_EQ(list["chats"][199]["peer"], "peer450@x.org");
    } else {
      EXPECT_EQ(list["chats"].size(), 150u);
      EXPECT_EQ(list["partial"], false);
    }
  }
}

// Chats are ordered by their newest message's date, whatever order the
// messages were written in; on the same second the later-written message
// goes first, and the list is partial from the 200th peer on.
TEST(MessagesChats, OrdersByNewestMessageWithTiesAndCutEdges) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::int64_t>> dates;  // per chat, in writing order
    std::vector<std::string> order;                 // peers, newest first
  };
  const Case cases[] = {
      {"newest written first", {{500, 100}, {300}}, {"p0@x.org", "p1@x.org"}},
      {"same second, later written first", {{700}, {700}, {600}}, {"p1@x.org", "p0@x.org", "p2@x.org"}},
      {"nanoseconds beside seconds", {{400'000'000'000'000}, {500}}, {"p0@x.org", "p1@x.org"}},
  };
  for (const auto& c : cases) {
    TempHome home;
    MessagesFixture f(home.path());
    for (std::size_t i = 0; i < c.dates.size(); ++i) {
      auto chat = f.direct_chat(f.handle("p" + std::to_string(i) + "@x.org"));
      for (auto date : c.dates[i]) f.message(chat, Message{.text = "at " + std::to_string(date), .date = date});
    }
    Json list = list_of(home.path());
    ASSERT_EQ(list["chats"].size(), c.order.size()) << c.name;
    for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(list["chats"][i]["peer"], c.order[i]) << c.name;
  }
  {
    TempHome home;
    MessagesFixture f(home.path());
    auto chat = f.direct_chat(f.handle("p@x.org"));
    f.message(chat, Message{.text = "newest", .date = 500});
    f.message(chat, Message{.text = "older", .date = 100});
    EXPECT_EQ(list_of(home.path())["chats"][0]["preview"], "newest");
  }
  for (int chats : {199, 200}) {
    TempHome home;
    MessagesFixture f(home.path());
    ASSERT_TRUE(f.db().exec("BEGIN"));
    for (int i = 0; i < chats; ++i) {
      f.message(f.direct_chat(f.handle("peer" + std::to_string(i) + "@x.org")), Message{.text = "hi", .date = 7});
    }
    ASSERT_TRUE(f.db().exec("COMMIT"));
    Json list = list_of(home.path());
    EXPECT_EQ(list["chats"].size(), static_cast<std::size_t>(chats));
    EXPECT_EQ(list["partial"], chats == 200) << chats;
    EXPECT_EQ(list["chats"][0]["peer"], "peer" + std::to_string(chats - 1) + "@x.org");
  }
}

TEST(MessagesChats, SkipsGroupsHiddenRowsAndUnusablePeers) {
  TempHome home;
  MessagesFixture f(home.path());
  auto good = f.direct_chat(f.handle("good@x.org"));
  auto bad = f.direct_chat(f.handle("bad\x01@x.org"));
  auto long_peer = f.direct_chat(f.handle(std::string(321, '7')));
  auto group = f.group_chat({f.handle("g1@x.org"), f.handle("g2@x.org")});
  f.message(good, Message{.text = "visible", .date = 10});
  f.message(good, Message{.text = "a reaction", .date = 20, .associated_type = 2000, .associated_guid = "p:0/X"});
  f.message(good, Message{.text = "retracted", .date = 30, .date_retracted = 31});
  f.message(bad, Message{.text = "x"});
  f.message(long_peer, Message{.text = "x"});
  f.message(group, Message{.text = "group"});
  Json list = list_of(home.path());
  ASSERT_EQ(list["chats"].size(), 1u);
  EXPECT_EQ(list["chats"][0]["preview"], "visible");
}

TEST(MessagesChats, OlderDatabasesWithoutOptionalColumns) {
  TempHome home;
  MessagesFixture f(home.path(), MessagesFixture::Layout::Minimal);
  auto chat = f.direct_chat(f.handle("+15550002"));
  auto m = f.message(chat, Message{.text = std::nullopt, .date = 5});
  f.attachment(m, {.filename = "~/Library/Messages/Attachments/a.jpg"});
  Json list = list_of(home.path());
  ASSERT_EQ(list["chats"].size(), 1u);
  EXPECT_EQ(list["chats"][0]["unread"], 0);
  // The file name alone still tells an attachment is there.
  EXPECT_EQ(list["chats"][0]["preview"], "Photo");
}

TEST(MessagesChats, AMessageWithoutADateFailsTheList) {
  TempHome home;
  MessagesFixture f(home.path());
  auto chat = f.direct_chat(f.handle("+15550003"));
  f.message(chat, Message{.text = "no date", .date = std::nullopt});
  auto store = Store::local(home.path());
  EXPECT_EQ(chats(*store).error(), kConversationsUnavailableText);
}

TEST(MessagesChats, NamesByCommunicationKey) {
  Json list = {{"chats",
                {{{"peer", "+1 (555) 000-1234"}}, {{"peer", "Ada@Example.com"}}, {{"peer", "chat123456789"}}, {{"x", 1}}}}};
  local_messages::NameMap contacts{{"phone:+15550001234", "Ada Lovelace"}};
  local_messages::NameMap shared{{"phone:+15550001234", "Ada"}, {"email:ada@example.com", "A. L."}};
  add_chat_names(list, contacts, shared, local_messages::communication_key);
  EXPECT_EQ(list["chats"][0]["contactName"], "Ada Lovelace");
  EXPECT_EQ(list["chats"][0]["sharedName"], "Ada");
  EXPECT_FALSE(list["chats"][1].contains("contactName"));
  EXPECT_EQ(list["chats"][1]["sharedName"], "A. L.");
  EXPECT_FALSE(list["chats"][2].contains("sharedName"));
}

}  // namespace
