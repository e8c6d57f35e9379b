// The model download against a stand-in file server on 127.0.0.1: resumes,
// ignored and refused ranges, retries and their back-off, redirects, digest
// mismatches, a full disk and stops while an answer stalls.
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "photo-model/download.h"
#include "testing/fake_file_server.h"
#include "testing/temp_folder.h"

namespace ostrel::photo_model {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::FakeFileServer;
using namespace std::chrono_literals;

const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";
const std::string kRepo = "/repo/resolve/";

std::string body_of(char fill, std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < size; ++i) body += static_cast<char>(fill + i % 7);
  return body;
}

struct Fixture {
  ostrel::testing::TempFolder folder{"model-download"};
  FakeFileServer server;
  Store store{folder.path() / "downloads"};
  std::map<std::string, std::string> bodies = {{"config.json", body_of('a', 300)},
                                               {"weights/model.bin", body_of('k', 5000)}};
  std::vector<std::chrono::milliseconds> waits;
  std::vector<Progress> progress;

  Manifest manifest(const std::map<std::string, std::string>& digests = {}) const {
    nlohmann::json files = nlohmann::json::object(), sizes = nlohmann::json::object();
    for (const auto& [path, body] : bodies) {
      files[path] = digests.contains(path) ? digests.at(path) : crypto::sha256_hex(body);
      sizes[path] = body.size();
    }
    nlohmann::json text = {{"id", "search-model"}, {"revision", kRevision}, {"files", files}, {"sizes", sizes}};
    return *Manifest::parse(text.dump(2) + "\n");
  }

  Source source() {
    Source s;
    s.base = server.address() + kRepo;
    s.allowed_host = [](std::string_view host) { return host_within(host, "127.0.0.1"); };
    s.limits.poll = 20ms;
    s.limits.idle = 400ms;
    s.limits.retry_delay = 1ms;
    s.limits.max_backoff = 30ms;
    s.limits.free_margin = 0;
    s.limits.sleep = [this](std::chrono::milliseconds time) { waits.push_back(time); };
    return s;
  }

  void serve(const std::string& path, FakeFileServer::Answer answer) {
    answer.body = bodies.at(path);
    server.serve(kRepo + kRevision + "/" + path, std::move(answer));
  }
  void serve_all() {
    for (const auto& [path, body] : bodies) serve(path, {.ranges = true});
  }

  Result<fs::path> run_with(const Source& s, const Manifest& m, StopTest stop = [] { return false; }) {
    return run(s, store, m, stop, [this](const Progress& p) { progress.push_back(p); });
  }

  fs::path staged(const Manifest& m, const std::string& path) const { return store.staging(m) / path; }
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PhotoModelDownload, FetchesVerifiesAndInstallsOnceThenAnswersAtOnce) {
  Fixture f;
  f.serve_all();
  const Manifest m = f.manifest();
  auto installed = f.run_with(f.source(), m);
  ASSERT_TRUE(installed) << static_cast<int>(installed.error().kind);
  EXPECT_EQ(*installed, f.store.root / "search-model");
  EXPECT_EQ(read(*installed / "model.json"), m.text);
  EXPECT_EQ(read(*installed / "weights/model.bin"), f.bodies["weights/model.bin"]);
  EXPECT_FALSE(fs::exists(f.store.staging(m)));
  ASSERT_FALSE(f.progress.empty());
  EXPECT_EQ(f.progress.back().done, m.total_bytes());
  EXPECT_TRUE(f.progress.back().verifying);
  const auto requests = f.server.requested().size();
  EXPECT_TRUE(f.run_with(f.source(), m));
  EXPECT_EQ(f.server.requested().size(), requests);  // installed: no request
}

TEST(PhotoModelDownload, ResumesACutBodyWithARangeAndRestartsWhenTheRangeIsIgnored) {
  Fixture f;
  f.serve("config.json", {.ranges = true});
  f.serve("weights/model.bin", {.cut_after = 1200, .ranges = true});
  const Manifest m = f.manifest();
  ASSERT_TRUE(f.run_with(f.source(), m));
  auto ranges = f.server.ranges_requested();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[2], "bytes=1200-");
  EXPECT_EQ(f.waits, std::vector<std::chrono::milliseconds>{1ms});  // one wait after new bytes: the unit

  // A server that ignores the range sends the whole file again from zero.
  Fixture g;
  g.serve_all();
  g.serve("weights/model.bin", {.ranges = false});
  const Manifest gm = g.manifest();
  write(part_path(g.staged(gm, "weights/model.bin")), "XXXX");
  ASSERT_TRUE(g.run_with(g.source(), gm));
  EXPECT_EQ(read(g.store.root / "search-model/weights/model.bin"), g.bodies["weights/model.bin"]);
}

TEST(PhotoModelDownload, AWrongOrRefusedRangeStartsTheFileAgainWithoutARange) {
  for (bool refused : {false, true}) {
    Fixture f;
    f.serve("config.json", {.ranges = true});
    FakeFileServer::Answer answer{.ranges = true};
    if (refused) {
      answer.fail_first = 1;
      answer.fail_status = 416;
    } else {
      answer.content_range = "bytes 0-4999/5000";  // not the range asked
    }
    f.serve("weights/model.bin", answer);
    const Manifest m = f.manifest();
    write(part_path(f.staged(m, "weights/model.bin")), f.bodies["weights/model.bin"].substr(0, 100));
    // Once the part is gone the whole file comes with 200.
    ASSERT_TRUE(f.run_with(f.source(), m)) << refused;
    auto ranges = f.server.ranges_requested();
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[1], "bytes=100-") << refused;
    EXPECT_EQ(ranges[2], "") << refused;
  }
}

