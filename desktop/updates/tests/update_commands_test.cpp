// The status and install commands on top of a real check cycle: the
// refusals before anything starts, installing from the saved archive without
// the network, downloading afresh when the saved archive is gone or changed,
// and what a failed installation leaves in the notice.
#include <string>

#include <gtest/gtest.h>

#include "desktop/updates/app_install.h"
#include "desktop/updates/tests/update_program.h"

namespace ostrel::app_update {
namespace {

using test::Program;
namespace fs = std::filesystem;
using json::Json;

// Waits for the restart that follows a successful installation; the command
// itself never answers.
bool restarted(Program& p) {
  for (int i = 0; i < 400 && p.shell.restarts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return !p.shell.restarts().empty();
}

// An updater that installs nothing: every installation fails with `reason`.
class RefusingInstall : public Updater {
 public:
  RefusingInstall(std::shared_ptr<Updater> real, std::string reason) : real_(std::move(real)), reason_(std::move(reason)) {}
  std::expected<std::optional<PendingUpdate>, std::string> check() override { return real_->check(); }
  std::expected<Bytes, std::string> download(const PendingUpdate& u) override { return real_->download(u); }
  std::expected<void, std::string> install(const PendingUpdate&, ByteView) override {
    return std::unexpected(reason_);
  }
  void restart() override { real_->restart(); }

 private:
  std::shared_ptr<Updater> real_;
  std::string reason_;
};

void refuse_installs(const std::string& reason) {
  use_updater([reason](const app::AppHandle& app) -> std::expected<std::shared_ptr<Updater>, std::string> {
    auto real = build_updater(app);
    if (!real) return std::unexpected(real.error());
    return std::make_shared<RefusingInstall>(*real, reason);
  });
}

TEST(UpdateCommands, StatusIsNullUntilAVersionIsTakenUpAndWhileUpdatingIsOff) {
  Program p;
  EXPECT_EQ(Program::value(*p.call("app_update_status", Json::object())), Json(nullptr));
  p.offer("0.2.0", "Ostrel 0.2.0");
  ASSERT_TRUE(p.check());
  EXPECT_EQ(Program::value(*p.call("app_update_status", Json::object())),
            (Json{{"version", "0.2.0"}, {"currentVersion", "0.1.1"}, {"notes", nullptr}, {"downloaded", true},
                  {"error", nullptr}}));
  ::setenv(kDisableVariable, "1", 1);
  EXPECT_EQ(Program::value(*p.call("app_update_status", Json::object())), Json(nullptr));
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.2.0"}})->error(), kUpdatesOffText);
  EXPECT_FALSE(p.slot().installing);
  ::unsetenv(kDisableVariable);
}

TEST(UpdateCommands, InstallRefusesBeforeAnythingStarts) {
  Program p;
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.2.0"}})->error(), kNotReadyText);
  p.offer("0.2.0");
  ASSERT_TRUE(p.check());
  p.offer("0.3.0");
  ASSERT_TRUE(p.check());
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.2.0"}})->error(),
            "Ostrel 0.3.0 replaced this update. Review the new version first.");
  p.app.state<UpdateState>().with([](Slot& s) { s.installing = true; });
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.3.0"}})->error(), kAlreadyInstallingText);
  EXPECT_TRUE(p.shell.restarts().empty());
  EXPECT_EQ(test::read_text(p.installed_program()), "old program");
}

TEST(UpdateCommands, InstallsTheSavedArchiveWithoutTheNetworkAndRestarts) {
  Program p;
  auto release = p.offer("0.2.0");
  ASSERT_TRUE(p.check());
  auto requests = p.feed.requests().size();

  EXPECT_FALSE(p.call("app_update_install", {{"version", "0.2.0"}}, std::chrono::milliseconds(0)));
  ASSERT_TRUE(restarted(p));
  EXPECT_EQ(p.feed.requests().size(), requests) << "no network request";
  EXPECT_EQ(test::read_text(p.installed_program()), "program 0.2.0");
  EXPECT_FALSE(fs::exists(p.updates())) << "the updates folder is deleted";
  auto restart = p.shell.restarts().front();
  EXPECT_EQ(restart.program, p.root / "opt" / "ostrel" / kProgramInApp);
  EXPECT_EQ(restart.args, std::vector<std::string>{"--from-test"});
  EXPECT_TRUE(p.slot().installing) << "the program ends while installing";
}

TEST(UpdateCommands, AMissingOrChangedSavedArchiveIsDownloadedAfresh) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"one changed byte", [](const fs::path& f) {
         auto text = test::read_text(f);
         text[text.size() / 2] ^= 0x01;
         test::write_text(f, text);
       }, "saved update changed after it was verified"},
      {"deleted", [](const fs::path& f) { fs::remove(f); },
       "saved update unreadable: No such file or directory"},
  };
  for (const auto& c : cases) {
    Program p;
    auto release = p.offer("0.2.0");
    ASSERT_TRUE(p.check());
    c.spoil(p.updates() / "Ostrel_0.2.0.app.tar.gz");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.call("app_update_install", {{"version", "0.2.0"}}, std::chrono::milliseconds(0)));
    ASSERT_TRUE(restarted(p)) << c.name;
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Ostrel update: " + c.reason + "; downloading again\n") << c.name;
    EXPECT_EQ(p.feed.requests_for(release.path).size(), 2u) << c.name;
    EXPECT_EQ(test::read_text(p.installed_program()), "program 0.2.0") << c.name << ": installed from fresh bytes";
  }
}

