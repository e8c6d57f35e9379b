// The search model's download end to end: the command harness with the
// colour model shipped, a larger colour model served by a stand-in model
// host on 127.0.0.1 and named by a manifest file, and the real worker.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "desktop/sources/photos/tests/photo_harness.h"
#include "native/photos/tests/photo_folder.h"
#include "testing/fake_account_service.h"
#include "testing/fake_file_server.h"
#include "testing/harness_lines.h"
#include "testing/photo_models.h"
#include "testing/temp_folder.h"

namespace ostrel::photos {
namespace {

using json::Json;
using testing::index_op;
using testing::sign_in;
using testing::view;
namespace fs = std::filesystem;

constexpr char kRevision[] = "0123456789abcdef0123456789abcdef01234567";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct DownloadHarness {
  ostrel::testing::TempFolder home{"photo-download"};
  fs::path pictures = home.path() / "Pictures";
  fs::path resources = home.path() / "resources-root";
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeFileServer host;
  std::optional<ostrel::testing::HarnessLines> harness;

  fs::path device = home.path() / "device-state";

  // The computer's conditions and network state the harness reads at each step.
  void set_device(std::int32_t conditions, std::int32_t network) {
    std::ofstream(device, std::ios::trunc) << conditions << " " << network << "\n";
  }

  explicit DownloadHarness(const std::string& model_id, std::int32_t network = 1, bool stall = false) {
    set_device(1, network);
    fs::create_directories(pictures);
    photos::testing::write_colour(pictures / "red.jpg", 48, 32, 250, 10, 10);
    photos::testing::write_colour(pictures / "blue.jpg", 48, 32, 10, 10, 250);
    testing::resource_root(resources, true);

    // The downloadable model: its files served under the revision, its
    // manifest (model.json with the revision, digests and sizes) in a file.
    fs::path big = home.path() / "big-model";
    fs::create_directories(big);
    auto files = ostrel::testing::write_colour_model(big, {.id = model_id, .dimension = 24});
    nlohmann::json manifest = nlohmann::json::parse(read(big / "model.json"));
    nlohmann::json digests = nlohmann::json::object(), sizes = nlohmann::json::object();
    for (const auto& file : files) {
      const std::string body = read(big / file);
      digests[file] = crypto::sha256_hex(body);
      sizes[file] = body.size();
      host.serve("/ostrel/siglip2-base-patch16-256-coreml/resolve/" + std::string(kRevision) + "/" + file,
                 {.body = body, .ranges = true, .stall_after = stall ? std::optional<std::uint64_t>(8) : std::nullopt});
    }
    manifest["revision"] = kRevision;
    manifest["files"] = digests;
    manifest["sizes"] = sizes;
    std::ofstream(home.path() / "manifest.json") << manifest.dump(2) << "\n";

    harness.emplace(home, service.issuer(), "",
                    std::vector<std::string>{"--photo-library", pictures.string(), "--resource-dir", resources.string(),
                                             "--device-state", device.string()},
                    std::vector<std::string>{"OSTREL_PHOTO_MODEL_MANIFEST=" + (home.path() / "manifest.json").string(),
                                             "OSTREL_PHOTO_MODEL_HOST=" + host.address()});
  }

  Json one(const Json& line) {
    auto answers = harness->send({line});
    return answers.empty() ? Json(nullptr) : answers.front();
  }

  // Asks `line` until `done` holds for its answer (a minute at most).
  Json until(const Json& line, const std::function<bool(const Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    Json answer;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = one(line);
      if (done(answer)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return answer;
  }
};

TEST(PhotoModelDownloadRoad, ConsentDownloadsVerifiesAndTheRunTakesTheModelOver) {
  DownloadHarness h("colours-large");
  ASSERT_TRUE(h.one(sign_in(h.service)).contains("ok"));
  ASSERT_EQ(h.one(view("connect"))["ok"]["connected"], true);
  ASSERT_EQ(h.one(view("index"))["ok"]["nextOffset"], nullptr);

  Json before = h.one(index_op("model_status"));
  ASSERT_TRUE(before["ok"].is_object()) << json::dump(before);
  EXPECT_EQ(before["ok"]["state"], "idle");
  EXPECT_EQ(before["ok"]["consent"], "unknown");

  ASSERT_TRUE(h.one(index_op("launch")).contains("ok"));
  Json first = h.one(index_op("model_download_anyway"));
  ASSERT_TRUE(first["ok"].is_object()) << json::dump(first);
  EXPECT_EQ(first["ok"]["consent"], "granted");
  Json twice = h.one(index_op("model_download_anyway"));
  ASSERT_TRUE(twice.contains("ok")) << json::dump(twice);

  Json installed = h.until(index_op("model_status"), [](const Json& a) { return a["ok"]["state"] == "installed"; });
  ASSERT_EQ(installed["ok"]["state"], "installed") << json::dump(installed);
  EXPECT_EQ(installed["ok"]["done"], installed["ok"]["total"]);
  EXPECT_EQ(installed["ok"]["error"], nullptr);

  // The run analyses the library again with the new model and switches to
  // it once the worker has caught up.
  Json taken = h.until(index_op("status"), [](const Json& a) { return a["ok"]["model"] == "colours-large"; });
  EXPECT_EQ(taken["ok"]["model"], "colours-large") << json::dump(taken);

  // Removing it returns the index to the shipped model.
  Json removed = h.one(index_op("model_remove"));
  ASSERT_TRUE(removed["ok"].is_object()) << json::dump(removed);
  EXPECT_EQ(removed["ok"]["state"], "idle");
  EXPECT_EQ(removed["ok"]["consent"], "declined");
  Json back = h.until(index_op("status"), [](const Json& a) { return a["ok"]["model"] == "colours"; });
  EXPECT_EQ(back["ok"]["model"], "colours") << json::dump(back);
  h.harness->finish();
}

bool state_is(const Json& answer, const char* state) { return answer.contains("ok") && answer["ok"]["state"] == state; }

std::size_t requests_of(ostrel::testing::FakeFileServer& host, const std::string& file) {
  auto all = host.requested();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& p) { return p.ends_with("/" + file); }));
}

// A network state not read yet is no metered link: the download starts on
// the owner's consent alone.
TEST(PhotoModelDownloadRoad, AnUnreadNetworkStateDoesNotHoldTheDownload) {
  DownloadHarness h("colours-large", -1);
  ASSERT_TRUE(h.one(sign_in(h.service)).contains("ok"));
  ASSERT_EQ(h.one(view("connect"))["ok"]["connected"], true);
  ASSERT_TRUE(h.one(index_op("model_download")).contains("ok"));
  Json installed = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "installed") || state_is(a, "metered"); });
  EXPECT_EQ(installed["ok"]["state"], "installed") << json::dump(installed);
  h.harness->finish();
}

