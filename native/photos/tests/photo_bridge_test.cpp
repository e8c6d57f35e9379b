// The photo bridge's C functions on a generated picture folder: access
// levels, asset records, catalogue scans, pages and queries, previews,
// details, videos and the change flag.
#include "native/photos/photo_bridge.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include "core/base64.h"
#include "native/photos/bridge_seam.h"
#include "native/photos/tests/photo_folder.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ostrel::photos::testing;
using ostrel::testing::TempFolder;

// Takes over a text from the bridge; null JSON for NULL.
json take(char* text) {
  if (text == nullptr) return json();
  json value = json::parse(text);
  std::free(text);
  return value;
}

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kBase = 1'700'000'000'000;

// The longer side of the JPEG in a data URL.
int data_url_pixels(const json& url) {
  std::string text = url.get<std::string>();
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(text.starts_with(prefix));
  auto bytes = ostrel::base64::decode(text.substr(prefix.size()));
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return 0;
  VipsImage* image = vips_image_new_from_buffer(bytes->data(), bytes->size(), "", nullptr);
  EXPECT_NE(image, nullptr);
  if (image == nullptr) return 0;
  int pixels = std::max(vips_image_get_width(image), vips_image_get_height(image));
  g_object_unref(image);
  return pixels;
}

class PhotoBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("photo-bridge-tests"), 0); }

  void SetUp() override {
    fs::create_directories(root());
    ostrel_photos_clear();
    ostrel_photos_configure(root().c_str(), (folder.path() / "state").c_str());
  }

  fs::path root() const { return folder.path() / "Pictures"; }

  // The library of most tests: a photo with EXIF in an album, a rotated
  // one, a screenshot, a HEIC, a video, hidden and foreign files.
  void build_library() {
    ExifBlock paris;
    paris.taken = "2023:11:14 22:13:20";
    paris.offset = "+00:00";
    paris.location = {{48.8566, 2.3522}};
    paris.make = "  Canon  \n";
    paris.model = "EOS R6";
    paris.iso = {100, 200};
    paris.exposure = {{1, 250}};
    fs::create_directories(root() / "Trips");
    write_picture(root() / "Trips" / "paris.jpg", 2000, 1500, paris);
    write_picture(root() / "portrait.jpg", 400, 300, ExifBlock{.orientation = 6});
    write_picture(root() / "Screenshot 2023-11-15.png", 320, 200);
    write_picture(root() / "garden.png", 320, 200);
    write_picture(root() / "flower.heic", 300, 400);
    write_video(root() / "clip.mp4", 12.5, 640, 360);
    write_picture(root() / ".hidden.jpg", 100, 100);
    fs::create_directories(root() / ".thumbnails");
    write_picture(root() / ".thumbnails" / "t.jpg", 100, 100);
    write_text(root() / "notes.jpg", "not a picture");
    set_mtime(root() / "portrait.jpg", kBase + 2 * kDay);
    set_mtime(root() / "Screenshot 2023-11-15.png", kBase + kDay);
    set_mtime(root() / "garden.png", kBase + 3 * kDay);
    set_mtime(root() / "flower.heic", kBase + 4 * kDay);
    set_mtime(root() / "clip.mp4", kBase + 5 * kDay);
    write_text(root() / ".ostrel-library.json", R"({"favorites": ["garden.png"]})");
    ASSERT_EQ(ostrel_photos_authorize(), 3);
  }

  json by_id(const json& items, const std::string& id) {
    for (const auto& item : items) {
      if (item["id"] == id) return item;
    }
    ADD_FAILURE() << id << " is not listed";
    return json();
  }

  TempFolder folder{"photos"};
};

TEST_F(PhotoBridge, AccessLevelsGateEveryListing) {
  write_picture(root() / "a.jpg", 64, 48);
  write_text(root() / ".ostrel-library.json", R"({"access": 3})");
  EXPECT_EQ(ostrel_photos_status(), 0) << "a file in the folder grants nothing";
  fs::remove(root() / ".ostrel-library.json");
  EXPECT_EQ(ostrel_photos_status(), 0) << "never asked";
  EXPECT_TRUE(take(ostrel_photos_page(0, 16)).is_null());
  EXPECT_EQ(ostrel_photos_authorize(), 3);
  EXPECT_EQ(ostrel_photos_status(), 3);
  EXPECT_EQ(take(ostrel_photos_page(0, 16))["limited"], false);

  write_text(root() / ".ostrel-library.json", R"({"access": 4})");
  EXPECT_EQ(ostrel_photos_status(), 4);
  EXPECT_EQ(take(ostrel_photos_page(0, 16))["limited"], true);
  EXPECT_TRUE(take(ostrel_photos_catalog(0, "")).is_null()) << "a catalogue needs full access";
  EXPECT_TRUE(take(ostrel_photos_catalog_since(0, 0)).is_null());

  // A library that cannot be read as a folder is no empty library.
  fs::path not_folder = folder.path() / "file";
  write_text(not_folder, "x");
  ostrel_photos_configure(not_folder.c_str(), (folder.path() / "state").c_str());
  EXPECT_EQ(ostrel_photos_status(), 2);
  EXPECT_EQ(ostrel_photos_authorize(), 2);
  EXPECT_TRUE(take(ostrel_photos_page(0, 16)).is_null());
  EXPECT_TRUE(take(ostrel_photos_catalog(0, "")).is_null());
}

