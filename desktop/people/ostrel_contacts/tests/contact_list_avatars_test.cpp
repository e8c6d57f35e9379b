// The contact list's pictures through the list read itself, against the real
// worker: which rows get a stored source photo, under which handles, and
// which Instagram cache addresses reach the page.
#include <gtest/gtest.h>

#include "core/bytes.h"
#include "desktop/account/source_access.h"
#include "desktop/people/ostrel_contacts/contact_reads.h"
#include "testing/contacts_fixture.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/sources/source_avatars/contact_list_avatars.h"
#include "desktop/sources/source_avatars/person_avatars.h"
#include "desktop/sources/source_avatars/tests/avatar_test_support.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;
using ostrel_contacts::testing::ContactsApp;
using ostrel_contacts::testing::kOwner;

using testing::hex;
using testing::picture;

Json person(const char* id, const char* name, Json handles, const char* photo = nullptr) {
  Json p = {{"id", id}, {"name", name}, {"communication_handles", std::move(handles)}};
  if (photo != nullptr) p["profile_image_url"] = photo;
  return p;
}

class ContactListAvatars : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c.store({{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
    Json items = {  // ascending ids
        person("p1", "Ada", {"signal:ada", "phone:+15550001"}, "  "),
        person("p2", "Bo", {"phone:+15550002"}, "https://photos.example/bo.jpg"),
        person("p3", "Cy", {"phone:+15550003", "email:cy@example.com"}),
        person("p4", "Dee", {"phone:+15550003"}),
        person("p5", "Eve", {"phone:+15550005"}),
        person("p6", "Fay",
               {"email:f1@example.com", "email:f2@example.com", "email:f3@example.com", "email:f4@example.com",
                "phone:+15550006"}),
        person("p7", "Gus", {"phone:+15550007"}),
    };
    ASSERT_TRUE(c.store({{"command", "contacts_apply"}, {"as_of", "a"}, {"cursor", nullptr},
                         {"next_cursor", nullptr}, {"items", items}, {"fetched_at", 5}}));
    ASSERT_TRUE(c.store({{"command", "instagram_contact_link"}, {"instagram_id", "55"}, {"operation", "save"},
                         {"person_id", "p5"}}));
    put("imessage", "phone:+15550001", picture("ada"));
    put("imessage", "phone:+15550002", picture("bo"));
    put("imessage", "phone:+15550003", picture("shared"));
    put("contacts", "email:cy@example.com", picture("cy"));
    put("imessage", "phone:+15550005", picture("eve"));
    put("imessage", "phone:+15550006", picture("fay"));
    put("contacts", "phone:+15550007", picture("gus-contacts"));
    put("whatsapp", "phone:+15550007", picture("gus-whatsapp"));
    for (const char* name : {"messages", "whatsapp", "contacts"}) {
      c.t.app.state<source_access::SourceAccess>().set_mode(name, "read_only");
    }
    roads->saved = {{"55", "https://scontent.cdninstagram.com/v/eve.jpg"}};
    c.t.app.state<SourceAvatarState>().roads = roads;
    c.t.app.state<ostrel_contacts::ContactsState>().avatars = contact_list_avatars();
  }
  void put(const std::string& source, const std::string& key, const std::string& jpeg) {
    testing::put_photo(c, source, key, jpeg, "o1", 100, 200);
  }
  std::map<std::string, Json> pictures() {
    auto page = c.t.run(ostrel_contacts::read_desktop_contacts(c.t.app, kOwner, {}));
    EXPECT_TRUE(page) << page.error();
    std::map<std::string, Json> out;
    if (!page) return out;
    for (const Json& row : (*page)["rows"]) {
      Json shown = Json::object();
      for (const char* field : {"instagram_avatar_url", "source_avatar_url"}) {
        if (row.contains(field)) shown[field] = row[field];
      }
      out[row["id"]] = shown;
    }
    return out;
  }
  static Json source(const std::string& jpeg) { return Json{{"source_avatar_url", *data_url(hex(jpeg))}}; }

  ContactsApp c;
  std::shared_ptr<testing::ScriptedRoads> roads = std::make_shared<testing::ScriptedRoads>();
};

TEST_F(ContactListAvatars, RowsWithoutAPictureGetTheFirstPhotoOfAHandleOfTheirOwn) {
  auto got = pictures();
  EXPECT_EQ(got["p1"], source(picture("ada")));        // blank photo counts as none
  EXPECT_EQ(got["p2"], Json::object());                // a photo of its own
  EXPECT_EQ(got["p3"], source(picture("cy")));         // the shared phone gives nothing
  EXPECT_EQ(got["p4"], Json::object());
  EXPECT_EQ(got["p5"], Json({{"instagram_avatar_url", "https://scontent.cdninstagram.com/v/eve.jpg"}}));
  EXPECT_EQ(got["p6"], Json::object());                // the fifth handle is not looked up
  EXPECT_EQ(got["p7"], source(picture("gus-whatsapp")));  // WhatsApp before Contacts

  // Sources turned off are not read; an address that is no Instagram media
  // address never reaches the page.
  c.t.app.state<source_access::SourceAccess>().set_mode("whatsapp", "off");
  roads->saved = {{"55", "http://scontent.cdninstagram.com/v/eve.jpg"}};
  got = pictures();
  EXPECT_EQ(got["p7"], source(picture("gus-contacts")));
  EXPECT_EQ(got["p5"], source(picture("eve")));
  for (const char* name : {"messages", "contacts"}) {
    c.t.app.state<source_access::SourceAccess>().set_mode(name, "off");
  }
  got = pictures();
  for (const auto& [id, shown] : got) EXPECT_FALSE(shown.contains("source_avatar_url")) << id;
}

}  // namespace
}  // namespace ostrel::source_avatars
