// The Photos view's command end to end: the command harness with a picture
// folder as the photo library and the real worker, driven as the Photos
// view drives it.
#include <gtest/gtest.h>

#include "desktop/sources/photos/tests/photo_harness.h"
#include "native/photos/tests/photo_folder.h"
#include "testing/fake_account_service.h"
#include "testing/harness_lines.h"
#include "testing/temp_folder.h"

namespace ostrel::photos {
namespace {

using json::Json;
using testing::error_of;
using testing::sign_in;

Json op(const std::string& operation, Json args = Json::object()) { return testing::view(operation, std::move(args)); }
using TempHome = ostrel::testing::TempFolder;
namespace fs = std::filesystem;

struct Library {
  TempHome home;
  fs::path pictures = home.path() / "Pictures";
  ostrel::testing::FakeAccountService service;

  Library() {
    fs::create_directories(pictures);
    photos::testing::ExifBlock located;
    located.taken = "2024:05:01 10:00:00";
    located.location = std::make_pair(48.8566, 2.3522);
    photos::testing::write_picture(pictures / "paris.jpg", 64, 48, located);
    photos::testing::write_picture(pictures / "plain.png", 40, 30);
    photos::testing::write_video(pictures / "clip.mp4", 2.0, 32, 32);
  }

  std::vector<Json> run(const std::vector<Json>& lines) {
    ostrel::testing::HarnessLines harness(home, service.issuer(), "", {"--photo-library", pictures.string()});
    auto answers = harness.send(lines);
    harness.finish();
    EXPECT_EQ(answers.size(), lines.size());
    answers.resize(lines.size());
    return answers;
  }
};

TEST(PhotosRoad, ConnectListsQueriesAndPreviewsThePictureFolder) {
  Library library;
  auto out = library.run({
      op("status"),                                                    // 0: signed out
      sign_in(library.service),                                        // 1
      op("status"),                                                    // 2
      op("list"),                                                      // 3
      op("connect", {{"accessMode", "off"}}),                          // 4
      op("connect"),                                                   // 5
      op("list"),                                                      // 6
      op("query", {{"filter", {{"kind", "video"}}}}),                  // 7
      op("query", {{"filter", {{"kind", "photo"}}}, {"offset", 1}}),   // 8: the filter changed
      op("query", {{"filter", {{"kind", "Photo"}}}}),                  // 9
      op("thumbnail", {{"assetId", "paris.jpg"}, {"target", 159}}),    // 10
      op("thumbnail", {{"assetId", "paris.jpg"}, {"target", 160}}),    // 11
      op("preview", {{"assetId", std::string(4097, 'a')}}),            // 12
      op("details", {{"assetId", "paris.jpg"}}),                       // 13
      op("place_name", {{"assetId", "plain.png"}}),                    // 14
      op("place_name", {{"assetId", "paris.jpg"}}),                    // 15
      op("lookup_place", {{"assetId", "paris.jpg"}}),                  // 16
      op("albums"),                                                    // 17
      op("list", {{"offset", 10'000'001}}),                            // 18
      op("rename"),                                                    // 19
      op("list", {{"accessMode", "off"}}),                             // 20
      op("cached"),                                                    // 21
  });
  EXPECT_EQ(error_of(out[0]), "Sign in to Ostrel first");
  // The system was never asked yet.
  EXPECT_EQ(out[2]["ok"], (Json{{"authorization", "not_determined"}, {"connected", false}}));
  EXPECT_EQ(error_of(out[3]), "Photos access changed on this computer. Reconnect to view your library.");
  EXPECT_EQ(error_of(out[4]), "Choose read-only access first");
  EXPECT_EQ(out[5]["ok"], (Json{{"authorization", "authorized"}, {"connected", true}}));

  const Json& page = out[6]["ok"];
  ASSERT_TRUE(page.is_object()) << json::dump(out[6]);
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["items"].size(), 3u);
  EXPECT_TRUE(page["savedAt"].is_number_integer()) << json::dump(page);
  EXPECT_FALSE(page.contains("cacheError"));

  ASSERT_TRUE(out[7]["ok"].is_object()) << json::dump(out[7]);
  EXPECT_EQ(out[7]["ok"]["items"].size(), 1u);
  EXPECT_EQ(out[7]["ok"]["items"][0]["id"], "clip.mp4");
  EXPECT_EQ(error_of(out[8]), "This photo view changed. Open it again to refresh.");
  EXPECT_EQ(error_of(out[9]), "Unsupported photo view");
  EXPECT_EQ(error_of(out[10]), "Unsupported preview size");
  EXPECT_EQ(out[11]["ok"]["id"], "paris.jpg") << json::dump(out[11]);
  EXPECT_TRUE(out[11]["ok"].contains("savedAt"));
  EXPECT_EQ(error_of(out[12]), "Choose a photo from your library");

  const Json& details = out[13]["ok"];
  ASSERT_TRUE(details.is_object()) << json::dump(out[13]);
  EXPECT_NEAR(details["location"]["latitude"].get<double>(), 48.8566, 1e-3);
  EXPECT_TRUE(details.contains("placeName") && details["placeName"].is_null()) << json::dump(details);