// On a metered link the download waits, two accepts start no second task,
// and "download anyway" lets the one task go on.
TEST(PhotoModelDownloadRoad, AMeteredLinkHoldsTheDownloadUntilTheOwnerAllowsIt) {
  DownloadHarness h("colours-large", 3);
  ASSERT_TRUE(h.one(sign_in(h.service)).contains("ok"));
  ASSERT_EQ(h.one(view("connect"))["ok"]["connected"], true);
  ASSERT_TRUE(h.one(index_op("model_download")).contains("ok"));
  ASSERT_TRUE(h.one(index_op("model_download")).contains("ok"));
  Json held = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "metered"); });
  ASSERT_EQ(held["ok"]["state"], "metered") << json::dump(held);
  EXPECT_EQ(held["ok"]["consent"], "granted");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(h.host.requested().empty()) << "nothing is fetched while held";

  ASSERT_TRUE(h.one(index_op("model_download_anyway")).contains("ok"));
  ASSERT_TRUE(h.one(index_op("model_download_anyway")).contains("ok"));
  Json installed = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "installed"); });
  ASSERT_EQ(installed["ok"]["state"], "installed") << json::dump(installed);
  EXPECT_EQ(requests_of(h.host, "model.json"), 0u) << "the manifest comes from its file";
  for (const char* file : {"tokenizer.json", "image/model.onnx", "text/model.onnx"}) {
    EXPECT_EQ(requests_of(h.host, file), 1u) << file << " fetched by one task, once";
  }
  h.harness->finish();
}

