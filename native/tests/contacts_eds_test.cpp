// The address book on a desktop that runs Evolution Data Server: without a
// book file, the people of the desktop's own book are read, with their
// pictures; no registry reads as unavailable. One private bus for the whole
// program, as GLib keeps one session bus per process.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "native/contacts_book.h"
#include "native/tests/book_lists.h"
#include "testing/evolution_book.h"
#include "testing/setup_skip.h"

namespace {

using nlohmann::json;
using ostrel::testing::BookContact;
using ostrel::native_testing::list;
using ostrel::testing::EvolutionBook;

constexpr std::uint32_t kUnavailable = 0xFFFF'FFFF;

json names() { return list(ostrel_contacts_names_json(1000)).value_or(json()); }

const json* named(const json& people, const std::string& given) {
  for (const auto& p : people)
    if (p["given"] == given) return &p;
  return nullptr;
}

TEST(EvolutionContacts, TheDesktopsBookIsReadWhenItsRegistryRuns) {
  EvolutionBook book;
  if (!book.bus_ready()) OSTREL_SKIP_UNLESS_SET_UP() << "dbus-daemon or Evolution Data Server is not installed";
  ostrel_contacts_use_book(nullptr);

  // No registry on the bus: unavailable, and nothing is started for it.
  EXPECT_EQ(ostrel_contacts_status(), kUnavailable);
  EXPECT_EQ(ostrel_contacts_request(), kUnavailable);
  EXPECT_FALSE(list(ostrel_contacts_names_json(10)));

  ASSERT_TRUE(book.start_services());
  EXPECT_EQ(ostrel_contacts_status(), 3u);
  EXPECT_EQ(ostrel_contacts_request(), 3u) << "Linux asks no permission";

  const std::string picture = "\xFF\xD8\xFF\xE0 a small picture";
  const auto picture_file = std::filesystem::path(book.home()) / "boris.jpg";
  std::ofstream(picture_file, std::ios::binary) << "\xFF\xD8 boris";
  auto anna = book.add({.given = "Anna", .family = "Petrova", .phones = {"+15550001"},
                        .emails = {"anna@example.com"}, .photo_bytes = picture});
  ASSERT_TRUE(anna);
  ASSERT_TRUE(book.add({.given = "Boris", .org = "Acme", .phones = {"+15550002", "+15550003"},
                        .photo_uri = "file://" + picture_file.string()}));
  ASSERT_TRUE(book.add({.given = "Carla", .emails = {"carla@example.com"},
                        .photo_uri = "file://" + book.home() + "/missing.jpg"}));
  ASSERT_TRUE(book.add({.family = "Nohandle"}));

  json people = names();
  ASSERT_EQ(people.size(), 3u) << people.dump() << " (a contact without a phone or an e-mail is left out)";
  ASSERT_TRUE(named(people, "Anna"));
  EXPECT_EQ(*named(people, "Anna"), (json{{"given", "Anna"}, {"family", "Petrova"}, {"org", ""},
                                          {"phones", {"+15550001"}}, {"emails", {"anna@example.com"}}}));
  ASSERT_TRUE(named(people, "Boris"));
  EXPECT_EQ((*named(people, "Boris"))["phones"].size(), 2u);
  EXPECT_EQ((*named(people, "Boris"))["org"], "Acme");
  EXPECT_TRUE(named(people, "Carla")) << "a picture that cannot be read does not hide the person";

  // Pictures, inline and by file; the missing one is left out.
  auto photos = list(ostrel_contacts_photos_json(100, 10'000'000));
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 2u) << photos->dump();
  std::set<std::string> thumbs;
  for (const auto& p : *photos) thumbs.insert(*ostrel::base64::decode(p["thumb"].get<std::string>()));
  EXPECT_EQ(thumbs, (std::set<std::string>{picture, "\xFF\xD8 boris"}));

  // A change made in the book shows at the next read.
  ASSERT_TRUE(book.set_phones(*anna, {"+15559999"}));
  people = names();
  ASSERT_TRUE(named(people, "Anna"));
  EXPECT_EQ((*named(people, "Anna"))["phones"], json({"+15559999"}));

  // A named book file still wins over the desktop's.
  const auto file = std::filesystem::path(book.home()) / "book.json";
  std::ofstream(file) << R"({"status":2,"contacts":[]})";
  ostrel_contacts_use_book(file.c_str());
  EXPECT_EQ(ostrel_contacts_status(), 2u);
  ostrel_contacts_use_book(nullptr);
  EXPECT_EQ(ostrel_contacts_status(), 3u);
}

}  // namespace
