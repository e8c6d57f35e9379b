// Saving a Story video to a contact through the program's own roads to the
// real local worker: the chunks land in the encrypted store, read back byte
// for byte, list under the contact, and a complete save moves to another
// contact without a second download.
#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/sources/instagram_saves/saves.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace ostrel::instagram_saves {
namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kOwner[] = "owner-1";

std::string iso_in(std::int64_t seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

TEST(SavesThroughTheWorker, AStoryVideoIsStoredReadBackAndMovedWithoutADownload) {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"saves-worker"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                               {"desktop.session"}, ostrel_account::now() + 3600));
  auto store = [&](Json command) { return t.run(local_store::request(t.app, 0, kOwner, std::move(command))); };
  ASSERT_TRUE(store(Json{{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}));
  ASSERT_TRUE(store(Json{{"command", "contacts_apply"},
                         {"as_of", "a"},
                         {"items", {{{"id", "p1"}, {"name", "Ann"}}, {{"id", "p2"}, {"name", "Bo"}}}},
                         {"fetched_at", 1}}));

  // Two whole chunks and one byte: the last chunk is a single byte.
  std::string video(2 * kChunkBytes + 1, '\0');
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 31 % 251);
  video.replace(4, 4, "ftyp");
  const Bytes expected(video.begin(), video.end());
  const std::string url = "https://video.cdninstagram.com/v.mp4";
  const Json entry{{"id", "story:7"}, {"kind", "story"}, {"author", "ann"}, {"publishedAt", iso_in(0)},
                   {"expiresAt", iso_in(3600)}, {"videoUrl", url}, {"images", Json::array()},
                   {"sourceUrl", "https://www.instagram.com/stories/ann/7/"}};

  Roads roads = app_roads(t.app);
  int downloads = 0;
  roads.status = [entry](std::string) -> asio::awaitable<JsonResult> {
    co_return Json{{"cache", {{"ownerId", "42"}, {"updates", {entry}}}}};
  };
  roads.video = [&](std::string asked) -> asio::awaitable<std::optional<instagram::MediaResponse>> {
    ++downloads;
    EXPECT_EQ(asked, url);
    co_return instagram::MediaResponse{200, "video/mp4", std::nullopt, expected};
  };

  auto saved = t.run(save_instagram_item(t.app, roads, kOwner, "story:7", "p1"));
  ASSERT_TRUE(saved) << saved.error();
  const std::string id = save_id("42", "story:7");
  EXPECT_EQ(*saved, (Json{{"id", id}, {"saved", true}}));
  auto back = t.run(instagram_saved_media(t.app, roads, kOwner, id, 0));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), expected.size());
  EXPECT_TRUE(*back == expected) << "the video read back differs";
  EXPECT_FALSE(t.run(instagram_saved_media(t.app, roads, kOwner, id, 1))) << "the Story has one media file";

  auto listed = t.run(instagram_saved_items(t.app, roads, kOwner, std::string("p1"), 0));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 1u) << *listed;
  EXPECT_EQ((*listed)["items"][0]["id"], id);
  EXPECT_EQ((*listed)["items"][0]["personName"], "Ann");
  EXPECT_EQ((*listed)["items"][0]["item"]["media"], Json::array({{{"mime", "video/mp4"}, {"size", video.size()}}}));

  auto moved = t.run(save_instagram_item(t.app, roads, kOwner, "story:7", "p2"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(downloads, 1) << "a complete save is not downloaded again";
  auto under_bo = t.run(instagram_saved_items(t.app, roads, kOwner, std::string("p2"), 0));
  ASSERT_TRUE(under_bo) << under_bo.error();
  ASSERT_EQ((*under_bo)["items"].size(), 1u) << *under_bo;
  EXPECT_EQ((*under_bo)["items"][0]["personName"], "Bo");
  auto under_ann = t.run(instagram_saved_items(t.app, roads, kOwner, std::string("p1"), 0));
  ASSERT_TRUE(under_ann) << under_ann.error();
  EXPECT_TRUE((*under_ann)["items"].empty()) << *under_ann;
}

}  // namespace
}  // namespace ostrel::instagram_saves
