// A desktop address book larger than the lists taken from it: the name list
// stops at its contact limit and the photo list at its byte budget, and the
// book is read within them, so the memory a read takes follows the limits
// and not the size of the book. A program of its own, for its own private
// bus, as GLib keeps one session bus per process.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/contacts_book.h"
#include "native/tests/book_lists.h"
#include "testing/evolution_book.h"
#include "testing/setup_skip.h"

namespace {

using nlohmann::json;
using ostrel::testing::BookContact;
using ostrel::native_testing::list;
using ostrel::testing::EvolutionBook;

constexpr std::size_t kPicture = 1'048'576;  // the largest picture a list takes
constexpr int kPeople = 400;                 // 400 MiB of pictures in all
constexpr std::uint64_t kPhotoBudget = 67'108'864;
constexpr std::uint64_t kSmallBudget = 8 * kPicture;
// Far below the book's pictures, far above what the small budget keeps.
constexpr std::uint64_t kMaxGrowth = 160ull << 20;

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// The most memory the call held beyond what the process held before it.
template <typename Call>
std::uint64_t growth(Call call) {
  // Start the peak afresh where the system allows it; otherwise the earlier
  // peak counts too, which only makes the figure larger.
  std::ofstream("/proc/self/clear_refs") << "5";
  std::uint64_t before = status_bytes("VmRSS");
  call();
  std::uint64_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

TEST(EvolutionContactsLimits, ALargeBookIsReadWithinTheLimits) {
  EvolutionBook book;
  if (!book.bus_ready()) OSTREL_SKIP_UNLESS_SET_UP() << "dbus-daemon or Evolution Data Server is not installed";
  ostrel_contacts_use_book(nullptr);
  ASSERT_TRUE(book.start_services());

  // One picture of the largest size, named by every card: the book itself
  // stays small, while its people's pictures come to 400 MiB.
  const auto picture = std::filesystem::path(book.home()) / "face.jpg";
  {
    std::string bytes(kPicture, 'p');
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    std::ofstream(picture, std::ios::binary) << bytes;
  }
  std::vector<BookContact> people;
  for (int i = 0; i < kPeople; ++i) {
    people.push_back({.given = "Person " + std::to_string(i),
                      .phones = {"+1555" + std::to_string(1'000'000 + i)},
                      .photo_uri = "file://" + picture.string()});
  }
  ASSERT_TRUE(book.add_many(people));

  // Within a small budget the read holds little more than the budget, however
  // many pictures the book names. Measured first: memory a read has freed
  // stays with the process and would hide the next read's.
  std::optional<json> few;
  auto grew = growth([&] { few = list(ostrel_contacts_photos_json(20'000, kSmallBudget)); });
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), kSmallBudget / kPicture);
  EXPECT_LT(grew, kMaxGrowth) << "the read held " << (grew >> 20) << " MiB for a list of "
                              << (kSmallBudget >> 20) << " MiB of pictures";

  // Names: the list stops at its limit, in the book's order.
  auto names = list(ostrel_contacts_names_json(150));
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 150u);
  auto all = list(ostrel_contacts_names_json(20'000));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kPeople));
  for (std::size_t i = 0; i < names->size(); ++i) EXPECT_EQ((*names)[i], (*all)[i]) << i;

  // Pictures: the list stops once its pictures reach the budget.
  auto photos = list(ostrel_contacts_photos_json(20'000, kPhotoBudget));
  ASSERT_TRUE(photos);
  EXPECT_EQ(photos->size(), kPhotoBudget / kPicture);
  EXPECT_EQ(list(ostrel_contacts_photos_json(20, kPhotoBudget))->size(), 20u);
}

}  // namespace
