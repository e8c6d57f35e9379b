// One relationship sync run of 20,000 followers (40 pages of 500) from a
// cache the worker script filled to the fake social service, pauses at 0,
// beside the bare floor measured in the same run on the same cache: the 40
// `relationship_export` runs of the worker script that read those pages.
// Prints both, the ratio, and the goal of 1.5.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "core/process.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram_relationships_sync/tests/relationship_app.h"
#include "desktop/sources/instagram_relationships_sync/triggers.h"

namespace {

using namespace ostrel;
using instagram_relationships_sync::testing::ids;
using instagram_relationships_sync::testing::kOwner;
using instagram_relationships_sync::testing::RelationshipApp;

constexpr std::size_t kFollowers = 20'000;
constexpr std::size_t kPage = 500;

// The worker script's export of one page, as the sync runs it.
bool export_page(const std::filesystem::path& python, const std::filesystem::path& script,
                 const std::filesystem::path& root, std::size_t offset) {
  auto child = process::Child::spawn({.argv = {python.string(), script.string(), "--root", root.string(), "--action",
                                               "relationship_export", "--handle", "followers", "--cursor",
                                               "1:" + std::to_string(offset)},
                                      .environment = {"PATH=/usr/bin:/bin"},
                                      .discard_stderr = true});
  if (!child) return false;
  const auto deadline = process::Clock::now() + std::chrono::seconds(120);
  child->close_stdin();
  auto out = child->read_to_end(64 * 1024 * 1024, deadline);
  auto status = child->wait(deadline);
  return out.status == process::OutputStatus::Complete && status && *status == 0;
}

// The programs beside this one's folder (build/bench → build/bin), unless the
// caller named another folder.
void find_programs() {
  const char* named = std::getenv("OSTREL_BIN_DIR");
  if (named != nullptr && *named != '\0') return;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  ::setenv("OSTREL_BIN_DIR", (self.parent_path().parent_path() / "bin").c_str(), 1);
}

}  // namespace

int main() {
  find_programs();
  RelationshipApp a;
  a.fill("followers", {ids(0, kFollowers)});
  const auto base = instagram::base(a.t.app).value();
  const auto script = instagram::write_script(base).value();
  const auto python = base / instagram::kVenvPython;

  const auto bare_start = std::chrono::steady_clock::now();
  for (std::size_t offset = 0; offset < kFollowers; offset += kPage) {
    if (!export_page(python, script, a.root, offset)) {
      std::fprintf(stderr, "the export at %zu failed\n", offset);
      return 1;
    }
  }
  const double bare = bench::ms_since(bare_start);

  a.service.set_recording(false);
  const auto sync_start = std::chrono::steady_clock::now();
  a.t.run(instagram_relationships_sync::sync(a.t.app, kOwner, a.generation()));
  const double synced = bench::ms_since(sync_start);
  if (a.social.people_held("followers") != kFollowers) {
    std::fprintf(stderr, "the service holds %zu followers, not %zu\n", a.social.people_held("followers"), kFollowers);
    return 1;
  }
  std::printf("relationship sync, %zu followers in %zu pages: %.0f ms\n", kFollowers, kFollowers / kPage, synced);
  std::printf("bare relationship_export runs of those pages: %.0f ms\n", bare);
  std::printf("ratio: %.2f (goal 1.5)\n", synced / bare);
  return 0;
}
