// The address book's words and lists as the back end reads them.
#include "desktop/sources/source_avatars/contacts_book.h"

#include <gtest/gtest.h>

namespace ostrel::source_avatars {
namespace {

TEST(ContactsBookLists, StatusNumbersReadAsWords) {
  const char* words[] = {"not_determined", "restricted", "denied", "authorized", "limited", "unavailable"};
  for (std::uint32_t n = 0; n <= 5; ++n) EXPECT_EQ(status_word(n), words[n]);
  EXPECT_EQ(status_word(0xFFFF'FFFF), "unavailable");
  EXPECT_TRUE(contacts_readable("limited"));
  EXPECT_FALSE(contacts_readable("denied"));
}

TEST(ContactsBookLists, MissingFieldsAreEmptyAndOneBadElementFailsTheList) {
  auto photos = photos_from_json(R"([{"phones":["+1 555"],"thumb":"eHh4"},{"emails":["a@b.c"]}])");
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 2u);
  EXPECT_TRUE((*photos)[0].emails.empty());
  EXPECT_EQ((*photos)[0].thumb, "xxx");
  EXPECT_TRUE((*photos)[1].thumb.empty());

  for (const char* bad : {R"([{"thumb":"eHh"}])", R"([{"thumb":"eHh4\n"}])", R"([{"phones":"+1"}])", R"([1])",
                          R"({"phones":[]})", "not json"}) {
    auto list = photos_from_json(bad);
    ASSERT_FALSE(list) << bad;
    EXPECT_EQ(list.error(), "unavailable");
  }

  auto names = names_from_json(R"([{"phones":["1"],"given":"Ada","extra":5}])");
  ASSERT_TRUE(names);
  EXPECT_EQ((*names)[0].given, "Ada");
  EXPECT_EQ((*names)[0].org, "");
  EXPECT_FALSE(names_from_json(R"([{"given":7}])"));
}

}  // namespace
}  // namespace ostrel::source_avatars
