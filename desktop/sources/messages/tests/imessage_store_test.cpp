// The Messages store's common ground: text decoding and cleaning, service
// labels, attachment kinds, opening and the schema probe, direct chats.
#include <gtest/gtest.h>

#include "desktop/sources/messages/attributed_body.h"
#include "desktop/sources/messages/imessage_store.h"
#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/whatsapp_view.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::imessage_view;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
namespace fx = ostrel::testing;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes body(std::string_view before_plus, std::string_view length, std::string_view text) {
  std::string b = "xxNSString" + std::string(before_plus) + "+" + std::string(length) + std::string(text);
  return bytes(b);
}

TEST(AttributedBody, FindsTheStringAfterTheFirstClassNameOnly) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<std::string> want;
  };
  std::string fifteen(15, 'a'), sixteen(16, 'a');
  std::string len1234 = std::string(0x1234, 'z');
  std::string len128000(128000, 'q');
  const Case cases[] = {
      {"marker after 15 bytes", body(fifteen, "\x05", "hello"), "hello"},
      {"marker after 16 bytes", body(sixteen, "\x05", "hello"), std::nullopt},
      {"two-byte length", body("", "\x81\x34\x12", len1234), len1234.substr(0, 8000)},
      {"four-byte length at the limit", body("", std::string("\x82\x00\xF4\x01\x00", 5), len128000),
       len128000.substr(0, 8000)},
      {"four-byte length over the limit", body("", std::string("\x82\x01\xF4\x01\x00", 5), len128000 + "q"),
       std::nullopt},
      {"length byte 0x80", body("", "\x80", "hello"), std::nullopt},
      {"length byte 0x83", body("", "\x83", "hello"), std::nullopt},
      {"length zero", body("", std::string("\x00", 1), "hello"), std::nullopt},
      {"string past the end", body("", "\x09", "hello"), std::nullopt},
      {"invalid UTF-8", body("", "\x02", "\xC3\x28"), std::nullopt},
      {"no class name", bytes("NSStrin+\x05hello"), std::nullopt},
      {"shorter than the class name", bytes("NSStr"), std::nullopt},
      {"ends before the length", bytes("NSString+"), std::nullopt},
      {"only the first class name is tried", bytes("NSString" + sixteen + "NSString+\x02hi"), std::nullopt},
      {"cleaned", body("", "\x07", " \r\nhi\x07 "), "hi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_archive_read::decode_attributed_body(c.input), c.want) << c.name;
  }
  EXPECT_EQ(message_archive_read::decode_attributed_body(fx::attributed_body("real body text")),
            "real body text");
}

TEST(MessageText, CleaningRules) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t max;
    std::optional<std::string> clean, one_line;
  };
  const Case cases[] = {
      {"keeps tab and line feed inside", "a\tb\nc\rd", 100, "a\tb\ncd", "a b c d"},
      {"spaces then letters, cut to two", "   abc", 2, std::nullopt, "ab"},
      {"drops replacement characters", "a\xEF\xBF\xBD\xEF\xBF\xBC" "b", 100, "ab", "ab"},
      {"only spaces and a bell", "  \x07 ", 100, std::nullopt, std::nullopt},
      {"words joined by one space", "one \n\t two", 100, "one \n\t two", "one two"},
      {"counts characters not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean(c.input, c.max), c.clean) << c.name;
    EXPECT_EQ(one_line(c.input, c.max), c.one_line) << c.name;
  }
  std::string long_text(9000, 'x');
  EXPECT_EQ(message_archive_read::clean_text(long_text)->size(), 8000u);
  EXPECT_EQ(message_archive_read::clean_text("a\xEF\xBF\xBD\r\n\xEF\xBF\xBC"), "a\xEF\xBF\xBD");
  EXPECT_EQ(message_archive_read::clean_text(" \x01\x02 \x7F "), std::nullopt);
}

TEST(MessageText, PlainTextFirstThenTheBody) {
  Bytes b = fx::attributed_body("from the body");
  EXPECT_EQ(text_of(std::string("plain"), b), "plain");
  EXPECT_EQ(text_of(std::string("  \x07"), b), "from the body");
  EXPECT_EQ(text_of(std::nullopt, b), "from the body");
  EXPECT_EQ(text_of(std::nullopt, bytes("nothing here")), std::nullopt);
  EXPECT_EQ(text_of(std::nullopt, std::nullopt), std::nullopt);
}

TEST(MessageText, ServiceLabels) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"sms", "SMS"}, {"SMS", "SMS"}, {"Sms", "SMS"},          {"rcs", "RCS"},
      {"iMessage", "iMessage"}, {"", "iMessage"}, {std::nullopt, "iMessage"}, {"sms ", "iMessage"},
  };
  for (const auto& [value, label] : cases) EXPECT_EQ(service(value), label) << value.value_or("(none)");
}

TEST(MessageText, AttachmentKinds) {
  struct Case {
    std::optional<std::string> mime, name;
    const char* kind;
  };
  const Case cases[] = {
      {"image/heic", "clip.mov", "image"},  {"video/quicktime", "photo.jpg", "image"},
      {std::nullopt, "photo.JPG", "image"}, {std::nullopt, "voice.caf", "audio"},
      {std::nullopt, "notes.pdf", "file"},  {"audio/x-m4a", std::nullopt, "audio"},
      {std::nullopt, "dir.jpg/clip.mov", "video"}, {std::nullopt, ".heic", "file"},
      {"VIDEO/MP4", std::nullopt, "video"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attachment_kind(c.mime, c.name), c.kind) << c.mime.value_or("-") << " " << c.name.value_or("-");
  }
}

