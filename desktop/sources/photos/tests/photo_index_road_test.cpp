// The photo index end to end: the command harness with a picture folder,
// the real worker and the generated colour model shipped among the
// resources; the library is connected and scanned as the Photos view does,
// then indexed in the background and searched by meaning.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/sources/photos/tests/photo_harness.h"
#include "native/photos/tests/photo_folder.h"
#include "testing/fake_account_service.h"
#include "testing/harness_lines.h"
#include "testing/photo_models.h"
#include "testing/temp_folder.h"

namespace ostrel::photos {
namespace {

using json::Json;
using testing::error_of;
using testing::index_op;
using testing::sign_in;
using testing::view;
namespace fs = std::filesystem;

struct IndexHarness {
  ostrel::testing::TempFolder home{"photo-index"};
  fs::path pictures = home.path() / "Pictures";
  fs::path resources = home.path() / "resources-root";
  ostrel::testing::FakeAccountService service;
  std::optional<ostrel::testing::HarnessLines> harness;

  explicit IndexHarness(bool ship_model) {
    fs::create_directories(pictures);
    photos::testing::write_colour(pictures / "red.jpg", 48, 32, 250, 10, 10);
    photos::testing::write_colour(pictures / "green.jpg", 48, 32, 10, 240, 10);
    photos::testing::write_colour(pictures / "blue.jpg", 48, 32, 10, 10, 250);
    testing::resource_root(resources, ship_model);
    harness.emplace(home, service.issuer(), "",
                    std::vector<std::string>{"--photo-library", pictures.string(), "--resource-dir", resources.string()});
  }

  Json one(const Json& line) {
    auto answers = harness->send({line});
    return answers.empty() ? Json(nullptr) : answers.front();
  }

  // Status until the run has analysed everything and gone idle.
  Json settled() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    Json status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = one(index_op("status"));
      const Json& ok = status["ok"];
      if (ok.is_object() && ok["remaining"] == 0 && ok["phase"] == "idle") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  }
};

TEST(PhotoIndexRoad, ScanLaunchAnalyseAndSearchByMeaning) {
  IndexHarness s(true);
  ASSERT_TRUE(s.one(sign_in(s.service)).contains("ok"));
  EXPECT_EQ(error_of(s.one(index_op("status"))), "Full Photos read-only access is required to search by meaning.");
  ASSERT_EQ(s.one(view("connect"))["ok"]["connected"], true);
  EXPECT_EQ(error_of(s.one(index_op("status", {{"accessMode", "off"}}))), "Choose read-only access first");

  Json scan = s.one(view("index"));
  ASSERT_EQ(scan["ok"]["nextOffset"], nullptr) << json::dump(scan);

  Json launched = s.one(index_op("launch"));
  ASSERT_TRUE(launched["ok"].is_object()) << json::dump(launched);
  EXPECT_EQ(launched["ok"]["photos"], 3);
  EXPECT_EQ(launched["ok"]["running"], true);

  Json done = s.settled();
  ASSERT_EQ(done["ok"]["remaining"], 0) << json::dump(done);
  EXPECT_EQ(done["ok"]["analyzed"], 3);
  EXPECT_EQ(done["ok"]["session"]["analyzed"], 3);
  EXPECT_EQ(done["ok"]["modelError"], nullptr);
  EXPECT_EQ(done["ok"]["model"], "colours");

  Json found = s.one(index_op("search", {{"text", "  red  "}}));
  ASSERT_TRUE(found["ok"].is_object()) << json::dump(found);
  EXPECT_EQ(found["ok"]["connected"], true);
  EXPECT_EQ(found["ok"]["authorization"], "authorized");
  ASSERT_FALSE(found["ok"]["items"].empty()) << json::dump(found);
  EXPECT_EQ(found["ok"]["items"][0]["id"], "red.jpg") << json::dump(found["ok"]["items"]);

  const std::pair<Json, const char*> refused[] = {
      {Json{{"text", "   "}}, "Type what you are looking for"},
      {Json{{"text", std::string(101, 'a')}}, "Type what you are looking for"},
      {Json{{"text", "red"}, {"offset", 10001}}, "Search again"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(error_of(s.one(index_op("search", args))), text) << json::dump(args);
  std::string hundred;
  for (int i = 0; i < 24; ++i) hundred += "red ";
  hundred += "blue";  // 100 characters of colour words
  Json longest = s.one(index_op("search", {{"text", hundred}, {"offset", 10000}}));
  EXPECT_TRUE(longest.contains("ok")) << json::dump(longest);

  // A pause is kept in the worker: the next launch pauses and starts nothing.
  Json paused = s.one(index_op("pause"));
  EXPECT_EQ(paused["ok"]["paused"], true) << json::dump(paused);
  Json relaunched = s.one(index_op("launch"));
  EXPECT_EQ(relaunched["ok"]["paused"], true) << json::dump(relaunched);
  EXPECT_EQ(relaunched["ok"]["userPaused"], true);
  Json resumed = s.one(index_op("start"));
  EXPECT_EQ(resumed["ok"]["paused"], false) << json::dump(resumed);

  EXPECT_EQ(error_of(s.one(index_op("model_status"))), "Search by meaning is unavailable in this build");
  EXPECT_EQ(error_of(s.one(index_op("rebuild"))), "Unsupported photo search operation");
  // Disconnecting stops the index.
  EXPECT_EQ(s.one(view("disconnect"))["ok"]["connected"], false);
  EXPECT_EQ(error_of(s.one(index_op("status"))), "Full Photos read-only access is required to search by meaning.");
  s.harness->finish();
}

TEST(PhotoIndexRoad, WithoutAShippedModelSearchByMeaningIsUnavailable) {
  IndexHarness s(false);
  ASSERT_TRUE(s.one(sign_in(s.service)).contains("ok"));
  ASSERT_EQ(s.one(view("connect"))["ok"]["connected"], true);
  EXPECT_EQ(error_of(s.one(index_op("launch"))), "Search by meaning is unavailable in this build");
  s.harness->finish();
}

}  // namespace
}  // namespace ostrel::photos
