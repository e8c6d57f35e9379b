// The WhatsApp chat list with names, previews, about texts and photos, and
// one chat's photo.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/sources/messages/data_url.h"
#include "desktop/sources/messages/whatsapp_view.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::whatsapp_view;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;
using Chat = WhatsAppFixture::Chat;
using Message = WhatsAppFixture::Message;
namespace fx = ostrel::testing;

struct Chats {
  TempHome home;
  WhatsAppFixture f{home.path()};
  Store store = *Store::local(home.path());

  Json list() {
    auto r = chats(store);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  const Json* find(const Json& list, const std::string& peer) {
    for (const auto& c : list["chats"]) {
      if (c["peer"] == peer) return &c;
    }
    return nullptr;
  }
};

std::string jid(int i) { return std::to_string(15550000 + i) + "@s.whatsapp.net"; }

TEST(WhatsAppChats, NewestDirectChatsFirstWithinTheLimits) {
  Chats c;
  ASSERT_TRUE(c.f.chat_db().exec("BEGIN"));
  for (int i = 0; i < 1000; ++i) c.f.chat({.jid = jid(i), .last_date = double(i)});
  ASSERT_TRUE(c.f.chat_db().exec("COMMIT"));
  Json list = c.list();
  EXPECT_EQ(list["chats"].size(), 200u);
  EXPECT_EQ(list["partial"], true);
  EXPECT_EQ(list["chats"][0]["peer"], jid(999));
  EXPECT_EQ(list["coverage"], kChatsCoverage);
}

TEST(WhatsAppChats, GroupsAndBroadcastsCountTowardPartial) {
  for (int others : {251, 150}) {
    Chats c;
    ASSERT_TRUE(c.f.chat_db().exec("BEGIN"));
    for (int i = 0; i < 150; ++i) c.f.chat({.jid = jid(i), .last_date = double(i)});
    for (int i = 0; i < others; ++i) {
      c.f.chat({.jid = (i % 2 ? "1203630" + std::to_string(i) + "@g.us" : std::to_string(i) + "@broadcast"),
                .last_date = 5000.0 + i});
    }
    ASSERT_TRUE(c.f.chat_db().exec("COMMIT"));
    Json list = c.list();
    EXPECT_EQ(list["chats"].size(), 150u);
    EXPECT_EQ(list["partial"], others == 251) << others;
  }
}

TEST(WhatsAppChats, PreviewsKindsAndCounts) {
  Chats c;
  struct Case {
    int i;
    std::optional<std::int64_t> type;
    std::optional<std::string> text;
    std::optional<std::int64_t> unread;
    Json preview, kind;
    int unread_shown;
  };
  const Case cases[] = {
      {1, 1, "caption", 2, "Photo", "image", 2},
      {2, 7, "see  this\nlink", -3, "see this link", "link", 0},
      {3, 0, "   ", 25000, nullptr, "text", 9999},
      {4, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, 0},
      {5, 6, "a system message", 1, nullptr, nullptr, 1},
  };
  for (const auto& k : cases) {
    auto chat = c.f.chat({.jid = jid(k.i), .last_date = 100.0, .unread = k.unread});
    if (k.type) c.f.message(chat, Message{.text = k.text, .from_me = 1, .date = 50.0 + k.i, .type = k.type});
  }
  Json list = c.list();
  for (const auto& k : cases) {
    const Json* entry = c.find(list, jid(k.i));
    ASSERT_NE(entry, nullptr) << k.i;
    EXPECT_EQ((*entry)["preview"], k.preview) << k.i;
    EXPECT_EQ((*entry)["lastKind"], k.kind) << k.i;
    EXPECT_EQ((*entry)["unread"], k.unread_shown) << k.i;
    bool shown = k.type && *k.type != 6;
    EXPECT_EQ((*entry)["lastFromMe"], shown) << k.i;
    EXPECT_EQ((*entry)["lastAt"], shown ? 978307200 + 50 + k.i : 978307200 + 100) << k.i;
  }
}

TEST(WhatsAppChats, UndatedChatsComeLastAndARealCountFailsTheList) {
  Chats c;
  c.f.chat({.jid = jid(1), .last_date = std::nullopt});
  c.f.chat({.jid = jid(2), .last_date = 10.0});
  Json list = c.list();
  EXPECT_EQ(list["chats"][0]["peer"], jid(2));
  EXPECT_TRUE(list["chats"][1]["lastAt"].is_null());
  ASSERT_TRUE(c.f.chat_db().exec("UPDATE ZWACHATSESSION SET ZUNREADCOUNT=1.5"));
  EXPECT_EQ(chats(c.store).error(), kChatsUnavailableText);
}

TEST(WhatsAppChats, NamesPeersAndAbouts) {
  Chats c;
  c.f.chat({.jid = jid(1), .identifier = "id\x01x", .partner = "Partner"});
  c.f.chat({.jid = jid(2), .partner = "  \n "});
  c.f.chat({.jid = jid(3), .identifier = "lid-3"});
  c.f.push_name(jid(2), "Pushed  Name");
  c.f.about("15550001", std::string(400, 'z'));
  c.f.about(jid(3), "Busy\x01 building");
  Json list = c.list();
  const Json* one = c.find(list, jid(1));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ((*one)["name"], "Partner");
  EXPECT_EQ((*one)["number"], "+15550001");
  EXPECT_EQ((*one)["about"], std::string(300, 'z'));
  const Json* two = c.find(list, jid(2));
  EXPECT_EQ((*two)["name"], "Pushed Name");
  EXPECT_EQ((*two)["profileName"], "Pushed Name");
  const Json* three = c.find(list, "lid-3");
  ASSERT_NE(three, nullptr);
  EXPECT_EQ((*three)["name"], "+15550003");
  EXPECT_TRUE((*three)["profileName"].is_null());
  EXPECT_EQ((*three)["about"], "Busy building");
}

TEST(WhatsAppChats, ProfilePhotoIndex) {
  Chats c;
  fs::path root = c.f.root();
  fs::path older = c.f.file("Media/Profile/15550001-100.jpg", fx::tiny_jpeg());
  fs::path newer = c.f.file("Media/Profile/15550001-200.thumb", fx::tiny_png());
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, older.c_str(), times, 0), 0);
  c.f.file("Media/Profile/1555x-1.jpg", fx::tiny_jpeg());
  c.f.file("Media/Profile/15550002.jpg", fx::tiny_jpeg());
  c.f.file("Media/Profile/15550003-1.gif", fx::tiny_gif());
  c.f.file("Media/Profile/15550004-1.jpg", Bytes{});
  fs::create_symlink(newer, root / "Media/Profile/15550005-1.jpg");
  auto index = profile_index(root, std::nullopt);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index["15550001"], fs::canonical(newer));
  EXPECT_TRUE(profile_index(root, "15550009").empty());
}

