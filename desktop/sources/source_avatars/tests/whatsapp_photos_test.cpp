// WhatsApp's profile photos: which conversations count, how linked
// identifiers trace back to phone numbers, and which photo wins.
#include <map>

#include <gtest/gtest.h>

#include "desktop/sources/source_avatars/photo_readers.h"
#include "testing/temp_folder.h"
#include "testing/whatsapp_fixture.h"

namespace ostrel::source_avatars {
namespace {

using ostrel::testing::TempFolder;
using ostrel::testing::WhatsAppFixture;

const Bytes kJpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};

std::map<std::string, std::string> photos_by_key(WhatsAppFixture& wa) {
  auto store = whatsapp_view::Store::at(wa.root());
  auto found = whatsapp_photos(store, wa.root());
  EXPECT_TRUE(found) << found.error();
  std::map<std::string, std::string> out;
  if (!found) return out;
  for (const auto& f : *found) {
    out[f.handle_key] = std::get<FileImage>(f.image).path.filename().string();
  }
  return out;
}

TEST(WhatsAppPhotos, HiddenAndGroupChatsGiveNoPhotoAndPhonesBeatLinkedIds) {
  TempFolder home{"wa-photos"};
  WhatsAppFixture wa(home.path());
  for (const char* name : {"p1.jpg", "p2.jpg", "lid3.jpg", "p3.jpg", "lid4.jpg", "lid5.jpg", "p6.jpg", "g.jpg",
                           "zero.jpg"}) {
    wa.file(std::string("Media/Profile/") + name, kJpeg);
  }
  wa.file("Media/Profile/15550100007-123.jpg", kJpeg);
  wa.file("Media/Profile/big.jpg", Bytes(1'048'577, 0xFF));
  // Visible one-to-one chats with pictures.
  wa.chat({.jid = "15550100001@s.whatsapp.net"});
  wa.picture_item("15550100001@s.whatsapp.net", "Media/Profile/p1");
  // Hidden and removed chats hide the picture.
  wa.chat({.jid = "15550100002@s.whatsapp.net", .hidden = 1});
  wa.picture_item("15550100002@s.whatsapp.net", "Media/Profile/p2.jpg");
  // A linked id and its phone number: the phone's photo wins.
  wa.about("15550100003@s.whatsapp.net", "", "111@lid");
  wa.chat({.jid = "111@lid"});
  wa.picture_item("111@lid", "Media/Profile/lid3.jpg");
  wa.picture_item("15550100003@s.whatsapp.net", "Media/Profile/p3.jpg");
  // A linked id alone gives the phone number its photo.
  wa.about("15550100004@s.whatsapp.net", "", "222@lid");
  wa.picture_item("222@lid", "Media/Profile/lid4.jpg");
  // A linked id paired with two numbers gives nothing.
  wa.about("15550100005@s.whatsapp.net", "", "333@lid");
  wa.about("15550100055@s.whatsapp.net", "", "333@lid");
  wa.picture_item("333@lid", "Media/Profile/lid5.jpg");
  // A hidden linked id hides its phone number's photo too.
  wa.about("15550100006@s.whatsapp.net", "", "444@lid");
  wa.chat({.jid = "444@lid", .removed = 1});
  wa.picture_item("15550100006@s.whatsapp.net", "Media/Profile/p6.jpg");
  // Groups, a leading zero and oversized files give nothing; a chat without
  // a picture row finds its file in the profile folder.
  wa.chat({.jid = "1234-5678@g.us"});
  wa.picture_item("1234-5678@g.us", "Media/Profile/g.jpg");
  wa.picture_item("05550100008@s.whatsapp.net", "Media/Profile/zero.jpg");
  wa.chat({.jid = "15550100007@s.whatsapp.net"});
  wa.picture_item("15550100009@s.whatsapp.net", "Media/Profile/big.jpg");

  std::map<std::string, std::string> want{{"phone:+15550100001", "p1.jpg"},
                                          {"phone:+15550100003", "p3.jpg"},
                                          {"phone:+15550100004", "lid4.jpg"},
                                          {"phone:+15550100007", "15550100007-123.jpg"}};
  EXPECT_EQ(photos_by_key(wa), want);
}

TEST(WhatsAppPhotos, NoChatDatabaseIsUnavailable) {
  TempFolder empty{"wa-none"};
  auto store = whatsapp_view::Store::at(empty.path());
  EXPECT_EQ(whatsapp_photos(store, empty.path()).error(), "unavailable");
}

}  // namespace
}  // namespace ostrel::source_avatars
