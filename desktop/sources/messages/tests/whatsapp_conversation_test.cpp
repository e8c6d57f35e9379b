// One WhatsApp conversation and its pictures: hidden content by marker
// columns, media found on disk within limits, the 200 newest messages.
#include <gtest/gtest.h>

#include "desktop/sources/messages/whatsapp_view.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::whatsapp_view;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;
using Message = WhatsAppFixture::Message;
using Media = WhatsAppFixture::Media;
namespace fx = ostrel::testing;

constexpr char kAda[] = "15550001@s.whatsapp.net";

struct Conversation {
  TempHome home;
  WhatsAppFixture f;
  Store store = *Store::local(home.path());
  std::int64_t chat;

  explicit Conversation(WhatsAppFixture::Markers markers = WhatsAppFixture::Markers::Present, bool media = true)
      : f(home.path(), markers, media), chat(f.chat({.jid = kAda, .partner = "Ada"})) {}

  std::int64_t photo(double date, const std::optional<std::string>& path, std::int64_t view_once = 0) {
    auto m = f.message(chat, Message{.date = date, .type = 1});
    f.media(m, Media{.local_path = path, .view_once = view_once});
    return m;
  }
  Json read() {
    auto r = conversation(store, kAda);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  Json by_id(const Json& conv, std::int64_t id) {
    for (const auto& m : conv["messages"]) {
      if (m["id"] == std::to_string(id)) return m;
    }
    return Json();
  }
  std::optional<std::string> picture(std::int64_t id) {
    auto r = media_thumbnail(store, kAda, std::to_string(id));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::nullopt;
  }
};

TEST(WhatsAppConversation, PhotoStatesFollowMarkersAndFiles) {
  Conversation c;
  c.f.file("Message/Media/ok.jpg", fx::tiny_jpeg());
  auto shown = c.photo(1, "Media/ok.jpg");
  auto missing = c.photo(2, "Media/none.jpg");
  auto once = c.photo(3, "Media/ok.jpg", 1);
  auto text_once = c.f.message(c.chat, Message{.text = "gone soon", .date = 4, .ephemeral = 86400});
  Json conv = c.read();
  EXPECT_EQ(c.by_id(conv, shown)["photo"], "photo");
  EXPECT_EQ(c.by_id(conv, shown)["thumbnail"], true);
  EXPECT_EQ(c.by_id(conv, missing)["photo"], "not_downloaded");
  EXPECT_EQ(c.by_id(conv, once)["photo"], "hidden");
  EXPECT_EQ(c.by_id(conv, once)["thumbnail"], false);
  EXPECT_EQ(c.by_id(conv, once)["disappearing"], true);
  EXPECT_EQ(c.by_id(conv, text_once)["disappearing"], true);
  EXPECT_TRUE(c.picture(shown)->starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(c.picture(once), std::nullopt);
  EXPECT_EQ(c.picture(missing), std::nullopt);
}

TEST(WhatsAppConversation, MarkerValuesThatDoNotHide) {
  Conversation c;
  c.f.file("Media/ok.jpg", fx::tiny_jpeg());
  auto m = c.photo(1, "Media/ok.jpg");
  for (const char* value : {"0", "'0'", "''", "NULL"}) {
    ASSERT_TRUE(c.f.chat_db().exec(std::string("UPDATE ZWAMESSAGE SET ZEPHEMERALDURATION=") + value));
    EXPECT_EQ(c.by_id(c.read(), m)["photo"], "photo") << value;
  }
  ASSERT_TRUE(c.f.chat_db().exec("UPDATE ZWACHATSESSION SET ZEPHEMERALEXPIRATIONTIME='on'"));
  EXPECT_EQ(c.by_id(c.read(), m)["photo"], "hidden");
}

TEST(WhatsAppConversation, WithoutMarkersNothingIsConfirmed) {
  Conversation c(WhatsAppFixture::Markers::None);
  c.f.file("Media/ok.jpg", fx::tiny_jpeg());
  auto m = c.photo(1, "Media/ok.jpg");
  Json entry = c.by_id(c.read(), m);
  EXPECT_EQ(entry["photo"], "unconfirmed");
  EXPECT_EQ(entry["thumbnail"], false);
  EXPECT_EQ(entry["disappearing"], false);
  EXPECT_EQ(c.picture(m), std::nullopt);
}

TEST(WhatsAppConversation, WithoutTheMediaTable) {
  Conversation c(WhatsAppFixture::Markers::Present, false);
  auto m = c.f.message(c.chat, Message{.date = 1, .type = 1});
  Json entry = c.by_id(c.read(), m);
  EXPECT_EQ(entry["photo"], "not_downloaded");
  EXPECT_TRUE(entry["title"].is_null());
}

TEST(WhatsAppConversation, MediaPathsAndLimits) {
  Conversation c;
  c.f.file("Media/big.jpg", Bytes(26'214'401, 0xFF));
  c.f.file("Media/big-thumb.jpg", fx::tiny_jpeg());
  c.f.file("Media/empty.jpg", Bytes{});
  fx::write_file(c.home.path() / "outside.jpg", fx::tiny_jpeg());
  fs::create_directory_symlink(c.home.path(), c.f.root() / "Media/out");
  auto big = c.f.message(c.chat, Message{.date = 1, .type = 1});
  c.f.media(big, Media{.local_path = "Media/big.jpg", .thumbnail_path = "Media/big-thumb.jpg"});
  auto empty = c.photo(2, "Media/empty.jpg");
  auto absolute = c.photo(3, (c.f.root() / "Media/big-thumb.jpg").string());
  auto dots = c.photo(4, "Media/../Media/big-thumb.jpg");
  auto linked = c.photo(5, "Media/out/outside.jpg");
  auto video = c.f.message(c.chat, Message{.date = 6, .type = 2});
  c.f.media(video, Media{.local_path = "Media/big.jpg", .thumbnail_path = "Media/big-thumb.jpg", .title = " clip\n"});
  Json conv = c.read();
  EXPECT_EQ(c.by_id(conv, big)["photo"], "photo");
  for (auto id : {empty, absolute, dots, linked}) EXPECT_EQ(c.by_id(conv, id)["photo"], "not_downloaded") << id;
  EXPECT_EQ(c.by_id(conv, video)["thumbnail"], true);
  EXPECT_TRUE(c.by_id(conv, video)["photo"].is_null());
  EXPECT_EQ(c.by_id(conv, video)["title"], "clip");
  EXPECT_TRUE(c.picture(big)->starts_with("data:image/jpeg;base64,"));
}

TEST(WhatsAppConversation, TheNewest200AndTheirOrder) {
  for (int count : {199, 200}) {
    Conversation c;
    ASSERT_TRUE(c.f.chat_db().exec("BEGIN"));
    for (int i = 0; i < count; ++i) c.f.message(c.chat, Message{.text = "m" + std::to_string(i), .date = double(i)});
    ASSERT_TRUE(c.f.chat_db().exec("COMMIT"));
    Json conv = c.read();
    EXPECT_EQ(conv["messages"].size(), std::size_t(count));
    EXPECT_EQ(conv["more"], count == 200);
    EXPECT_EQ(conv["messages"][0]["text"], "m0");
  }
}

TEST(WhatsAppConversation, RowsLeftOutAndTheirFields) {
  Conversation c;
  auto two = c.f.message(c.chat, Message{.text = "two media", .date = 1, .type = 1});
  c.f.media(two, Media{.title = "first"});
  c.f.media(two, Media{.title = "second"});
  c.f.message(c.chat, Message{.text = "null sender", .from_me = std::nullopt, .date = 2});
  c.f.message(c.chat, Message{.text = "system", .date = 3, .type = 6});
  auto undated = c.f.message(c.chat, Message{.text = "undated", .from_me = 1, .date = std::nullopt});
  c.f.push_name(kAda, "Ada L.");
  c.f.about("15550001", "Hello there");
  Json conv = c.read();
  ASSERT_EQ(conv["messages"].size(), 2u);
  EXPECT_EQ(conv["messages"][0]["id"], std::to_string(undated));
  EXPECT_TRUE(conv["messages"][0]["at"].is_null()) << conv["messages"][0];
  EXPECT_EQ(conv["messages"][0]["sent"], true);
  EXPECT_EQ(conv["messages"][1]["title"], "first");
  EXPECT_EQ(conv["name"], "Ada");
  EXPECT_EQ(conv["profileName"], "Ada L.");
  EXPECT_EQ(conv["about"], "Hello there");
  EXPECT_EQ(conv["number"], "+15550001");
  EXPECT_EQ(conv["hasAvatar"], false);
  EXPECT_EQ(conv["coverage"], kConversationCoverage);
}

TEST(WhatsAppConversation, ThumbnailIdsAndOtherChats) {
  Conversation c;
  auto other = c.f.chat({.jid = "15550002@s.whatsapp.net"});
  c.f.file("Media/ok.jpg", fx::tiny_jpeg());
  auto theirs = c.f.message(other, Message{.date = 1, .type = 1});
  c.f.media(theirs, Media{.local_path = "Media/ok.jpg"});
  EXPECT_EQ(c.picture(theirs), std::nullopt);
  for (const char* id : {"", "1a", " 1", "abc"}) {
    EXPECT_EQ(media_thumbnail(c.store, kAda, id).error(), kChooseMessageText) << id;
  }
}

}  // namespace