TEST_F(PhotoBridge, RecordsSayWhatEachFileHolds) {
  build_library();
  auto page = take(ostrel_photos_page(0, 24));
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["total"], 6) << page.dump();
  const auto& items = page["items"];

  auto paris = by_id(items, "Trips/paris.jpg");
  EXPECT_EQ(paris["kind"], "photo");
  EXPECT_EQ(paris["width"], 2000);
  EXPECT_EQ(paris["createdAt"], kBase) << "from the EXIF date";
  EXPECT_NEAR(paris["location"]["latitude"].get<double>(), 48.8566, 1e-4);
  EXPECT_EQ(paris["filename"], "paris.jpg");
  EXPECT_EQ(paris["duration"], 0);

  auto portrait = by_id(items, "portrait.jpg");
  EXPECT_EQ(portrait["width"], 300) << "turned upright by its orientation";
  EXPECT_EQ(portrait["height"], 400);
  EXPECT_EQ(portrait["createdAt"], kBase + 2 * kDay) << "no EXIF date: the file's time";
  EXPECT_FALSE(portrait.contains("location"));

  EXPECT_EQ(by_id(items, "Screenshot 2023-11-15.png")["isScreenshot"], true);
  EXPECT_EQ(by_id(items, "garden.png")["isScreenshot"], false);
  EXPECT_EQ(by_id(items, "garden.png")["favorite"], true);
  EXPECT_EQ(by_id(items, "flower.heic")["height"], 400);

  auto clip = by_id(items, "clip.mp4");
  EXPECT_EQ(clip["kind"], "video");
  EXPECT_EQ(clip["duration"], 12.5);
  EXPECT_EQ(clip["width"], 640);

  // Newest first.
  EXPECT_EQ(items[0]["id"], "clip.mp4");
  EXPECT_EQ(items[5]["id"], "Trips/paris.jpg");
  for (const auto& item : items) {
    if (item["kind"] == "photo") EXPECT_EQ(item["previewStatus"], "low_resolution") << item["id"];
  }
}

TEST_F(PhotoBridge, PagesContinueTheirSnapshot) {
  build_library();
  auto first = take(ostrel_photos_page(0, 100));
  EXPECT_EQ(first["items"].size(), 6u) << "at most 24 whatever the limit";
  EXPECT_TRUE(first["nextOffset"].is_null());
  auto none = take(ostrel_photos_page(0, 0));
  EXPECT_EQ(none["items"].size(), 0u);
  EXPECT_EQ(none["nextOffset"], 0);
  auto two = take(ostrel_photos_page(0, 2));
  EXPECT_EQ(two["nextOffset"], 2);
  write_picture(root() / "new.jpg", 64, 64);
  auto rest = take(ostrel_photos_page(2, 24));
  EXPECT_EQ(rest["total"], 6) << "a continuation keeps the snapshot";
  EXPECT_EQ(take(ostrel_photos_page(6, 24))["items"].size(), 0u);
  EXPECT_TRUE(take(ostrel_photos_page(7, 24)).is_null());
  ostrel_photos_clear();
  EXPECT_TRUE(take(ostrel_photos_page(2, 24)).is_null()) << "cleared: a continuation has nothing to continue";
}

