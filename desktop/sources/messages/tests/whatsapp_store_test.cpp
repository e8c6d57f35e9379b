// What every WhatsApp reader shares: identifiers, resolving a peer, batched
// lookups, text and path rules, pictures, marker columns and dates.
#include <gtest/gtest.h>

#include <limits>

#include "desktop/sources/messages/data_url.h"
#include "desktop/sources/messages/whatsapp_store.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::whatsapp_view;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;
namespace fx = ostrel::testing;

TEST(WhatsAppStore, DirectChatsAndDisplayNumbers) {
  struct Case {
    std::string jid;
    bool direct;
    std::string number;
  };
  const Case cases[] = {
      {"15550001@s.whatsapp.net", true, "+15550001"},
      {"98765432101234@lid", true, "98765432101234"},
      {"120363-1@g.us", false, "120363-1"},
      {"status@broadcast", false, "status"},
      {"1555@broadcast.list", false, "1555"},
      {"plain", true, "plain"},
      {"", false, ""},
      {std::string(321, '1'), false, std::string(321, '1').substr(0, 40)},
      {std::string(50, 'a') + "@lid", true, std::string(40, 'a')},
      {"a\nb@s.whatsapp.net", false, "a\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct_jid(c.jid), c.direct) << c.jid;
    EXPECT_EQ(display_number(c.jid), c.number) << c.jid;
  }
}

TEST(WhatsAppStore, OpeningNeedsTheDatabaseFile) {
  TempHome home;
  EXPECT_EQ(Store::local(std::nullopt).error(), "Home directory unavailable");
  auto store = Store::local(home.path());
  EXPECT_EQ(store->root, home.path() / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared");
  EXPECT_TRUE(open(store->chat_db).error().starts_with("WhatsApp data is unavailable."));
}

TEST(WhatsAppStore, RequiredColumnsAndOptionalOnes) {
  TempHome home;
  WhatsAppFixture f(home.path());
  auto db = open(f.root() / "ChatStorage.sqlite");
  auto cols = session_columns(*db);
  ASSERT_TRUE(cols);
  EXPECT_EQ(identifier(cols->session), "COALESCE(NULLIF(c.ZCONTACTIDENTIFIER,''),c.ZCONTACTJID)");
  EXPECT_EQ(visibility_filter(cols->session), " AND COALESCE(c.ZREMOVED,0)=0 AND COALESCE(c.ZHIDDEN,0)=0");
  EXPECT_EQ(visibility_filter({"z_pk", "zremoved"}), " AND COALESCE(c.ZREMOVED,0)=0");
  EXPECT_EQ(identifier({"Z_PK"}), "c.ZCONTACTJID");

  ASSERT_TRUE(f.chat_db().exec("ALTER TABLE ZWAMESSAGE DROP COLUMN ZTEXT"));
  auto again = open(f.root() / "ChatStorage.sqlite");
  EXPECT_EQ(session_columns(*again).error(), kUnsupportedText);
}

TEST(WhatsAppStore, ResolvesExactlyOneVisibleDirectChat) {
  TempHome home;
  WhatsAppFixture f(home.path());
  auto ada = f.chat({.jid = "15550001@s.whatsapp.net", .identifier = "ada-id", .partner = "  Ada \n Lovelace "});
  f.chat({.jid = "15550002@s.whatsapp.net", .identifier = "twin"});
  f.chat({.jid = "15550003@s.whatsapp.net", .identifier = "twin"});
  f.chat({.jid = "15550004@s.whatsapp.net", .removed = 1});
  f.chat({.jid = "120363@g.us", .session_type = 0});
  auto db = open(f.root() / "ChatStorage.sqlite");
  auto cols = session_columns(*db);
  auto by_jid = resolve(*db, cols->session, "15550001@s.whatsapp.net");
  ASSERT_TRUE(by_jid);
  EXPECT_EQ(by_jid->pk, ada);
  EXPECT_EQ(by_jid->peer, "ada-id");
  EXPECT_EQ(by_jid->name, "Ada Lovelace");
  EXPECT_EQ(resolve(*db, cols->session, "ada-id")->pk, ada);
  EXPECT_EQ(resolve(*db, cols->session, "twin").error(), kNoDirectChatText);
  EXPECT_EQ(resolve(*db, cols->session, "15550004@s.whatsapp.net").error(), kNoDirectChatText);
  EXPECT_EQ(resolve(*db, cols->session, "120363@g.us").error(), kNoDirectChatText);
  EXPECT_EQ(resolve(*db, cols->session, "a\nb").error(), kChooseConversationText);
  EXPECT_EQ(resolve(*db, cols->session, "").error(), kChooseConversationText);
}

TEST(WhatsAppStore, LookupsGoOutInChunks) {
  TempHome home;
  WhatsAppFixture f(home.path());
  std::vector<std::string> keys;
  for (int i = 0; i < 450; ++i) {
    keys.push_back("k" + std::to_string(i));
    if (i % 3 == 0) f.push_name(keys.back(), "name " + std::to_string(i));
  }
  f.push_name("k0", "later value");
  auto db = open(f.root() / "ChatStorage.sqlite");
  auto found = lookup(*db, "ZWAPROFILEPUSHNAME", "ZJID", "ZPUSHNAME", keys);
  EXPECT_EQ(found.size(), 150u);
  EXPECT_EQ(found["k447"], "name 447");
  EXPECT_EQ(found["k0"], "later value");
  EXPECT_TRUE(lookup(*db, "ZWAPROFILEPUSHNAME", "ZJID", "ZMISSING", keys).empty());
  EXPECT_TRUE(lookup(*db, "ZNOTABLE", "ZJID", "ZPUSHNAME", keys).empty());
}

TEST(WhatsAppStore, TextAndPathRules) {
  EXPECT_EQ(clean(std::string("a\0bc", 4), 2), "ab");
  EXPECT_EQ(clean("  ab", 2), std::nullopt);
  EXPECT_EQ(clean(" \t ", 10), std::nullopt);
  EXPECT_EQ(clean("a\xEF\xBF\xBD", 10), "a\xEF\xBF\xBD");
  EXPECT_EQ(one_line("a\n\n b", 10), "a b");
  const std::pair<std::string, std::optional<std::string>> paths[] = {
      {"Media/Profile/1-2.jpg", "Media/Profile/1-2.jpg"},
      {"  Media/x.jpg \n", "Media/x.jpg"},
      {"/etc/passwd", std::nullopt},
      {"Media/../../x", std::nullopt},
      {"Media/a..b.jpg", std::nullopt},
      {"   ", std::nullopt},
      {"Media/\x01x.jpg", std::nullopt},
  };
  for (const auto& [in, want] : paths) EXPECT_EQ(relative(in), want) << in;
  EXPECT_EQ(kind_label("image"), "Photo");
  EXPECT_EQ(kind_label("text"), "Message");
  EXPECT_EQ(kind_label("unknown"), "Message");
  EXPECT_EQ(kind_of(15), "sticker");
  EXPECT_EQ(kind_of(6), std::nullopt);
}

TEST(WhatsAppStore, PicturesBySniffing) {
  auto b = [](std::string s) { return Bytes(s.begin(), s.end()); };
  EXPECT_EQ(sniff(Bytes{0xFF, 0xD8, 0xFF}), "image/jpeg");
  EXPECT_EQ(sniff(Bytes{0xFF, 0xD8, 0xFE}), std::nullopt);
  EXPECT_EQ(sniff(b("RIFF1234WEBP")), "image/webp");
  EXPECT_EQ(sniff(b("RIFF1234WEB")), std::nullopt);
  EXPECT_EQ(sniff(b("\x89PNG\r\n\x1a\n")), "image/png");
  EXPECT_EQ(sniff(b("GIF89a")), std::nullopt);

  TempHome home;
  fx::write_file(home.path() / "exact.png", fx::png_of_size(1'048'576));
  fx::write_file(home.path() / "over.png", fx::png_of_size(1'048'577));
  fx::write_file(home.path() / "anim.gif", fx::tiny_gif());
  EXPECT_EQ(image_data_url(home.path() / "exact.png"),
            local_messages::data_url("image/png", fx::png_of_size(1'048'576)));
  EXPECT_EQ(image_data_url(home.path() / "over.png"), std::nullopt);
  EXPECT_EQ(image_data_url(home.path() / "anim.gif"), std::nullopt);
  EXPECT_EQ(image_data_url(home.path() / "missing.png"), std::nullopt);
}

TEST(WhatsAppStore, InsideTheRootOnly) {
  TempHome home;
  fs::path root = home.path() / "root";
  fx::write_file(root / "a/photo.jpg", fx::tiny_jpeg());
  fx::write_file(home.path() / "rootless/photo.jpg", fx::tiny_jpeg());
  fx::write_file(root / "empty.jpg", Bytes{});
  fs::create_symlink(root / "a/photo.jpg", root / "link.jpg");
  fs::create_directory_symlink(home.path() / "rootless", root / "out");
  EXPECT_EQ(inside_up_to(root, root / "a/photo.jpg", 1 << 20), fs::canonical(root / "a/photo.jpg"));
  EXPECT_FALSE(inside_up_to(root, root / "a/photo.jpg", 10));
  EXPECT_FALSE(inside_up_to(root, root / "empty.jpg", 1 << 20));
  EXPECT_FALSE(inside_up_to(root, root / "link.jpg", 1 << 20));
  EXPECT_FALSE(inside_up_to(root, root / "out/photo.jpg", 1 << 20));
  // A sibling whose name begins with the root's is not inside it.
  EXPECT_FALSE(inside_up_to(root, home.path() / "rootless/photo.jpg", 1 << 20));
  EXPECT_FALSE(inside_up_to(root, root / "a", 1 << 20));
}

TEST(WhatsAppStore, MarkerColumnsAreQuotedIdentifiers) {
  EXPECT_TRUE(marker_column("ZEPHEMERALDURATION"));
  EXPECT_TRUE(marker_column("zIsViewOnce"));
  EXPECT_TRUE(marker_column("ZVIEW_ONCE"));
  EXPECT_TRUE(marker_column("ZDISAPPEARINGMODE"));
  EXPECT_FALSE(marker_column("ZTEXT"));
  EXPECT_EQ(message_archive_read::marked("m", {}), "");
  EXPECT_EQ(message_archive_read::marked("m", {"ZEPHEMERAL", "ZVIEWONCE"}),
            R"((m."ZEPHEMERAL" IS NOT NULL AND m."ZEPHEMERAL" NOT IN (0,'0','')) OR )"
            R"((m."ZVIEWONCE" IS NOT NULL AND m."ZVIEWONCE" NOT IN (0,'0','')))");
  // A column name made to end the condition early stays one name.
  EXPECT_EQ(message_archive_read::marked("c", {"ZEPHEMERAL\" OR 1=1 --"}),
            R"((c."ZEPHEMERAL"" OR 1=1 --" IS NOT NULL AND c."ZEPHEMERAL"" OR 1=1 --" NOT IN (0,'0','')))");
}

TEST(WhatsAppStore, DatesBecomeUnixSeconds) {
  EXPECT_EQ(unix_time(0.0), 978307200);
  EXPECT_EQ(unix_time(1.9), 978307201);
  EXPECT_EQ(unix_time(-978307201.5), -1);
  EXPECT_EQ(unix_time(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(unix_time(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(unix_time(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
