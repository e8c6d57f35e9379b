// Analysis batches: which ids the loader takes, the status of every entry,
// the pictures handed to the engine and the merging of its answers.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include "native/photos/bridge_seam.h"
#include "native/photos/photo_bridge.h"
#include "native/photos/tests/photo_folder.h"
#include "native/photo_index/photo_index.h"
#include "testing/photo_models.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ostrel::photos::testing;

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

struct Seen {
  int width, height, screenshot;
  std::string model;
};

class AnalysisBatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("analysis-batch-tests"), 0); }

  void SetUp() override {
    fs::path root = folder.path() / "Pictures";
    fs::create_directories(root);
    write_picture(root / "wide.jpg", 2000, 1500);
    write_picture(root / "Screenshot 1.png", 300, 600);
    write_picture(root / "error.jpg", 100, 100);
    write_picture(root / "cloud.jpg", 100, 100);
    write_video(root / "clip.mp4", 3, 64, 64);
    write_picture(root / ".hidden.jpg", 100, 100);
    write_picture(root / "big.jpg", 1200, 900);
    // A JPEG whose header reads but whose picture stops half way.
    fs::resize_file(root / "big.jpg", fs::file_size(root / "big.jpg") / 2);
    write_text(root / ".ostrel-library.json", R"({"cloud": ["cloud.jpg"]})");
    ostrel_photos_clear();
    ostrel_photos_configure(root.c_str(), (folder.path() / "state").c_str());
    ASSERT_EQ(ostrel_photos_authorize(), 3);
    ostrel::photos::use_analyzer([this](const ostrel_photo_image* image, int screenshot, const char* model) {
      seen.push_back({image->width, image->height, screenshot, model});
      if (image->width == 100) return copy_text(R"({"error":"embedding"})");
      return copy_text(R"({"model":"m","dimension":16,"labels":[],"text":"","embedding":"003c","ms":1})");
    });
  }
  void TearDown() override { ostrel::photos::use_analyzer(nullptr); }

  json analyse(const std::string& ids, int budget = 3000) {
    ostrel_photos_batch* batch = ostrel_photos_load_for_analysis(ids.c_str(), budget);
    if (batch == nullptr) return json();
    char* text = ostrel_photos_analyze_loaded(batch, "m");
    ostrel_photos_release_loaded(batch);
    json out = json::parse(text);
    std::free(text);
    return out;
  }

  ostrel::testing::TempFolder folder{"batch"};
  std::vector<Seen> seen;
};

TEST_F(AnalysisBatch, RefusesAnyListThatIsNotUpTo32Ids) {
  json ids = json::array();
  for (int i = 0; i < 33; ++i) ids.push_back("wide.jpg");
  const std::string cases[] = {ids.dump(), R"([""])", "[1]", R"(["wide.jpg", null])",
                               json::array({std::string(4097, 'a')}).dump(), R"({"id":"wide.jpg"})", "[", ""};
  for (const auto& text : cases) {
    EXPECT_EQ(ostrel_photos_load_for_analysis(text.c_str(), 3000), nullptr) << text.substr(0, 40);
  }
  EXPECT_EQ(ostrel_photos_load_for_analysis(nullptr, 3000), nullptr);
  EXPECT_EQ(analyse("[]"), json::parse(R"({"items":[]})"));
  EXPECT_EQ(ostrel_photos_analyze_loaded(nullptr, "m"), nullptr);
  ostrel_photos_release_loaded(nullptr);

  write_text(folder.path() / "Pictures" / ".ostrel-library.json", R"({"access": 4})");
  EXPECT_EQ(ostrel_photos_load_for_analysis("[]", 3000), nullptr) << "limited access loads nothing";
}

TEST_F(AnalysisBatch, EveryEntrySaysWhatBecameOfIt) {
  auto out = analyse(
      R"(["wide.jpg","clip.mp4","gone.jpg","cloud.jpg","big.jpg","error.jpg","Screenshot 1.png","wide.jpg",".hidden.jpg","../Pictures/wide.jpg"])");
  ASSERT_TRUE(out.is_object());
  const auto& items = out["items"];
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0], json::parse(R"({"id":"wide.jpg","source":"full","status":"ok","model":"m","dimension":16,
                                    "labels":[],"text":"","embedding":"003c","ms":1})"));
  EXPECT_EQ(items[1], json::parse(R"({"id":"clip.mp4","status":"skipped"})"));
  EXPECT_EQ(items[2], json::parse(R"({"id":"gone.jpg","status":"missing"})"));
  EXPECT_EQ(items[3], json::parse(R"({"id":"cloud.jpg","status":"not_local"})"));
  EXPECT_EQ(items[4], json::parse(R"({"id":"big.jpg","status":"failed"})")) << "a damaged picture is not half analysed";
  EXPECT_EQ(items[5], json::parse(R"({"id":"error.jpg","status":"failed"})")) << "an engine error drops the source";
  EXPECT_EQ(items[6]["status"], "ok");
  EXPECT_EQ(items[7]["status"], "ok") << "a repeated id is handled again";
  EXPECT_EQ(items[8]["status"], "skipped") << "a hidden file";
  EXPECT_EQ(items[9]["status"], "missing") << "no way out of the folder";

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].width, 512) << "the shorter side fills 384";
  EXPECT_EQ(seen[0].height, 384);
  EXPECT_EQ(seen[0].screenshot, 0);
  EXPECT_EQ(seen[0].model, "m");
  EXPECT_EQ(seen[2].width, 300) << "never enlarged";
  EXPECT_EQ(seen[2].screenshot, 1);
}