TEST_F(PhotoBridge, CatalogueScansWalkOneSnapshotUnderOneToken) {
  write_picture(root() / "seed.jpg", 16, 16);
  set_mtime(root() / "seed.jpg", kBase - 1000);
  for (int i = 0; i < 299; ++i) {
    fs::path copy = root() / ("p" + std::to_string(i) + ".jpg");
    fs::copy_file(root() / "seed.jpg", copy);
    set_mtime(copy, kBase + i * 1000);
  }
  ASSERT_EQ(ostrel_photos_authorize(), 3);
  auto first = take(ostrel_photos_catalog(0, nullptr));
  ASSERT_TRUE(first.is_object());
  std::string token = first["scan"];
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(token.find_first_of("abcdef"), std::string::npos) << "upper-case digits";
  EXPECT_EQ(first["items"].size(), 256u);
  EXPECT_EQ(first["nextOffset"], 256);
  EXPECT_FALSE(first["items"][0].contains("thumbnail")) << "catalogue pages carry no previews";

  auto rest = take(ostrel_photos_catalog(256, token.c_str()));
  EXPECT_EQ(rest["items"].size(), 44u);
  EXPECT_TRUE(rest["nextOffset"].is_null());
  EXPECT_EQ(rest["total"], 300);
  EXPECT_EQ(rest["scan"], token);

  EXPECT_TRUE(take(ostrel_photos_catalog(5, "")).is_null()) << "a continuation needs the token";
  auto again = take(ostrel_photos_catalog(0, ""));
  EXPECT_NE(again["scan"], token);
  EXPECT_TRUE(take(ostrel_photos_catalog(256, token.c_str())).is_null()) << "a new scan voids the old token";
  EXPECT_TRUE(take(ostrel_photos_catalog(301, again["scan"].get<std::string>().c_str())).is_null());

  auto since = take(ostrel_photos_catalog_since(kBase + 290 * 1000, 0));
  EXPECT_EQ(since["total"], 9);
  EXPECT_EQ(since["items"][0]["id"], "p290.jpg") << "oldest first";
  auto beyond = take(ostrel_photos_catalog_since(kBase + 290 * 1000, 50));
  EXPECT_EQ(beyond["items"].size(), 0u);
  EXPECT_EQ(beyond["total"], 9);
  EXPECT_TRUE(take(ostrel_photos_catalog_since(-1, 0)).is_null());
}

