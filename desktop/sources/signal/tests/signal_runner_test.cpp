#include "desktop/sources/signal/signal_runner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/signal/tests/signal_fixture.h"

namespace ostrel::signal {
namespace {

using json::Json;
using testing::SignalFixture;
namespace fs = std::filesystem;

std::expected<SecretBytes, std::string> list_accounts(SignalFixture& f, std::chrono::milliseconds budget = std::chrono::seconds(15)) {
  return f.run(bounded_output(f.run_of({"--output", "json", "listAccounts"}), f.scope, f.pair(), budget));
}

TEST(SignalBinary, TakesOnlyASafeRegularFileAtTheConfiguredPlaces) {
  SignalFixture f;
  fs::path dir = f.folder.path() / "places";
  fs::create_directories(dir / "folder");
  fs::copy_file(f.program, dir / "group-writable");
  fs::permissions(dir / "group-writable", fs::perms::group_write, fs::perm_options::add);
  fs::copy_file(f.program, dir / "other-writable");
  fs::permissions(dir / "other-writable", fs::perms::others_write, fs::perm_options::add);
  fs::create_symlink(f.program, dir / "link");
  fs::create_symlink(dir / "folder", dir / "link-to-folder");
  struct Case {
    std::vector<fs::path> places;
    std::optional<fs::path> found;
  } cases[] = {
      {{dir / "missing"}, std::nullopt},
      {{dir / "folder"}, std::nullopt},
      {{dir / "group-writable"}, std::nullopt},
      {{dir / "other-writable"}, std::nullopt},
      {{dir / "link-to-folder"}, std::nullopt},
      {{dir / "link"}, dir / "link"},
      {{dir / "missing", f.program}, f.program},
      {{f.program, dir / "link"}, f.program},
  };
  for (const auto& c : cases) {
    SignalSettings settings;
    settings.places = c.places;
    EXPECT_EQ(binary(settings), c.found) << c.places.front();
  }
  EXPECT_EQ(SignalSettings().places, (std::vector<fs::path>{"/usr/local/bin/signal-cli", "/usr/bin/signal-cli"}));
}

TEST(SignalCommand, ClearsTheEnvironmentAndPassesExactlyTheArguments) {
  SignalFixture f;
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/owner", 1);
  ::unsetenv("TMPDIR");
  ::setenv("OSTREL_SECRET_SHOULD_NOT_PASS", "x", 1);
  ASSERT_TRUE(list_accounts(f).has_value());
  ::setenv("TMPDIR", "/tmp/owner", 1);
  ::unsetenv("HOME");
  ASSERT_TRUE(list_accounts(f).has_value());
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("TMPDIR");
  ::unsetenv("OSTREL_SECRET_SHOULD_NOT_PASS");

  auto runs = f.runs();
  ASSERT_EQ(runs.size(), 2u);
  Json argv = {"--scrub-log", "--data-dir", f.data.string(), "--output", "json", "listAccounts"};
  EXPECT_EQ(runs[0]["argv"], argv);
  EXPECT_EQ(runs[1]["argv"], argv);
  EXPECT_EQ(runs[0]["env"], Json({"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=en_US.UTF-8",
                                  "HOME=/home/owner"}));
  EXPECT_EQ(runs[1]["env"],
            Json({"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=en_US.UTF-8", "TMPDIR=/tmp/owner"}));
  EXPECT_EQ(runs[0]["stdin"], "");

  f.state.settings.places = {f.folder.path() / "nowhere"};
  EXPECT_EQ(command(f.state.settings, f.data).error(), kInstallText);
}

TEST(SignalRoot, MakesOnePrivateDirectoryPerOwnerAndRepairsNothing) {
  ostrel::testing::TempFolder app("signal-root");
  auto first = root(app.path(), "owner-1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, app.path() / "signal-linked-device" / crypto::sha256_hex("owner-1"));
  struct stat info {};
  ASSERT_EQ(::lstat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(root(app.path(), "owner-1").value(), *first);
  EXPECT_NE(root(app.path(), "owner-2").value(), *first);

  ::chmod(first->c_str(), 0755);
  EXPECT_EQ(root(app.path(), "owner-1").error(), "Signal storage permissions need attention");
  ASSERT_EQ(::lstat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  fs::path elsewhere = app.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  fs::path linked = app.path() / "signal-linked-device" / crypto::sha256_hex("owner-3");
  fs::create_directory_symlink(elsewhere, linked);
  EXPECT_EQ(root(app.path(), "owner-3").error(), "Signal storage permissions need attention");
  EXPECT_EQ(root(std::nullopt, "owner-1").error(), "App storage unavailable");
}

TEST(SignalBoundedRun, GivesOutputUpToTheLimitAndRefusesOneByteMore) {
  SignalFixture f;
  f.script({{"listAccounts", {{"fill", kOutputLimit}}}});
  auto whole = list_accounts(f);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->size(), kOutputLimit);

  f.script({{"listAccounts", {{"fill", kOutputLimit + 1}, {"hang", true}}}});
  EXPECT_EQ(list_accounts(f).error(), kTooLargeText);
  EXPECT_TRUE(testing::process_gone(f.runs().back()["pid"].get<long>()));
}

TEST(SignalBoundedRun, FailsOnExitStatusTimeAndStaleOperations) {
  SignalFixture f;
  f.script({{"listAccounts", {{"stdout", "[]"}, {"exit", 1}}}});
  EXPECT_EQ(list_accounts(f).error(), kFailedText);

  f.script({{"listAccounts", {{"stdout", "[]"}, {"hang", true}}}});
  EXPECT_EQ(list_accounts(f, std::chrono::milliseconds(300)).error(), kTimedOutText);
  EXPECT_TRUE(testing::process_gone(f.runs().back()["pid"].get<long>()));

  // A pair that is stale already starts nothing.
  Pair stale = f.pair();
  cancel_operations(f.state);
  auto result = f.run(bounded_output(f.run_of({"receive"}), f.scope, stale, std::chrono::seconds(1)));
  EXPECT_EQ(result.error(), kCancelledText);
  EXPECT_EQ(f.runs().size(), 2u);
}

TEST(SignalBoundedRun, EndsWithinAboutAPollWhenRevokedAndLeavesNoProcess) {
  struct Case {
    const char* what;
    std::function<void(SignalFixture&)> revoke;
  } cases[] = {
      {"cancel", [](SignalFixture& f) { cancel_operations(f.state); }},
      {"access off", [](SignalFixture& f) { set_access(f.state, std::nullopt, "interact"); }},
      {"account change", [](SignalFixture& f) { f.account += 1; }},
      {"exit", [](SignalFixture& f) { f.state.stopping = true; }},
  };
  for (const auto& c : cases) {
    SignalFixture f;
    f.script({{"receive", {{"stdout", "{}\n"}, {"hang", true}}}});
    auto running = f.start(bounded_output(f.run_of({"--output", "json", "receive"}), f.scope, f.pair(),
                                          std::chrono::seconds(30)));
    while (f.runs().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto revoked_at = std::chrono::steady_clock::now();
    c.revoke(f);
    auto result = running.get();
    auto took = std::chrono::steady_clock::now() - revoked_at;
    EXPECT_EQ(result.error(), kRevokedText) << c.what;
    EXPECT_LT(took, std::chrono::milliseconds(250)) << c.what;
    EXPECT_FALSE(testing::process_running(f.runs().back()["pid"].get<long>())) << c.what;
  }
}

TEST(SignalAccess, ChecksTheModeAndTheSwitch) {
  SignalState state;
  EXPECT_EQ(check_access(state, "read_only"), "Signal access is Off. Enable Read only and try again.");
  set_access(state, std::nullopt, "read_only");
  EXPECT_EQ(check_access(state, "read_only"), std::nullopt);
  EXPECT_EQ(check_access(state, "interact"), "Enable Read only for Signal first");
  state.stopping = true;
  EXPECT_FALSE(access_on(state));
}

TEST(SignalAccess, TurningOffRemovesMarkersOnlyInsideRealDirectoriesAndCancelsALink) {
  ostrel::testing::TempFolder app("signal-access");
  fs::path devices = app.path() / kDevicesFolder;
  fs::create_directories(devices / "owner");
  std::ofstream(devices / "owner" / kMarkerName) << "+15550001111";
  fs::create_directories(app.path() / "outside");
  std::ofstream(app.path() / "outside" / kMarkerName) << "+15550001111";
  fs::create_directory_symlink(app.path() / "outside", devices / "linked");

  SignalState state;
  state.access = true;
  state.link.value = Link{"id", "owner", "linking", "data:qr", std::nullopt, 1};
  set_access(state, app.path(), "off");
  EXPECT_FALSE(state.access.load());
  EXPECT_FALSE(fs::exists(devices / "owner" / kMarkerName));
  EXPECT_TRUE(fs::exists(app.path() / "outside" / kMarkerName));
  EXPECT_EQ(state.generation.load(), 1u);
  EXPECT_EQ(state.link.value->status, "cancelled");
  EXPECT_FALSE(state.link.value->qr.has_value());

  // A finished link stays as it is; the generation still moves.
  state.link.value->status = "linked";
  cancel_operations(state);
  EXPECT_EQ(state.link.value->status, "linked");
  EXPECT_EQ(state.generation.load(), 2u);
}

TEST(SignalStoreLock, GivesNothingWhileTheLockStaysHeld) {
  SignalState state;
  state.settings.timings.store_lock = std::chrono::milliseconds(200);
  ASSERT_TRUE(state.operations->try_lock());
  EXPECT_FALSE(ostrel::testing::run(store_lock(state)).has_value());
  app::AsyncLock::Guard held(state.operations.get());
  held.release();
  auto guard = ostrel::testing::run(store_lock(state));
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(state.operations->try_lock());
}

}  // namespace
}  // namespace ostrel::signal