TEST_F(AnalysisBatch, ACutPictureFailsHoweverManyThreadsDecodeIt) {
  // Many decoding threads at once race for the rows a cut file lacks.
  struct Threads {
    int before = vips_concurrency_get();
    Threads() { vips_concurrency_set(64); }
    ~Threads() { vips_concurrency_set(before); }
  } threads;
  const double kept[] = {0.5, 0.6, 0.7, 0.8, 0.9, 0.95};
  json ids = json::array({"wide.jpg"});
  for (int i = 0; i < 24; ++i) {
    std::string name = "cut-" + std::to_string(i) + ".jpg";
    fs::path path = folder.path() / "Pictures" / name;
    write_picture(path, 1200, 900);
    fs::resize_file(path, static_cast<std::uintmax_t>(fs::file_size(path) * kept[i % std::size(kept)]));
    ids.push_back(name);
  }
  ids.push_back("wide.jpg");
  auto items = analyse(ids.dump(), 600000)["items"];
  ASSERT_EQ(items.size(), ids.size());
  EXPECT_EQ(items.front()["status"], "ok");
  EXPECT_EQ(items.back()["status"], "ok");
  for (std::size_t i = 1; i + 1 < items.size(); ++i) {
    EXPECT_EQ(items[i], json({{"id", ids[i]}, {"status", "failed"}}));
  }
  EXPECT_EQ(seen.size(), 2u) << "only the whole pictures reach the analyzer";
}

TEST_F(AnalysisBatch, ABudgetOfNothingLoadsTheFirstAndDefersTheRest) {
  json ids = json::array();
  for (int i = 0; i < 32; ++i) ids.push_back("wide.jpg");
  auto out = analyse(ids.dump(), 0);
  ASSERT_EQ(out["items"].size(), 32u);
  EXPECT_EQ(out["items"][0]["status"], "ok");
  for (std::size_t i = 1; i < 32; ++i) EXPECT_EQ(out["items"][i]["status"], "deferred") << i;
}

TEST_F(AnalysisBatch, AHandleIsAnalysedAsOftenAsAsked) {
  ostrel_photos_batch* batch = ostrel_photos_load_for_analysis(R"(["wide.jpg"])", 3000);
  ASSERT_NE(batch, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    char* text = ostrel_photos_analyze_loaded(batch, "m");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(json::parse(text)["items"][0]["status"], "ok");
    std::free(text);
  }
  ostrel_photos_release_loaded(batch);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(AnalysisBatch, TheEngineAnalysesLoadedPictures) {
  ostrel::photos::use_analyzer(nullptr);
  fs::path model = folder.path() / "model";
  fs::create_directories(model);
  ostrel::testing::write_colour_model(model, {.id = "colours"});
  char* loaded = ostrel_photo_index_load(model.c_str(), (folder.path() / "cache").c_str());
  ASSERT_EQ(json::parse(loaded)["model"], "colours") << loaded;
  std::free(loaded);
  write_colour(folder.path() / "Pictures" / "tomato.png", 300, 200, 240, 20, 10);

  ostrel_photos_batch* batch = ostrel_photos_load_for_analysis(R"(["tomato.png","clip.mp4"])", 3000);
  ASSERT_NE(batch, nullptr);
  char* text = ostrel_photos_analyze_loaded(batch, "colours");
  auto items = json::parse(text)["items"];
  std::free(text);
  EXPECT_EQ(items[0]["status"], "ok") << items.dump();
  EXPECT_EQ(items[0]["source"], "full");
  EXPECT_EQ(items[0]["labels"][0][0], "red");
  EXPECT_EQ(items[0]["embedding"].get<std::string>().size(), 64u);
  EXPECT_EQ(items[1]["status"], "skipped");
  text = ostrel_photos_analyze_loaded(batch, "unknown");
  EXPECT_EQ(json::parse(text)["items"][0], json::parse(R"({"id":"tomato.png","status":"failed"})"));
  std::free(text);
  ostrel_photos_release_loaded(batch);
}

}  // namespace
