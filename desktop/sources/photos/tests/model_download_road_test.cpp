// The search model's download end to end: the command harness with the
// colour model shipped, a larger colour model served by a stand-in model
// host on 127.0.0.1 and named by a manifest file, and the real worker.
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

  explicit DownloadHarness(const std::string& model_id) {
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
                 {.body = body, .ranges = true});
    }
    manifest["revision"] = kRevision;
    manifest["files"] = digests;
    manifest["sizes"] = sizes;
    std::ofstream(home.path() / "manifest.json") << manifest.dump(2) << "\n";

    harness.emplace(home, service.issuer(), "",
                    std::vector<std::string>{"--photo-library", pictures.string(), "--resource-dir", resources.string()},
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
  // This machine reports no network state, so only "download anyway" starts it.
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
