// The address book stand-in: statuses and the access request, and the limits
// that the photo and name lists apply to what the book holds.
#include "native/contacts_book.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::testing::TempFolder;

struct Free {
  void operator()(char* p) const { std::free(p); }
};

class ContactsBook : public ::testing::Test {
 protected:
  ~ContactsBook() override { ostrel_contacts_use_book(nullptr); }

  void write(const json& book) {
    std::ofstream(folder.path() / "book.json") << book.dump();
    ostrel_contacts_use_book((folder.path() / "book.json").c_str());
  }
  void thumb(const std::string& name, std::size_t size) {
    std::ofstream(folder.path() / name, std::ios::binary) << std::string(size, 'x');
  }
  static std::optional<json> list(char* text) {
    std::unique_ptr<char, Free> owned(text);
    if (!owned) return std::nullopt;
    return json::parse(owned.get());
  }

  TempFolder folder{"contacts-book"};
};

TEST_F(ContactsBook, StatusComesFromTheBookAndARequestDecidesOnlyANotDeterminedOne) {
  // Without a book file and without a session bus, no desktop book answers either.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
  ostrel_contacts_use_book(nullptr);
  EXPECT_GT(ostrel_contacts_status(), 4u);
  EXPECT_GT(ostrel_contacts_request(), 4u);
  ostrel_contacts_use_book((folder.path() / "missing.json").c_str());
  EXPECT_GT(ostrel_contacts_status(), 4u);

  write({{"status", 2}, {"granted", 3}});
  EXPECT_EQ(ostrel_contacts_status(), 2u);
  EXPECT_EQ(ostrel_contacts_request(), 2u);
  EXPECT_EQ(ostrel_contacts_photos_json(10, 100), nullptr);
  EXPECT_EQ(ostrel_contacts_names_json(10), nullptr);

  write({{"status", 0}, {"granted", 4}, {"contacts", json::array()}});
  EXPECT_EQ(ostrel_contacts_status(), 0u);
  EXPECT_EQ(ostrel_contacts_names_json(10), nullptr);
  EXPECT_EQ(ostrel_contacts_request(), 4u);
  EXPECT_EQ(ostrel_contacts_status(), 4u);
  EXPECT_EQ(list(ostrel_contacts_names_json(10)), json::array());
}

TEST_F(ContactsBook, PhotosKeepBoundedThumbnailsAndHandles) {
  thumb("max.jpg", 1'048'576);
  thumb("over.jpg", 1'048'577);
  thumb("empty.jpg", 0);
  thumb("small.jpg", 3);
  const std::string phone64(64, '1'), phone65(65, '1');
  const std::string email320 = std::string(311, 'a') + "@ex.ample", email321 = std::string(312, 'a') + "@ex.ample";
  write({{"status", 3},
         {"contacts",
          {{{"phones", {phone64, phone65}}, {"emails", {email320, email321}}, {"thumbnail", "max.jpg"}},
           {{"phones", {"+1 555 0100"}}, {"thumbnail", "over.jpg"}},
           {{"phones", {"+1 555 0101"}}, {"thumbnail", "empty.jpg"}},
           {{"phones", {phone65}}, {"thumbnail", "small.jpg"}},
           {{"phones", {"+1 555 0102"}}, {"thumbnail", "../small.jpg"}},
           {{"phones", {"+1 555 0103"}}},
           {{"emails", {"x@ex.ample"}}, {"thumbnail", "small.jpg"}}}}});
  auto photos = list(ostrel_contacts_photos_json(20000, 67'108'864));
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 2u) << photos->dump();
  EXPECT_EQ((*photos)[0]["phones"], json({phone64}));
  EXPECT_EQ((*photos)[0]["emails"], json({email320}));
  EXPECT_EQ((*photos)[0]["thumb"].get<std::string>().size(), 1'398'104u);
  EXPECT_EQ((*photos)[1]["phones"], json::array());
  EXPECT_EQ((*photos)[1]["thumb"], ostrel::base64::encode("xxx"));

  // The count and the byte budget are checked before each contact.
  EXPECT_EQ(list(ostrel_contacts_photos_json(1, 67'108'864))->size(), 1u);
  EXPECT_EQ(list(ostrel_contacts_photos_json(20000, 1'048'576))->size(), 1u);
  EXPECT_EQ(list(ostrel_contacts_photos_json(20000, 1'048'577))->size(), 2u);
}

TEST_F(ContactsBook, NamesNeedOneBoundedNameAndAHandle) {
  const std::string long_org(121, 'o');
  // 61 characters outside the basic plane count as 122 units.
  std::string emoji61;
  for (int i = 0; i < 61; ++i) emoji61 += "\xF0\x9F\x98\x80";
  write({{"status", 4},
         {"contacts",
          {{{"phones", {"+1 555 0100"}}, {"given", "Ada"}, {"family", "Byron"}},
           {{"phones", {"+1 555 0101"}}, {"given", "Al"}, {"org", long_org}},
           {{"phones", {"+1 555 0102"}}},
           {{"phones", {std::string(65, '1')}}, {"given", "Lost"}},
           {{"emails", {"team@ex.ample"}}, {"org", std::string(120, 'o')}},
           {{"emails", {"emoji@ex.ample"}}, {"given", emoji61}}}}});
  auto names = list(ostrel_contacts_names_json(20000));
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u) << names->dump();
  EXPECT_EQ((*names)[0], json({{"phones", {"+1 555 0100"}},
                               {"emails", json::array()},
                               {"given", "Ada"},
                               {"family", "Byron"},
                               {"org", ""}}));
  EXPECT_EQ((*names)[1]["org"], std::string(120, 'o'));
  EXPECT_EQ(list(ostrel_contacts_names_json(1))->size(), 1u);
}

}  // namespace