// A download the owner stops keeps its staged bytes when paused (Photos
// turned off stops the index and so the download), loses them when
// declined, and a removal during a download ends it before it answers.
TEST(PhotoModelDownloadRoad, PauseDeclineAndRemovalDuringADownload) {
  DownloadHarness h("colours-large", 1, true);
  ASSERT_TRUE(h.one(sign_in(h.service)).contains("ok"));
  ASSERT_EQ(h.one(view("connect"))["ok"]["connected"], true);
  ASSERT_TRUE(h.one(index_op("model_download")).contains("ok"));
  Json going = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "downloading") && a["ok"]["done"] > 0; });
  ASSERT_EQ(going["ok"]["state"], "downloading") << json::dump(going);

  ASSERT_TRUE(h.one(view("disconnect", {{"accessMode", "off"}})).contains("ok"));
  ASSERT_EQ(h.one(view("connect"))["ok"]["connected"], true);
  Json paused = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "idle"); });
  ASSERT_EQ(paused["ok"]["state"], "idle") << json::dump(paused);
  EXPECT_GT(paused["ok"]["done"].get<std::uint64_t>(), 0u) << "the staged bytes stay";
  EXPECT_EQ(paused["ok"]["error"], nullptr);
  EXPECT_EQ(paused["ok"]["consent"], "granted");

  Json declined = h.one(index_op("model_decline"));
  ASSERT_TRUE(declined.contains("ok")) << json::dump(declined);
  EXPECT_EQ(declined["ok"]["consent"], "declined");
  EXPECT_EQ(declined["ok"]["done"], 0) << "declining discards the partial download";

  // Declined while it runs: the task stops, then its clean-up discards the staged files.
  ASSERT_TRUE(h.one(index_op("model_download")).contains("ok"));
  Json running = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "downloading") && a["ok"]["done"] > 0; });
  ASSERT_EQ(running["ok"]["state"], "downloading") << json::dump(running);
  ASSERT_TRUE(h.one(index_op("model_decline")).contains("ok"));
  Json cleaned = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "idle") && a["ok"]["done"] == 0; });
  EXPECT_EQ(cleaned["ok"]["state"], "idle") << json::dump(cleaned);
  EXPECT_EQ(cleaned["ok"]["done"], 0);
  EXPECT_EQ(cleaned["ok"]["consent"], "declined");

  ASSERT_TRUE(h.one(index_op("model_download")).contains("ok"));
  Json again = h.until(index_op("model_status"), [](const Json& a) { return state_is(a, "downloading") && a["ok"]["done"] > 0; });
  ASSERT_EQ(again["ok"]["state"], "downloading") << json::dump(again);
  Json removed = h.one(index_op("model_remove"));
  ASSERT_TRUE(removed.contains("ok")) << json::dump(removed);
  EXPECT_EQ(removed["ok"]["state"], "idle");
  EXPECT_EQ(removed["ok"]["consent"], "declined");
  EXPECT_EQ(removed["ok"]["done"], 0);
  h.harness->finish();
}

TEST(PhotoModelDownloadRoad, AManifestNamingTheStoresOwnFolderIsNoModel) {
  DownloadHarness h("..");
  ASSERT_TRUE(h.one(sign_in(h.service)).contains("ok"));
  ASSERT_EQ(h.one(view("connect"))["ok"]["connected"], true);
  Json status = h.one(index_op("model_status"));
  EXPECT_EQ(status.value("error", ""), "Search by meaning is unavailable in this build") << json::dump(status);
  h.harness->finish();
}

}  // namespace
}  // namespace ostrel::photos
