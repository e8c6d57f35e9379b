// Attachments of Messages conversations: listing, which pictures may be
// shown, and the picture itself as a data URL within its limits.
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/sources/messages/data_url.h"
#include "desktop/sources/messages/imessage_view.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using namespace ostrel::imessage_view;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
namespace fx = ostrel::testing;
using Message = MessagesFixture::Message;

struct Attachments {
  TempHome home;
  MessagesFixture f{home.path()};
  std::int64_t chat = f.direct_chat(f.handle("+15550001"));
  Store store = *Store::local(home.path());

  // A message with one picture attachment whose file holds `bytes`.
  std::int64_t picture(const std::string& name, const Bytes& bytes, const std::string& mime = "image/jpeg") {
    f.attachment_file(name, bytes);
    auto m = f.message(chat, Message{.text = std::nullopt, .date = 1});
    return f.attachment(m, {.filename = "~/Library/Messages/Attachments/" + name, .mime_type = mime,
                            .transfer_name = name});
  }
  std::optional<std::string> image(std::int64_t id, const std::string& peer = "+15550001") {
    auto r = attachment_thumbnail(store, peer, std::to_string(id));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::nullopt;
  }
};

std::string prefix(const std::optional<std::string>& url) {
  return url ? url->substr(0, url->find(',') + 1) : "(none)";
}

TEST(MessagesAttachments, ListsTenPerMessageInRowOrder) {
  Attachments a;
  auto m = a.f.message(a.chat, Message{.text = "twelve", .date = 1});
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(a.f.attachment(m, {.filename = "f" + std::to_string(i) + ".pdf", .transfer_name = "f.pdf"}));
  }
  a.f.attachment(m, {.filename = "hidden.jpg", .hide = 1});
  auto db = open(a.store.database);
  auto schema = imessage_view::schema(*db);
  auto map = attachments_for(*db, *schema, {m});
  ASSERT_EQ(map[m].size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(map[m][i].rowid, ids[i]);
  EXPECT_EQ(attachment_entry(map[m][0], a.store),
            Json::parse(R"({"id":")" + std::to_string(ids[0]) + R"(","kind":"file","name":"f.pdf","thumbnail":false})"));
}

TEST(MessagesAttachments, WhichPicturesMayBeShown) {
  Attachments a;
  Bytes jpeg = fx::tiny_jpeg();
  fs::path inside = a.f.attachment_file("ab/cd/photo.jpg", jpeg);
  fx::write_file(a.home.path() / "elsewhere.jpg", jpeg);
  fs::create_directories(a.f.attachments() / "links");
  fs::create_symlink(inside, a.f.attachments() / "links/link.jpg");
  fs::create_directory_symlink(a.home.path(), a.f.attachments() / "out");
  a.f.attachment_file("a..b.jpg", jpeg);
  a.f.attachment_file("empty.jpg", Bytes{});
  fs::path large = a.f.attachment_file("large.jpg", jpeg);
  fs::resize_file(large, 26'214'401);
  a.f.attachment_file("text.jpg", Bytes(64, 0x42));
  fs::create_directories(a.f.attachments() / "folder.jpg");
  fs::create_directories(a.home.path() / "outside-folder.jpg");
  struct Case {
    const char* name;
    std::optional<std::string> filename;
    std::optional<std::string> mime;
    const char* gap;  // why it has no preview; nullptr when it has one
  };
  const Case cases[] = {
      {"home-relative path", "~/Library/Messages/Attachments/ab/cd/photo.jpg", "image/jpeg", nullptr},
      {"absolute path inside", inside.string(), std::nullopt, nullptr},
      {"relative to the folder", " ab/cd/photo.jpg ", "image/jpeg", nullptr},
      {"symbolic link as the file", "~/Library/Messages/Attachments/links/link.jpg", "image/jpeg", "outside"},
      {"outside the folder", (a.home.path() / "elsewhere.jpg").string(), "image/jpeg", "outside"},
      {"out through a linked folder", "~/Library/Messages/Attachments/out/elsewhere.jpg", "image/jpeg", "outside"},
      {"two dots in a name", "~/Library/Messages/Attachments/a..b.jpg", "image/jpeg", "outside"},
      {"empty file", "~/Library/Messages/Attachments/empty.jpg", "image/jpeg", "not_image"},
      {"missing file", "~/Library/Messages/Attachments/none.jpg", "image/jpeg", "absent"},
      {"a folder as the file", "~/Library/Messages/Attachments/folder.jpg", "image/jpeg", "not_file"},
      {"a folder outside", (a.home.path() / "outside-folder.jpg").string(), "image/jpeg", "outside"},
      {"too large", "~/Library/Messages/Attachments/large.jpg", "image/jpeg", "too_large"},
      {"not a picture inside", "~/Library/Messages/Attachments/text.jpg", "image/jpeg", "not_image"},
      {"no file name", std::nullopt, "image/jpeg", "no_file"},
      {"control character", "~/Library/Messages/Attachments/ab/cd/photo.jpg\x01", "image/jpeg", "outside"},
  };
  for (const auto& c : cases) {
    Attachment att{1, c.filename, c.mime, std::nullopt};
    Json entry = attachment_entry(att, a.store);
    EXPECT_EQ(entry["kind"], "image") << c.name;
    EXPECT_EQ(entry["thumbnail"], c.gap == nullptr) << c.name;
    if (c.gap) {
      EXPECT_EQ(entry.value("missing", ""), c.gap) << c.name;
    } else {
      EXPECT_FALSE(entry.contains("missing")) << c.name;
      EXPECT_TRUE(thumbnail_file(a.store, att)) << c.name;
    }
  }
  // The kind comes from the MIME type first: a PDF type on a .jpg name stays a file.
  Attachment pdf{1, "~/Library/Messages/Attachments/ab/cd/photo.pdf", "application/pdf", std::nullopt};
  EXPECT_FALSE(thumbnail_file(a.store, pdf));
  EXPECT_FALSE(attachment_entry(pdf, a.store).contains("missing"));
}