TEST_F(PhotoBridge, QueriesFilterAndContinueOnlyTheSameText) {
  build_library();
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"favorites":true})", {"garden.png"}},
      {R"({"kind":"video"})", {"clip.mp4"}},
      {R"({"screenshots":true})", {"Screenshot 2023-11-15.png"}},
      {R"({"album":"Trips"})", {"Trips/paris.jpg"}},
      {R"({"from":1700086400000,"to":1700259200000})", {"portrait.jpg", "Screenshot 2023-11-15.png"}},
      {R"({"kind":"sound","favorites":"yes"})",
       {"clip.mp4", "flower.heic", "garden.png", "portrait.jpg", "Screenshot 2023-11-15.png", "Trips/paris.jpg"}},
  };
  for (const auto& c : cases) {
    auto page = take(ostrel_photos_query(c.query, 0));
    ASSERT_TRUE(page.is_object()) << c.query;
    std::vector<std::string> ids;
    for (const auto& item : page["items"]) ids.push_back(item["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  EXPECT_TRUE(take(ostrel_photos_query(R"({"album":"Nowhere"})", 0)).is_null());
  EXPECT_TRUE(take(ostrel_photos_query("[1]", 0)).is_null());
  EXPECT_TRUE(take(ostrel_photos_query("{", 0)).is_null());
  ASSERT_TRUE(take(ostrel_photos_query(R"({"kind":"photo"})", 0)).is_object());
  EXPECT_TRUE(take(ostrel_photos_query(R"({"kind":"photo"})", 2)).is_object());
  EXPECT_TRUE(take(ostrel_photos_query(R"({"kind": "photo"})", 2)).is_null()) << "the text is compared, not the meaning";

  auto albums = take(ostrel_photos_albums());
  ASSERT_EQ(albums["albums"].size(), 1u);
  EXPECT_EQ(albums["albums"][0], json({{"id", "Trips"}, {"title", "Trips"}, {"count", 1}, {"kind", "album"}}));
}

TEST_F(PhotoBridge, PreviewSidesAreClampedToTheirPreset) {
  build_library();
  struct Case {
    int side;
    int pixels;
  };
  for (auto [side, pixels] : {Case{0, 640}, Case{50, 160}, Case{5000, 1024}}) {
    auto thumb = take(ostrel_photos_thumbnail("Trips/paris.jpg", side));
    EXPECT_EQ(thumb["previewPixels"], pixels) << side;
    EXPECT_EQ(data_url_pixels(thumb["thumbnail"]), pixels) << side;
    EXPECT_EQ(thumb["previewStatus"], "ready");
  }
  auto large = take(ostrel_photos_preview("Trips/paris.jpg", 1, 2048));
  EXPECT_EQ(large["previewPixels"], 1280);
  EXPECT_EQ(large["displayPixels"], 2000) << "the photo itself is 2000 pixels: never enlarged";
  auto small_photo = take(ostrel_photos_preview("portrait.jpg", 0, 2048));
  EXPECT_EQ(small_photo["previewStatus"], "ready") << "the wanted size is the photo's own";
  EXPECT_EQ(small_photo["previewPixels"], 400);
  EXPECT_FALSE(small_photo.contains("display"));
  EXPECT_TRUE(take(ostrel_photos_thumbnail(".hidden.jpg", 0)).is_null());
  EXPECT_TRUE(take(ostrel_photos_thumbnail("../Pictures/garden.png", 0)).is_null());
  EXPECT_TRUE(take(ostrel_photos_thumbnail("notes.jpg", 0)).is_null());
  EXPECT_EQ(take(ostrel_photos_thumbnail("clip.mp4", 0))["previewStatus"], "unavailable");
}

TEST_F(PhotoBridge, DetailsCoordinatesAndCloudAssets) {
  build_library();
  auto details = take(ostrel_photos_details("Trips/paris.jpg"));
  EXPECT_EQ(details["cameraStatus"], "ready");
  EXPECT_EQ(details["camera"]["make"], "Canon");
  EXPECT_EQ(details["camera"]["iso"], 100);
  EXPECT_DOUBLE_EQ(details["camera"]["exposure"].get<double>(), 0.004);
  EXPECT_EQ(details["albums"], json::parse(R"([{"id":"Trips","title":"Trips","kind":"album"}])"));
  EXPECT_EQ(take(ostrel_photos_details("Screenshot 2023-11-15.png"))["traits"], json::parse(R"(["Screenshot"])"));
  auto video = take(ostrel_photos_details("clip.mp4"));
  EXPECT_EQ(video["cameraStatus"], "not_photo");
  EXPECT_FALSE(video.contains("camera"));

  double latitude = 0, longitude = 0;
  EXPECT_EQ(ostrel_photos_coordinate("Trips/paris.jpg", &latitude, &longitude), 1);
  EXPECT_NEAR(longitude, 2.3522, 1e-4);
  latitude = 7;
  EXPECT_EQ(ostrel_photos_coordinate("garden.png", &latitude, &longitude), 0);
  EXPECT_EQ(latitude, 7) << "untouched without a place";
  EXPECT_TRUE(take(ostrel_photos_reverse_geocode(48.85, 2.35)).is_null());

  write_text(root() / ".ostrel-library.json", R"({"cloud": ["garden.png"]})");
  EXPECT_EQ(take(ostrel_photos_details("garden.png"))["cameraStatus"], "not_local");
  auto preview = take(ostrel_photos_preview("garden.png", 0, 0));
  EXPECT_EQ(preview["previewStatus"], "unavailable");
  EXPECT_FALSE(preview.contains("thumbnail"));
}

TEST_F(PhotoBridge, APreparedVideoOpensOnce) {
  build_library();
  std::vector<std::pair<fs::path, std::string>> opened;
  ostrel::photos::use_video_opener([&](const fs::path& path, const std::string& title) {
    opened.emplace_back(path, title);
    return true;
  });
  EXPECT_EQ(ostrel_photos_show_video(), 0) << "nothing prepared";
  EXPECT_EQ(ostrel_photos_prepare_video("clip.mp4"), 1);
  EXPECT_EQ(ostrel_photos_prepare_video("garden.png"), 0) << "a photo is no video";
  EXPECT_EQ(ostrel_photos_show_video(), 0) << "the failed prepare dropped the video";
  EXPECT_EQ(ostrel_photos_prepare_video("clip.mp4"), 1);
  EXPECT_EQ(ostrel_photos_show_video(), 1);
  EXPECT_EQ(ostrel_photos_show_video(), 0);
  EXPECT_EQ(ostrel_photos_prepare_video("clip.mp4"), 1);
  ostrel_photos_clear();
  EXPECT_EQ(ostrel_photos_show_video(), 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, root() / "clip.mp4");
  EXPECT_EQ(opened[0].second, "clip.mp4");
  ostrel::photos::use_video_opener(nullptr);
}

TEST_F(PhotoBridge, ChangesRaiseOneFlagToPeekAndTake) {
  write_picture(root() / "a.jpg", 32, 32);
  ostrel_photos_observe_library();  // never asked: nothing registered
  ASSERT_EQ(ostrel_photos_authorize(), 3);
  ostrel_photos_observe_library();
  ostrel_photos_observe_library();
  write_picture(folder.path() / "b.jpg", 32, 32);
  // Changes made so far may still be on their way: wait until none comes,
  // then make one change in one step, a move into the library.
  for (int quiet = 0; quiet < 20; ++quiet) {
    if (ostrel_photos_library_changed(1) != 0) quiet = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::rename(folder.path() / "b.jpg", root() / "b.jpg");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ostrel_photos_library_changed(0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ostrel_photos_library_changed(0), 1);
  EXPECT_EQ(ostrel_photos_library_changed(0), 1) << "a peek leaves it";
  EXPECT_EQ(ostrel_photos_library_changed(1), 1);
  EXPECT_EQ(ostrel_photos_library_changed(0), 0);
}

}  // namespace
