// The check cycle against the feed on 127.0.0.1 with archives signed by
// Debian's minisign: a newer release is downloaded, saved with its digest
// and announced to `main`; a tampered archive is refused and nothing is
// saved; a newer release replaces the older archive; nothing is downloaded
// while an installation runs; and the task empties the updates folder
// before its first check.
#include <string>

#include <gtest/gtest.h>

#include "desktop/updates/tests/update_program.h"

namespace ostrel::app_update {
namespace {

using test::Program;
namespace fs = std::filesystem;
using json::Json;

TEST(UpdateCycle, ANewerReleaseIsDownloadedSavedAndAnnounced) {
  Program p;
  auto release = p.offer("0.2.0", "  Faster sync.\n");
  ASSERT_TRUE(p.check());

  fs::path saved = p.updates() / "Ostrel_0.2.0.app.tar.gz";
  EXPECT_EQ(test::read_text(saved), std::string(release.archive.begin(), release.archive.end()));
  auto slot = p.slot();
  ASSERT_TRUE(slot.saved);
  EXPECT_EQ(slot.saved->path, saved);
  EXPECT_EQ(slot.saved->digest, sha256(release.archive));
  EXPECT_EQ(p.update_events(), std::vector<Json>{Json::parse(
                                   R"({"version":"0.2.0","currentVersion":"0.1.1","notes":"Faster sync.",)"
                                   R"("downloaded":true,"error":null})")});

  auto feed = p.feed.requests_for(testing::kFeedPath);
  auto archive = p.feed.requests_for(release.path);
  ASSERT_EQ(feed.size(), 1u);
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_EQ(archive.front().accept, "application/octet-stream");
  EXPECT_EQ(archive.front().user_agent, "Ostrel-Updater/0.1.1");

  // Later cycles that find the same release change nothing and say nothing.
  ASSERT_TRUE(p.check());
  EXPECT_EQ(p.update_events().size(), 1u);
  EXPECT_EQ(p.feed.requests_for(release.path).size(), 1u);
}

TEST(UpdateCycle, ATamperedArchiveIsRefusedAndNothingIsSaved) {
  struct Case {
    const char* name;
    std::function<void(Program&, const test::Release&)> spoil;
  };
  const Case cases[] = {
      {"one changed byte", [](Program& p, const test::Release& r) {
         Bytes changed = r.archive;
         changed[changed.size() / 2] ^= 0x01;
         p.feed.serve(r.path, changed);
       }},
      {"signed by another key", [](Program& p, const test::Release& r) {
         auto other = *testing::ReleaseSigner::create(p.root / "other-keys");
         Json document = {
             {"version", r.version}, {"url", p.feed.address() + r.path}, {"signature", *other.sign(r.archive)}};
         p.feed.serve(testing::kFeedPath, json::dump(document), 200, "application/json");
       }},
      {"the archive is missing", [](Program& p, const test::Release& r) { p.feed.serve(r.path, "gone", 404); }},
  };
  for (const auto& c : cases) {
    Program p;
    auto release = p.offer("0.2.0");
    c.spoil(p, release);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.check()) << c.name;
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errors.starts_with("Ostrel update download failed: ")) << c.name << ": " << errors;
    EXPECT_FALSE(fs::exists(p.updates() / "Ostrel_0.2.0.app.tar.gz")) << c.name;
    auto slot = p.slot();
    EXPECT_FALSE(slot.saved) << c.name;
    ASSERT_TRUE(slot.update) << c.name << ": the pending update stays for an install on demand";
    Json failed = {{"version", "0.2.0"}, {"currentVersion", "0.1.1"}, {"notes", nullptr},
                   {"downloaded", false}, {"error", kDownloadFailedText}};
    EXPECT_EQ(p.update_events(), std::vector<Json>{failed}) << c.name;

    // The next cycle takes the same version up again.
    p.offer("0.2.0");
    ASSERT_TRUE(p.check()) << c.name;
    EXPECT_TRUE(p.slot().saved) << c.name;
    EXPECT_EQ(p.update_events().size(), 2u) << c.name;
  }
}

TEST(UpdateCycle, ANewerReleaseReplacesTheOlderArchive) {
  for (bool newer_fails : {false, true}) {
    Program p;
    p.offer("0.2.0");
    ASSERT_TRUE(p.check());
    ASSERT_TRUE(fs::exists(p.updates() / "Ostrel_0.2.0.app.tar.gz"));
    auto newer = p.offer("0.3.0");
    if (newer_fails) p.feed.serve(newer.path, "broken", 500);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.check());
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(p.updates() / "Ostrel_0.2.0.app.tar.gz")) << newer_fails;
    EXPECT_EQ(fs::exists(p.updates() / "Ostrel_0.3.0.app.tar.gz"), !newer_fails);
    auto events = p.update_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back()["version"], "0.3.0");
    EXPECT_EQ(events.back()["downloaded"], !newer_fails);
    EXPECT_EQ(p.slot().update->version, "0.3.0");
  }
}

TEST(UpdateCycle, NothingHappensWhenTheFeedIsNotNewerOrWhileInstalling) {
  Program p;
  p.offer("0.1.1");
  ASSERT_TRUE(p.check());
  ASSERT_TRUE(p.check());
  EXPECT_TRUE(p.update_events().empty());
  EXPECT_FALSE(p.slot().update);

  auto release = p.offer("0.2.0");
  p.app.state<UpdateState>().with([](Slot& s) { s.installing = true; });
  ASSERT_TRUE(p.check());
  EXPECT_TRUE(p.update_events().empty());
  EXPECT_TRUE(p.feed.requests_for(release.path).empty()) << "no download starts during an installation";
  EXPECT_FALSE(fs::exists(p.updates()));
}

TEST(UpdateCycle, AFailedCheckIsAnErrorAndChangesNothing) {
  Program p;
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the feed answers 500", [&] { p.feed.serve(testing::kFeedPath, "{}", 500); }},
      {"the feed is not JSON", [&] { p.feed.serve(testing::kFeedPath, "<html>", 200); }},
      {"no updater key", [&] {
         p.offer("0.2.0");
         p.core->options.updater_public_key.reset();
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_FALSE(p.check()) << c.name;
    EXPECT_TRUE(p.update_events().empty()) << c.name;
    EXPECT_FALSE(p.slot().update) << c.name;
  }
}

TEST(UpdateCycle, TheTaskEmptiesTheUpdatesFolderThenChecksAfterItsFirstWait) {
  Program p;
  test::write_text(p.updates() / "Ostrel_0.0.9.app.tar.gz", "from an earlier run");
  p.offer("0.2.0");
  p.app.runtime().spawn(check_periodically(p.app, std::chrono::milliseconds(300), std::chrono::hours(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(fs::exists(p.updates())) << "emptied at start, before the first check";
  EXPECT_TRUE(p.feed.requests().empty()) << "the first check waits";
  for (int i = 0; i < 200 && p.update_events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(p.update_events().size(), 1u);
  EXPECT_TRUE(fs::exists(p.updates() / "Ostrel_0.2.0.app.tar.gz"));
}

}  // namespace
}  // namespace ostrel::app_update