TEST(WhatsAppChats, PhotosFromPictureItemsThenTheIndex) {
  Chats c;
  c.f.chat({.jid = jid(1), .last_date = 3.0});
  c.f.chat({.jid = jid(2), .last_date = 2.0});
  c.f.chat({.jid = jid(3), .last_date = 1.0});
  Bytes thumb = fx::tiny_jpeg();
  c.f.file("Media/Pictures/p1.thumb", thumb);
  c.f.picture_item(jid(1), "Media/Pictures/p1");
  c.f.picture_item(jid(2), "/etc/passwd");
  c.f.file("Media/Profile/15550002-9.jpg", fx::tiny_png());
  c.f.file("Media/Pictures/p3.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0});
  c.f.picture_item(jid(3), "Media/Pictures/p3.gif");
  Json list = c.list();
  for (int i : {1, 2, 3}) EXPECT_EQ((*c.find(list, jid(i)))["hasAvatar"], true) << i;

  EXPECT_EQ(*avatar(c.store, jid(1)), local_messages::data_url("image/jpeg", thumb));
  EXPECT_EQ(*avatar(c.store, jid(2)), local_messages::data_url("image/png", fx::tiny_png()));
  // Present, but not a picture the interface can show.
  EXPECT_EQ(*avatar(c.store, jid(3)), std::nullopt);
  c.f.chat({.jid = jid(4)});
  EXPECT_EQ(*avatar(c.store, jid(4)), std::nullopt);
  c.f.chat({.jid = "twin-a@lid", .identifier = "twin"});
  c.f.chat({.jid = "twin-b@lid", .identifier = "twin"});
  EXPECT_EQ(avatar(c.store, "twin").error(), kNoDirectChatText);
}

TEST(WhatsAppChats, ProfilePhotoSteps) {
  TempHome home;
  WhatsAppFixture f(home.path());
  std::map<std::string, std::optional<std::string>> lids{{"77@lid", "15550077@s.whatsapp.net"}, {"78@lid", ""}};
  EXPECT_EQ(phone_jid(lids, "15550001@s.whatsapp.net"), "15550001@s.whatsapp.net");
  EXPECT_EQ(phone_jid(lids, "77@lid"), "15550077@s.whatsapp.net");
  EXPECT_EQ(phone_jid(lids, "78@lid"), std::nullopt);
  EXPECT_EQ(phone_jid(lids, "79@lid"), std::nullopt);
  EXPECT_EQ(phone_jid(lids, "1@g.us"), std::nullopt);
  f.about("15550077@s.whatsapp.net", "x", "77@lid");
  f.about("15550078@s.whatsapp.net", "x");
  auto db = open(f.root() / "ContactsV2.sqlite");
  auto rows = pairs(*db, "SELECT ZLID,ZWHATSAPPID FROM ZWAADDRESSBOOKCONTACT ORDER BY Z_PK");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "77@lid");
  EXPECT_TRUE(pairs(*db, "SELECT ZLID,ZWHATSAPPID FROM ZWAADDRESSBOOKCONTACT WHERE Z_PK=?1").empty());
  EXPECT_TRUE(pairs(*db, "SELECT nothing FROM nowhere").empty());
}

}  // namespace
