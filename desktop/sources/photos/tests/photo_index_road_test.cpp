// The photo index end to end: the command harness with a picture folder,
// the real worker and the generated colour model shipped among the
// resources; the library is connected and scanned as the Photos view does,
// then indexed in the background and searched by meaning.
#include <chrono>
#include <fstream>
#include <functional>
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

  fs::path device = home.path() / "device-state";

  // The computer's conditions (bit 0 mains, bit 1 Low Power, bits 2-3 heat)
  // and network state the harness reads at each step.
  void set_device(std::int32_t conditions) { std::ofstream(device, std::ios::trunc) << conditions << " 1\n"; }

  explicit IndexHarness(bool ship_model, std::int32_t conditions = 1) {
    set_device(conditions);
    fs::create_directories(pictures);
    photos::testing::write_colour(pictures / "red.jpg", 48, 32, 250, 10, 10);
    photos::testing::write_colour(pictures / "green.jpg", 48, 32, 10, 240, 10);
    photos::testing::write_colour(pictures / "blue.jpg", 48, 32, 10, 10, 250);
    testing::resource_root(resources, ship_model);
    harness.emplace(home, service.issuer(), "",
                    std::vector<std::string>{"--photo-library", pictures.string(), "--resource-dir", resources.string(),
                                             "--device-state", device.string()});
  }

  Json one(const Json& line) {
    auto answers = harness->send({line});
    return answers.empty() ? Json(nullptr) : answers.front();
  }

  // Status until `done` holds for it (90 seconds at most).
  Json status_until(const std::function<bool(const Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    Json status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = one(index_op("status"));
      if (status["ok"].is_object() && done(status["ok"])) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  }

  // Signed in, connected and scanned.
  void scanned() {
    ASSERT_TRUE(one(sign_in(service)).contains("ok"));
    ASSERT_EQ(one(view("connect"))["ok"]["connected"], true);
    ASSERT_EQ(one(view("index"))["ok"]["nextOffset"], nullptr);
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

// Heat and Low Power hold the run before its first photo; on battery it
// analyses two photos a batch and rests between batches.
TEST(PhotoIndexRoad, HeatLowPowerAndBatteryGateTheRun) {
  struct Case {
    const char* name;
    std::int32_t conditions;
    const char* phase;
  };
  const Case paused[] = {
      {"serious heat on mains", 1 + 8, "paused_thermal"},
      {"critical heat", 12, "paused_thermal"},
      {"Low Power on mains", 1 + 2, "paused_low_power"},
  };
  for (const auto& c : paused) {
    SCOPED_TRACE(c.name);
    IndexHarness s(true, c.conditions);
    s.scanned();
    ASSERT_TRUE(s.one(index_op("launch")).contains("ok"));
    Json held = s.status_until([&](const Json& ok) { return ok["phase"] == c.phase; });
    EXPECT_EQ(held["ok"]["phase"], c.phase) << json::dump(held);
    EXPECT_EQ(held["ok"]["analyzed"], 0);
    s.harness->finish();
  }

  IndexHarness s(true, 0);  // on battery, cool, no Low Power
  s.scanned();
  ASSERT_TRUE(s.one(index_op("launch")).contains("ok"));
  // The session counts each batch as it is analysed; the store, once saved.
  Json first = s.status_until([](const Json& ok) { return ok["session"]["analyzed"] >= 1; });
  EXPECT_EQ(first["ok"]["session"]["analyzed"], 2) << json::dump(first);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Json resting = s.one(index_op("status"));
  EXPECT_EQ(resting["ok"]["session"]["analyzed"], 2) << "the run rests between batches on battery: " << json::dump(resting);
  EXPECT_EQ(resting["ok"]["phase"], "indexing");
  s.harness->finish();
}

// Photos that reach the library after its scan join the index on the run's
// next pick-up, without another scan.
TEST(PhotoIndexRoad, PhotosAddedAfterTheScanArePickedUpByTheNextRun) {
  IndexHarness s(true);
  s.scanned();
  photos::testing::write_colour(s.pictures / "yellow.jpg", 48, 32, 240, 240, 10);
  ASSERT_TRUE(s.one(index_op("launch")).contains("ok"));
  Json done = s.status_until([](const Json& ok) { return ok["photos"] == 4 && ok["remaining"] == 0 && ok["phase"] == "idle"; });
  EXPECT_EQ(done["ok"]["photos"], 4) << json::dump(done);
  EXPECT_EQ(done["ok"]["analyzed"], 4);
  Json found = s.one(index_op("search", {{"text", "yellow"}}));
  ASSERT_TRUE(found["ok"].is_object()) << json::dump(found);
  ASSERT_FALSE(found["ok"]["items"].empty());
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
