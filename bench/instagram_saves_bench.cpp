// Saving a 32 MiB Story video to a contact and reading it back: 132 store
// requests through the desktop's bridge to the real worker (the saved-item
// check, the begin, 64 chunks, the finish; the item read and 64 chunk
// reads). The baseline, in the same run, is 132 bare round trips through
// the same bridge that carry no media (the saved-item check).
//
// Usage: instagram_saves_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/instagram_saves/saves.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace ostrel;
using bench::median;
using bench::ms_since;
using json::Json;
using Clock = std::chrono::steady_clock;

constexpr char kOwner[] = "bench-owner";
constexpr int kRequests = 132;

fs::path bin_dir() {
  if (const char* set = std::getenv("OSTREL_BIN_DIR")) return set;
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "instagram_saves_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string iso_in(std::int64_t seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

// Runs a task on the application's runtime; a save of the full size may take
// longer than the test fixture's own wait.
template <typename T>
T run(ostrel_account::testing::AccountApp& t, asio::awaitable<T> task) {
  auto done = asio::co_spawn(t.core->runtime.executor(), std::move(task), asio::use_future);
  if (done.wait_for(std::chrono::minutes(10)) != std::future_status::ready) fail("a task did not finish");
  return done.get();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"saves-bench"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), bin_dir()};
  t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                               {"desktop.session"}, ostrel_account::now() + 3600));
  auto store = [&](Json command) { return ::run(t, local_store::request(t.app, 0, kOwner, std::move(command))); };
  if (!store(Json{{"command", "contacts_begin"}, {"as_of", "a"}, {"started_at", 1}}) ||
      !store(Json{{"command", "contacts_apply"}, {"as_of", "a"}, {"items", {{{"id", "p1"}, {"name", "Ann"}}}},
                  {"fetched_at", 1}})) {
    fail("the contact could not be stored");
  }

  const std::string url = "https://video.cdninstagram.com/v.mp4";
  std::string video(instagram::kVideoLimit, '\0');
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 31 % 251);
  video.replace(4, 4, "ftyp");
  const Bytes expected(video.begin(), video.end());

  instagram_saves::Roads roads = instagram_saves::app_roads(t.app);
  int sent = 0;
  auto real_store = roads.store;
  roads.store = [&sent, real_store](std::uint64_t generation, std::string owner, Json command) {
    ++sent;
    return real_store(generation, std::move(owner), std::move(command));
  };
  roads.video = [&expected](std::string) -> asio::awaitable<std::optional<instagram::MediaResponse>> {
    co_return instagram::MediaResponse{200, "video/mp4", std::nullopt, expected};
  };

  std::vector<double> saves, bare;
  for (int run = 0; run < runs; ++run) {
    const std::string source = "story:" + std::to_string(900 + run);
    Json entry{{"id", source}, {"kind", "story"}, {"author", "ann"}, {"publishedAt", iso_in(0)},
               {"expiresAt", iso_in(3600)}, {"videoUrl", url}, {"images", Json::array()},
               {"sourceUrl", "https://www.instagram.com/stories/ann/" + std::to_string(900 + run) + "/"}};
    roads.status = [entry](std::string) -> asio::awaitable<instagram_saves::JsonResult> {
      co_return Json{{"cache", {{"ownerId", "42"}, {"updates", {entry}}}}};
    };
    sent = 0;
    auto start = Clock::now();
    auto saved = ::run(t, instagram_saves::save_instagram_item(t.app, roads, kOwner, source, "p1"));
    if (!saved) fail("the save failed: " + saved.error());
    const std::string id = (*saved)["id"];
    auto back = ::run(t, instagram_saves::instagram_saved_media(t.app, roads, kOwner, id, 0));
    if (!back) fail("the read-back failed: " + back.error());
    saves.push_back(ms_since(start));
    if (*back != expected) fail("the video read back differs");
    if (sent != kRequests) fail("the save and read-back took " + std::to_string(sent) + " store requests");

    start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      if (!store(Json{{"command", "instagram_saved_info"}, {"id", id}})) fail("a bare round trip failed");
    }
    bare.push_back(ms_since(start));
  }
  const double save_ms = median(saves), bare_ms = median(bare);
  std::printf("runs: %d\n", runs);
  std::printf("32 MiB Story save and read-back (%d requests): %9.1f ms\n", kRequests, save_ms);
  std::printf("%d bare store round trips without media:      %9.1f ms\n", kRequests, bare_ms);
  std::printf("ratio: %.2fx (goal: at most 2.4x)\n", save_ms / bare_ms);
  return 0;
}