  EXPECT_EQ(error_of(out[14]), "This item has no recorded location.");
  EXPECT_EQ(out[15]["ok"]["name"], nullptr) << json::dump(out[15]);
  EXPECT_EQ(out[15]["ok"]["saved"], false);
  EXPECT_TRUE(out[15]["ok"]["cell"].is_string());
  // Named from the gazetteer among the resources, and saved for the cell.
  EXPECT_EQ(out[16]["ok"], (Json{{"name", "Paris, France"}, {"cell", out[15]["ok"]["cell"]}, {"saved", true}})) << json::dump(out[16]);
  EXPECT_TRUE(out[17]["ok"]["albums"].is_array()) << json::dump(out[17]);
  EXPECT_EQ(error_of(out[18]), "Refresh the photo library");
  EXPECT_EQ(error_of(out[19]), "Unsupported Photos operation");
  EXPECT_EQ(error_of(out[20]), "Connect Photos with read-only access first");

  const Json& cached = out[21]["ok"];
  EXPECT_EQ(cached["connected"], true) << json::dump(out[21]);
  EXPECT_EQ(cached["items"].size(), 3u) << json::dump(cached);
  EXPECT_TRUE(cached.contains("catalog")) << json::dump(cached);  // null: no scan yet
}

// A photo taken far from every town has no place: an answer, not a failure,
// and nothing is saved for its cell.
TEST(PhotosRoad, APlaceFarFromEveryTownHasNoName) {
  Library library;
  photos::testing::ExifBlock at_sea;
  at_sea.location = std::make_pair(0.5, -30.0);
  photos::testing::write_picture(library.pictures / "atlantic.jpg", 40, 30, at_sea);
  auto out = library.run({sign_in(library.service), op("connect"), op("list"),
                          op("lookup_place", {{"assetId", "atlantic.jpg"}}),
                          op("place_name", {{"assetId", "atlantic.jpg"}})});
  ASSERT_TRUE(out[3]["ok"].is_object()) << json::dump(out[3]);
  EXPECT_EQ(out[3]["ok"]["name"], nullptr);
  EXPECT_EQ(out[3]["ok"]["saved"], false);
  EXPECT_EQ(out[3]["ok"]["nearby"], false);
  EXPECT_EQ(out[4]["ok"]["saved"], false) << json::dump(out[4]);
}

TEST(PhotosRoad, CatalogueScanPagesToItsEndAndSavedViewsRestoreTheConnection) {
  Library library;
  auto out = library.run({
      sign_in(library.service),
      op("index"),                                               // 1: not connected
      op("connect"),                                             // 2
      op("index", {{"offset", 10'000'001}}),                     // 3
      op("index"),                                               // 4
      op("index", {{"offset", 1}, {"assetId", "stale-token"}}),  // 5
      // A new account generation for the same owner: the access record is
      // no longer current, and the stored connected flag restores it
      // through a saved view without asking the system again.
      {{"command", "disconnect_ostrel_account"}},  // 6
      sign_in(library.service),                    // 7
      op("list"),                                  // 8
      op("catalog", {{"accessMode", "off"}}),      // 9
      op("catalog"),                               // 10
      op("list"),                                  // 11
      op("catalog", {{"filter", {{"kind", 3}}}}),  // 12
      op("disconnect"),                            // 13
      op("list"),                                  // 14
      op("restore"),                               // 15
  });
  EXPECT_EQ(error_of(out[1]), "Full Photos read-only access is required to index the library.");
  EXPECT_EQ(error_of(out[3]), "Restart the library index");
  const Json& scan = out[4]["ok"];
  ASSERT_TRUE(scan.is_object()) << json::dump(out[4]);
  EXPECT_TRUE(scan["scan"].is_string());
  EXPECT_EQ(scan["nextOffset"], nullptr);
  EXPECT_EQ(scan["catalog"]["complete"], true) << json::dump(scan);
  EXPECT_EQ(scan["catalog"]["total"], 3);
  EXPECT_EQ(error_of(out[5]), "The Photos scan expired. Start indexing again; saved records are preserved.");

  EXPECT_EQ(error_of(out[8]), "Connect Photos with read-only access first");
  EXPECT_EQ(out[9]["ok"], (Json{{"authorization", "authorized"}, {"connected", false}}));
  const Json& catalog = out[10]["ok"];
  ASSERT_TRUE(catalog.is_object()) << json::dump(out[10]);
  EXPECT_EQ(catalog["connected"], true) << json::dump(catalog);
  EXPECT_EQ(catalog["items"].size(), 3u) << json::dump(catalog);
  EXPECT_EQ(catalog["catalog"]["total"], 3) << json::dump(catalog);
  EXPECT_TRUE(out[11].contains("ok")) << json::dump(out[11]);
  EXPECT_EQ(error_of(out[12]), "That library search is not supported. Check the dates and text, then retry.");
  EXPECT_EQ(out[13]["ok"], (Json{{"connected", false}}));
  EXPECT_EQ(error_of(out[14]), "Connect Photos with read-only access first");
  EXPECT_EQ(out[15]["ok"]["connected"], false) << json::dump(out[15]);
}

TEST(PhotosRoad, AnAccountChangeDisconnectsPhotos) {
  Library library;
  auto out = library.run({
      op("disconnect"),  // signed out: no worker command
      sign_in(library.service),
      op("connect"),
      {{"command", "disconnect_ostrel_account"}},
      sign_in(library.service),
      op("status"),
      op("list"),
  });
  EXPECT_EQ(out[0]["ok"], (Json{{"connected", false}}));
  EXPECT_EQ(out[2]["ok"]["connected"], true) << json::dump(out[2]);
  EXPECT_EQ(out[5]["ok"], (Json{{"authorization", "authorized"}, {"connected", false}})) << json::dump(out[5]);
  EXPECT_EQ(error_of(out[6]), "Connect Photos with read-only access first");
}

}  // namespace
}  // namespace ostrel::photos