TEST(PhotoModelDownload, SixFruitlessAnswersInARowAreANetworkFailureAfterCappedWaits) {
  Fixture f;
  f.serve_all();
  f.serve("config.json", {.ranges = true, .fail_first = 6, .fail_status = 503});
  auto result = f.run_with(f.source(), f.manifest());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::Network);
  EXPECT_EQ(failure_key(result.error()), "network");
  EXPECT_EQ(f.waits, (std::vector<std::chrono::milliseconds>{2ms, 4ms, 8ms, 16ms, 30ms}));

  // Five are retried through.
  Fixture g;
  g.serve_all();
  g.serve("config.json", {.ranges = true, .fail_first = 5, .fail_status = 429});
  EXPECT_TRUE(g.run_with(g.source(), g.manifest()));
}

TEST(PhotoModelDownload, RedirectsAreFollowedFourTimesToAcceptedHostsOnly) {
  // The first address redirects, then `hops` more addresses do.
  auto chain = [](Fixture& f, int hops) {
    f.bodies.erase("weights/model.bin");
    f.serve_all();
    std::string next = kRepo + kRevision + "/config.json";
    for (int i = hops; i >= 1; --i) {
      const std::string from = "/hop" + std::to_string(i);
      f.server.serve(from, {.location = next});
      next = from;
    }
    f.server.serve("/start/" + kRevision + "/config.json", {.location = next});
    Source s = f.source();
    s.base = f.server.address() + "/start/";
    return s;
  };
  Fixture four;
  Source s = chain(four, 3);
  EXPECT_TRUE(four.run_with(s, four.manifest()));

  Fixture five;
  s = chain(five, 4);
  auto refused = five.run_with(s, five.manifest());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::Remote);
  EXPECT_EQ(failure_key(refused.error()), "remote");

  Fixture other_host;
  s = chain(other_host, 1);
  s.allowed_host = [](std::string_view) { return false; };
  auto rejected = other_host.run_with(s, other_host.manifest());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind, FailureKind::Remote);
  EXPECT_EQ(other_host.server.requested().size(), 1u);  // the redirect itself is not followed
}

TEST(PhotoModelDownload, ADigestMismatchDeletesOnlyItsFile) {
  Fixture f;
  f.serve_all();
  const Manifest m = f.manifest({{"weights/model.bin", std::string(64, '0')}});
  auto result = f.run_with(f.source(), m);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::Checksum);
  EXPECT_EQ(result.error().path, "weights/model.bin");
  EXPECT_EQ(read(f.staged(m, "config.json")), f.bodies["config.json"]);
  EXPECT_FALSE(fs::exists(part_path(f.staged(m, "weights/model.bin"))));
  EXPECT_FALSE(fs::exists(f.staged(m, "weights/model.bin")));
}

TEST(PhotoModelDownload, AFullDiskFailsBeforeAnyRequest) {
  Fixture f;
  f.serve_all();
  Source s = f.source();
  auto free = free_bytes(f.folder.path());
  ASSERT_TRUE(free);
  const Manifest m = f.manifest();
  s.limits.free_margin = *free + (std::uint64_t{1} << 40);  // more than is free, however others write meanwhile
  auto result = f.run_with(s, m);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::DiskFull);
  EXPECT_EQ(failure_key(result.error()), "disk_full");
  EXPECT_TRUE(f.server.requested().empty());
}

TEST(PhotoModelDownload, AStallBeforeTheHeadersIsStoppedAndGivenUpAfterTheIdleLimit) {
  // A pause while the server holds back its headers ends the run at once.
  Fixture f;
  f.serve_all();
  f.serve("config.json", {.stall_before_headers = true});
  const Manifest m = f.manifest();
  const auto started = std::chrono::steady_clock::now();
  auto stopped = f.run_with(f.source(), m, [&] { return !f.server.requested().empty(); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, FailureKind::Stopped);
  EXPECT_FALSE(failure_key(stopped.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // Without a stop, each stalled attempt ends at the idle limit and six of
  // them are a network failure.
  Fixture g;
  g.serve_all();
  g.serve("config.json", {.stall_before_headers = true});
  auto given_up = g.run_with(g.source(), g.manifest());
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().kind, FailureKind::Network);
  EXPECT_EQ(g.server.requested().size(), 6u);
}

TEST(PhotoModelDownload, AStallMidBodyKeepsTheBytesAndResumes) {
  Fixture f;
  f.serve("config.json", {.ranges = true});
  f.serve("weights/model.bin", {.ranges = true, .stall_after = 2000});
  const Manifest m = f.manifest();
  // Only the whole request stalls; the range request after it is answered
  // in full.
  ASSERT_TRUE(f.run_with(f.source(), m));
  auto ranges = f.server.ranges_requested();
  EXPECT_EQ(ranges.back(), "bytes=2000-");
}

}  // namespace
}  // namespace ostrel::photo_model