// Without the copied Attachments folder every picture says so, wherever its row points.
TEST(MessagesAttachments, APictureWithoutTheCopiedFolderSaysTheFolderWasNotCopied) {
  Attachments a;
  a.f.attachment_file("p.jpg", fx::tiny_jpeg());
  fs::remove_all(a.f.attachments());
  for (const char* name : {"~/Library/Messages/Attachments/p.jpg", "p.jpg"}) {
    Attachment att{1, std::string(name), std::string("image/jpeg"), std::nullopt};
    EXPECT_EQ(attachment_entry(att, a.store).value("missing", ""), "folder_not_copied") << name;
  }
}

TEST(MessagesAttachments, PicturesComeBackWithinTheirLimits) {
  Attachments a;
  Bytes small_png = fx::tiny_png();
  auto png_exact = a.picture("exact.png", fx::png_of_size(1'048'576), "image/png");
  auto png_over = a.picture("over.png", fx::png_of_size(1'048'577), "image/png");
  auto gif = a.picture("anim.gif", fx::tiny_gif(), "image/gif");
  auto jpg_png = a.picture("named.jpg", small_png);
  auto unknown = a.picture("unknown.jpg", Bytes(64, 0x42));
  Bytes heic = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'};
  auto fake_heic = a.picture("broken.heic", heic, "image/heic");

  auto exact = a.image(png_exact);
  EXPECT_EQ(prefix(exact), "data:image/png;base64,");
  EXPECT_EQ(*exact, local_messages::data_url("image/png", fx::png_of_size(1'048'576)));
  EXPECT_EQ(prefix(a.image(png_over)), "data:image/jpeg;base64,");
  EXPECT_EQ(prefix(a.image(gif)), "data:image/jpeg;base64,");
  EXPECT_EQ(a.image(jpg_png), local_messages::data_url("image/png", small_png));
  EXPECT_EQ(a.image(unknown), std::nullopt);
  EXPECT_EQ(a.image(fake_heic), std::nullopt);
}

TEST(MessagesAttachments, OnlyAmongThePeersVisibleMessages) {
  Attachments a;
  auto mine = a.picture("p.jpg", fx::tiny_jpeg());
  auto other_chat = a.f.direct_chat(a.f.handle("other@x.org"));
  auto theirs_msg = a.f.message(other_chat, Message{.date = 1});
  auto theirs = a.f.attachment(theirs_msg, {.filename = "~/Library/Messages/Attachments/p.jpg", .mime_type = "image/jpeg"});
  auto gone_msg = a.f.message(a.chat, Message{.date = 2, .date_retracted = 3});
  auto gone = a.f.attachment(gone_msg, {.filename = "~/Library/Messages/Attachments/p.jpg", .mime_type = "image/jpeg"});
  auto shown_msg = a.f.message(a.chat, Message{.date = 4});
  auto hidden = a.f.attachment(shown_msg, {.filename = "~/Library/Messages/Attachments/p.jpg", .hide = 1});

  EXPECT_TRUE(a.image(mine));
  EXPECT_FALSE(a.image(theirs));
  EXPECT_FALSE(a.image(gone));
  EXPECT_FALSE(a.image(hidden));
  EXPECT_EQ(prefix(*attachment_thumbnail(a.store, "+15550001", "+" + std::to_string(mine))), "data:image/jpeg;base64,");
  for (const char* id : {"", "abc", "1 2", "-", "99999999999999999999"}) {
    EXPECT_EQ(attachment_thumbnail(a.store, "+15550001", id).error(), kChooseAttachmentText) << id;
  }
  EXPECT_EQ(attachment_thumbnail(a.store, "nobody@x.org", "1").error(), kNoDirectChatText);
}

TEST(MessagesAttachments, ConversationFlagsShowablePictures) {
  Attachments a;
  a.picture("shown.jpg", fx::tiny_jpeg());
  auto m = a.f.message(a.chat, Message{.text = "with a pdf", .date = 5});
  a.f.attachment(m, {.filename = "~/Library/Messages/Attachments/doc.pdf", .mime_type = "application/pdf",
                     .transfer_name = "Quarterly\nreport.pdf"});
  auto conv = conversation(a.store, "+15550001");
  ASSERT_TRUE(conv);
  const Json& messages = (*conv)["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0]["text"].is_null());
  EXPECT_EQ(messages[0]["attachments"][0]["kind"], "image");
  EXPECT_EQ(messages[0]["attachments"][0]["thumbnail"], true);
  EXPECT_EQ(messages[1]["attachments"][0]["name"], "Quarterly report.pdf");
  EXPECT_EQ(messages[1]["attachments"][0]["thumbnail"], false);
}

}  // namespace