TEST(UpdateCommands, AFailedInstallationFromTheSavedArchiveKeepsItForARetry) {
  Program p;
  auto release = p.offer("0.2.0");
  ASSERT_TRUE(p.check());
  refuse_installs("the disk is full");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.2.0"}})->error(), kInstallFailedText);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Ostrel update install failed: the disk is full\n");
  EXPECT_EQ(Program::value(*p.call("app_update_status", Json::object())),
            (Json{{"version", "0.2.0"}, {"currentVersion", "0.1.1"}, {"notes", nullptr}, {"downloaded", true},
                  {"error", kInstallFailedText}}));
  EXPECT_FALSE(p.slot().installing);
  EXPECT_EQ(test::read_text(p.installed_program()), "old program");

  use_updater(nullptr);
  EXPECT_FALSE(p.call("app_update_install", {{"version", "0.2.0"}}, std::chrono::milliseconds(0)));
  ASSERT_TRUE(restarted(p));
  EXPECT_EQ(p.feed.requests_for(release.path).size(), 1u) << "the retry installs without downloading";
  EXPECT_EQ(test::read_text(p.installed_program()), "program 0.2.0");
}

TEST(UpdateCommands, AFailedInstallationAfterAChangedArchiveForgetsIt) {
  Program p;
  auto release = p.offer("0.2.0");
  ASSERT_TRUE(p.check());
  test::write_text(p.updates() / "Ostrel_0.2.0.app.tar.gz", "changed");
  refuse_installs("no room");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.2.0"}})->error(), kInstallFailedText);
  ::testing::internal::GetCapturedStderr();
  auto slot = p.slot();
  EXPECT_FALSE(slot.saved);
  EXPECT_FALSE(slot.notice->downloaded);
  EXPECT_FALSE(slot.installing);

  // The next check cycle downloads the version again.
  use_updater(nullptr);
  ASSERT_TRUE(p.check());
  EXPECT_TRUE(p.slot().saved);
  EXPECT_EQ(p.feed.requests_for(release.path).size(), 3u);
}

TEST(UpdateCommands, ADownloadThatFailsInsideTheInstallClearsInstalling) {
  Program p;
  auto release = p.offer("0.2.0");
  p.feed.serve(release.path, "tampered");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(p.check());
  EXPECT_EQ(p.call("app_update_install", {{"version", "0.2.0"}})->error(), kInstallFailedText);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Ostrel update install failed: "), std::string::npos) << errors;
  EXPECT_FALSE(p.slot().installing);
  EXPECT_EQ(p.slot().notice->error, std::optional<std::string>(kInstallFailedText));
  EXPECT_EQ(test::read_text(p.installed_program()), "old program");

  // Once the feed serves the signed archive, installing downloads and installs it.
  p.feed.serve(release.path, release.archive);
  EXPECT_FALSE(p.call("app_update_install", {{"version", "0.2.0"}}, std::chrono::milliseconds(0)));
  ASSERT_TRUE(restarted(p));
  EXPECT_EQ(test::read_text(p.installed_program()), "program 0.2.0");
  EXPECT_FALSE(fs::exists(p.updates()));
}

}  // namespace
}  // namespace ostrel::app_update