TEST(MessagesStore, OpeningNeedsARegularFileAndAHome) {
  TempHome home;
  EXPECT_EQ(Store::local(std::nullopt).error(), "Home directory unavailable");
  auto store = Store::local(home.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->database, home.path() / "Library/Messages/chat.db");
  EXPECT_EQ(open(store->database).error(), kDataUnavailableText);
  std::filesystem::create_directories(store->database);
  EXPECT_EQ(open(store->database).error(), kDataUnavailableText);
}

TEST(MessagesStore, ConnectionsCannotWrite) {
  TempHome home;
  MessagesFixture fixture(home.path());
  auto db = open(fixture.database());
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->exec("INSERT INTO handle (id, service) VALUES ('x', 'SMS')"));
  EXPECT_FALSE(db->exec("CREATE TABLE t (a)"));
}

TEST(MessagesStore, SchemaProbe) {
  TempHome current_home, minimal_home, broken_home;
  MessagesFixture current(current_home.path());
  MessagesFixture minimal(minimal_home.path(), MessagesFixture::Layout::Minimal);
  auto db = open(current.database());
  auto schema = imessage_view::schema(*db);
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->attachments_usable);
  EXPECT_EQ(Schema::visible(schema->message),
            " AND COALESCE(m.associated_message_type,0)=0 AND COALESCE(m.item_type,0)=0 AND "
            "COALESCE(m.date_retracted,0)=0");
  EXPECT_EQ(Schema::opt(schema->message, "attributedBody", "NULL"), "m.attributedBody");
  EXPECT_EQ(Schema::attachment_filter(schema->attachment), " AND COALESCE(a.hide_attachment,0)=0");

  auto small = open(minimal.database());
  auto minimal_schema = imessage_view::schema(*small);
  ASSERT_TRUE(minimal_schema);
  EXPECT_EQ(Schema::visible(minimal_schema->message), "");
  EXPECT_EQ(Schema::opt(minimal_schema->message, "attributedBody", "NULL"), "NULL");
  EXPECT_TRUE(minimal_schema->attachments_usable);
  ASSERT_TRUE(minimal.db().exec("DROP TABLE message_attachment_join"));
  auto again = open(minimal.database());
  EXPECT_FALSE(imessage_view::schema(*again)->attachments_usable);

  MessagesFixture broken(broken_home.path(), MessagesFixture::Layout::Minimal);
  ASSERT_TRUE(broken.db().exec("DROP TABLE chat_message_join"));
  auto b = open(broken.database());
  EXPECT_EQ(imessage_view::schema(*b).error(), kUnsupportedText);
}

TEST(MessagesStore, DirectChatsOfAPeer) {
  TempHome home;
  MessagesFixture f(home.path());
  auto ada = f.handle("+15550001");
  auto ada_sms = f.handle("+15550001", "SMS");
  auto bob = f.handle("bob@example.com");
  auto chat1 = f.direct_chat(ada);
  auto chat2 = f.direct_chat(ada_sms, "SMS");
  f.group_chat({bob, ada});
  auto db = open(f.database());
  auto chats = direct_chats(*db, "+15550001");
  ASSERT_TRUE(chats);
  EXPECT_EQ(*chats, (std::vector<std::int64_t>{chat1, chat2}));
  EXPECT_EQ(direct_chats(*db, "bob@example.com").error(), kNoDirectChatText);
  EXPECT_EQ(direct_chats(*db, "").error(), kChooseConversationText);
  EXPECT_EQ(direct_chats(*db, "a\nb").error(), kChooseConversationText);
  EXPECT_EQ(direct_chats(*db, std::string(321, '1')).error(), kChooseConversationText);
}

TEST(MessagesStore, ReadsWhileTheApplicationWrites) {
  TempHome home;
  MessagesFixture f(home.path());
  auto chat = f.direct_chat(f.handle("+15550001"));
  f.message(chat, MessagesFixture::Message{.text = "committed", .date = 1});
  ASSERT_TRUE(f.db().exec("BEGIN IMMEDIATE"));
  f.message(chat, MessagesFixture::Message{.text = "being written", .date = 2});
  auto store = *Store::local(home.path());
  auto during = conversation(store, "+15550001");
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ((*during)["messages"].size(), 1u);
  ASSERT_TRUE(f.db().exec("COMMIT"));
  EXPECT_EQ((*conversation(store, "+15550001"))["messages"].size(), 2u);

  fx::WhatsAppFixture w(home.path());
  auto wa = w.chat({.jid = "15550001@s.whatsapp.net"});
  w.message(wa, fx::WhatsAppFixture::Message{.text = "committed"});
  ASSERT_TRUE(w.chat_db().exec("BEGIN IMMEDIATE"));
  w.message(wa, fx::WhatsAppFixture::Message{.text = "being written", .date = 700'000'001.0});
  auto wa_store = *whatsapp_view::Store::local(home.path());
  auto wa_during = whatsapp_view::conversation(wa_store, "15550001@s.whatsapp.net");
  ASSERT_TRUE(wa_during) << wa_during.error();
  EXPECT_EQ((*wa_during)["messages"].size(), 1u);
  ASSERT_TRUE(w.chat_db().exec("COMMIT"));
}

}  // namespace
