// The installation against the download servers on 127.0.0.1: the real
// Node.js release with npm installing a tiny adapter, and stand-in releases
// for every way a download can fail. Nothing partial is left behind, and an
// earlier install keeps working.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/sanitizer_slowdown.h"
#include "desktop/assistant/runtime_install/installer_support.h"
#include "desktop/assistant/runtime_install/tests/install_test_support.h"
#include "runtime-connections/managed/checks.h"

namespace ostrel::runtime_install {
namespace {

namespace fs = std::filesystem;
namespace managed = runtimes::managed;
using namespace std::chrono_literals;
using test::InstallSetup;

const managed::NodeArchive kArchive = *managed::node_archive("x86_64");
const std::string kShasumsPath = "/dist/v24.22.1/SHASUMS256.txt";
const std::string kArchivePath = "/dist/v24.22.1/" + kArchive.file;

// A stand-in release whose bin/node is a shell script printing `version`.
std::string stand_in(InstallSetup& s, const std::string& version, const std::string& name = "stand-in.tar.xz") {
  fs::path out = s.folder.path() / name;
  std::string digest = testing::make_node_archive(out, "#!/bin/sh\necho " + version + "\n");
  testing::serve_node_archive(s.dist, out, digest);
  s.settings.node_sha256 = digest;
  return digest;
}

std::string link_target(const fs::path& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

TEST(InstallNode, ChecksumListFailuresStopBeforeDownloading) {
  InstallSetup s;
  auto adapter = testing::test_adapter();
  testing::FakeFileServer::Answer large{200, "x"};
  large.declared = 600'000;
  s.dist.serve(kShasumsPath, large);
  EXPECT_EQ(s.run(adapter.connection).error(), "Node.js's checksum list was unexpectedly large, so Ostrel stopped.");

  s.dist.serve_text(kShasumsPath, kArchive.sha256 + "  node-v24.22.1-linux-arm64.tar.xz\n");
  EXPECT_EQ(s.run(adapter.connection).error(),
            "Node.js's published checksums did not list this computer's download, so Ostrel stopped before downloading. "
            "Try again later.");
  s.dist.serve_text(kShasumsPath, std::string(64, 'b') + "  " + kArchive.file + "\n");
  EXPECT_EQ(s.run(adapter.connection).error(),
            "Node.js's published checksum differs from the one built into Ostrel, so Ostrel stopped before "
            "downloading. Try again later.");
  s.dist.serve(kShasumsPath, {404, "gone"});
  EXPECT_EQ(s.run(adapter.connection).error(),
            "Ostrel couldn't download Node.js. Check your internet connection and try again.");
  for (const auto& path : s.dist.requested()) EXPECT_EQ(path, kShasumsPath);
  EXPECT_EQ(s.stages(), std::vector<std::string>{"node"});
}

TEST(InstallNode, DownloadFailuresLeaveNoPartFile) {
  InstallSetup s;
  auto adapter = testing::test_adapter();
  std::string digest = stand_in(s, "v24.22.1");

  // Declared too large, or growing too large without a declared length.
  s.settings.limits.archive_bytes = 100;
  testing::FakeFileServer::Answer endless{200, std::string(5000, 'z')};
  endless.declare_length = false;
  s.dist.serve(kArchivePath, endless);
  EXPECT_EQ(s.run(adapter.connection).error(), "The Node.js download was unexpectedly large, so Ostrel stopped.");
  EXPECT_TRUE(s.entries("downloads").empty());
  endless.declare_length = true;
  s.dist.serve(kArchivePath, endless);
  EXPECT_EQ(s.run(adapter.connection).error(), "The Node.js download was unexpectedly large, so Ostrel stopped.");
  EXPECT_TRUE(s.entries("downloads").empty());
  s.settings.limits = InstallLimits{};

  s.dist.serve(kArchivePath, {200, "corrupted"});
  EXPECT_EQ(s.run(adapter.connection).error(),
            "The download did not match its published checksum, so Ostrel deleted it. Try again later.");
  EXPECT_TRUE(s.entries("downloads").empty());

  // Bytes that match their digest but are no archive.
  s.settings.node_sha256 = managed::sha256_hex("not an archive");
  s.dist.serve_text(kShasumsPath, *s.settings.node_sha256 + "  " + kArchive.file + "\n");
  s.dist.serve(kArchivePath, {200, "not an archive"});
  EXPECT_EQ(s.run(adapter.connection).error(), "Ostrel could not unpack Node.js. Try again.");
  EXPECT_TRUE(s.entries("downloads").empty());
  EXPECT_TRUE(s.entries("node").empty()) << "no staging folder remains";
  EXPECT_FALSE(fs::exists(s.root / "bin" / "node"));
  (void)digest;
}

TEST(InstallNode, UndeclaredLengthReportsUnknownTotal) {
  InstallSetup s;
  auto adapter = testing::test_adapter();
  stand_in(s, "v24.22.1");
  testing::FakeFileServer::Answer answer;
  answer.file = s.folder.path() / "stand-in.tar.xz";
  answer.declare_length = false;
  s.dist.serve(kArchivePath, answer);
  s.settings.limits.report_every = 1;
  (void)s.run(adapter.connection);  // the stand-in cannot run npm
  int downloads = 0;
  for (const auto& r : s.reports) {
    if (!r.message.starts_with("Downloading Node.js 24.22.1 (")) continue;
    ++downloads;
    EXPECT_TRUE(r.message.ends_with(" of ? MB)…")) << r.message;
    EXPECT_FALSE(r.fraction);
  }
  EXPECT_GE(downloads, 2);
  ASSERT_GE(s.reports.size(), 1u);
  EXPECT_EQ(s.reports.front().message, "Checking Node.js's published checksums…");
  EXPECT_EQ(s.reports.front().fraction, 0.0);
  EXPECT_EQ(link_target(s.root / "bin" / "node"), (fs::canonical(s.root) / "node" / kArchive.dir / "bin" / "node").string());
}

// The new release is checked before it replaces anything: one that names
// another version leaves the earlier release and the bin/node link as they were.
TEST(InstallNode, WrongVersionChangesNothing) {
  InstallSetup s;
  auto adapter = testing::test_adapter();
  stand_in(s, "v24.22.1", "good.tar.xz");
  (void)s.run(adapter.connection);
  fs::path program = s.root / "node" / kArchive.dir / "bin" / "node";
  ASSERT_TRUE(fs::exists(program));
  fs::path other = s.folder.path() / "other-node";
  std::ofstream(other) << "other";
  fs::remove(s.root / "bin" / "node");
  fs::create_symlink(other, s.root / "bin" / "node");

  stand_in(s, "v24.0.0", "bad.tar.xz");
  EXPECT_EQ(s.run(adapter.connection).error(), "Node.js did not start correctly on this computer");
  EXPECT_EQ(link_target(s.root / "bin" / "node"), other.string());
  std::ifstream in(program);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "#!/bin/sh\necho v24.22.1\n");
  EXPECT_EQ(s.entries("node"), std::vector<std::string>{kArchive.dir});
  EXPECT_TRUE(s.entries("downloads").empty());

  fs::remove(s.root / "bin" / "node");
  EXPECT_EQ(s.run(adapter.connection).error(), "Node.js did not start correctly on this computer");
  EXPECT_FALSE(fs::exists(s.root / "bin" / "node")) << "no link is created";
}

// Whether the process `pid` has ended (a zombie has).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  if (!std::getline(stat, fields)) return true;
  auto close = fields.rfind(')');
  return close != std::string::npos && fields.compare(close + 1, 3, " Z ") == 0;
}

// The program ends during an installation: a Node.js download that stalls
// and an `npm ci` that never ends (a stand-in whose node sleeps under a
// shell) stop within a second or two of the stop, the child's whole group
// ended, and nothing partial is left.
TEST(InstallStop, AStopEndsTheDownloadOrTheInstallersChildAtOnce) {
  enum class Where { Download, Npm };
  struct StopCase {
    const char* name;
    Where where;
  };
  const StopCase cases[] = {{"the Node.js download stalls", Where::Download}, {"npm ci runs", Where::Npm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSetup s;
    auto adapter = testing::test_adapter();
    // Without the stop, each would end only at these limits.
    s.settings.limits.request = std::chrono::seconds(30 * kSanitizerSlowdown);
    s.settings.limits.npm = std::chrono::seconds(30 * kSanitizerSlowdown);
    fs::path began = s.folder.path() / "npm-began";
    fs::path sleeper = s.folder.path() / "sleeper";
    fs::path out = s.folder.path() / "hanging.tar.xz";
    std::string digest = testing::make_node_archive(
        out, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo v24.22.1; exit 0; fi\n"
             "sleep 600 &\necho $! > " + sleeper.string() + "\ntouch " + began.string() + "\nwait\n");
    testing::serve_node_archive(s.dist, out, digest);
    s.settings.node_sha256 = digest;
    if (c.where == Where::Download) {
      testing::FakeFileServer::Answer stalled;
      std::ifstream archive(out, std::ios::binary);
      stalled.body.assign(std::istreambuf_iterator<char>(archive), {});
      stalled.stall_after = stalled.body.size() / 2;
      s.dist.serve(kArchivePath, stalled);
    }
    std::atomic<bool> stop{false};
    s.settings.stopped = [&stop] { return stop.load(); };
    auto started = std::async(std::launch::async, [&] { return s.run(adapter.connection); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20 * kSanitizerSlowdown);
    auto under_way = [&] {
      if (c.where == Where::Npm) return fs::exists(began);
      auto asked = s.dist.requested();
      return std::find(asked.begin(), asked.end(), kArchivePath) != asked.end();
    };
    while (!under_way() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(under_way()) << "the step never began";
    std::this_thread::sleep_for(200ms);
    auto stopped_at = std::chrono::steady_clock::now();
    stop.store(true);
    ASSERT_EQ(started.wait_for(std::chrono::seconds(40 * kSanitizerSlowdown)), std::future_status::ready) << "the install went on";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(3 * kSanitizerSlowdown));
    auto result = started.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The install stopped because Ostrel is quitting");
    EXPECT_TRUE(s.entries("downloads").empty());
    EXPECT_TRUE(s.entries("connections").empty()) << "no staging folder remains";
    if (c.where == Where::Npm) {
      pid_t pid = 0;
      std::ifstream(sleeper) >> pid;
      ASSERT_GT(pid, 0);
      auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5 * kSanitizerSlowdown);
      while (!ended(pid) && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(ended(pid)) << "what npm started is still running";
    } else {
      EXPECT_FALSE(fs::exists(s.root / "bin" / "node"));
    }
  }
}

TEST(InstallRoot, RefusesARootThatIsNotPrivate) {
  InstallSetup s;
  fs::create_directories(s.folder.path() / "elsewhere");
  fs::create_directories(s.root.parent_path());
  fs::create_directory_symlink(s.folder.path() / "elsewhere", s.root);
  EXPECT_EQ(s.run(testing::test_adapter().connection).error(),
            "Ostrel's assistant folder is not a private folder. Remove it and try again.");
  EXPECT_TRUE(s.dist.requested().empty());
}

TEST(InstallRoot, AnotherMachineIsRefusedBeforeAnythingIsMade) {
  InstallSetup s;
  s.settings.arch = "arm64";
  EXPECT_EQ(s.run(testing::test_adapter().connection).error(), "Ostrel can install assistants only on an x86-64 computer");
  EXPECT_TRUE(s.dist.requested().empty());
  EXPECT_FALSE(fs::exists(s.root));
}

// The real Node.js 24 release and its npm install the tiny adapter from
// the registry stand-in; then a second run, a tampered package and an
// adapter reporting the wrong version against that install.
TEST(InstallRealNode, NodeThenConnectionThenFailuresKeepTheEarlierInstall) {
  InstallSetup s;
  testing::serve_node_release(s.dist);
  s.settings.node_sha256 = testing::node_release_sha256();
  ASSERT_EQ(s.settings.node_sha256->size(), 64u) << "run scripts/setup to assemble the release";
  auto adapter = testing::test_adapter();
  testing::serve_adapter(s.registry, adapter);

  auto first = s.run(adapter.connection);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(s.stages(), (std::vector<std::string>{"node", "connection", "check"}));
  EXPECT_EQ(s.reports[s.reports.size() - 2].message, "Installing the Echo connection 1.2.3… This can take a minute.");
  EXPECT_EQ(s.reports.back().message, "Checking the Echo connection…");
  managed::Layout layout(fs::canonical(s.root));
  EXPECT_TRUE(managed::managed_node(layout.root(), "x86_64"));
  EXPECT_TRUE(managed::stamp_matches(layout, adapter.connection));
  auto output = run_quiet(layout.adapter(adapter.connection), {"--version"}, std::chrono::seconds(30), layout);
  EXPECT_EQ(output.value_or(""), "echo-acp 1.2.3\n");
  EXPECT_EQ(s.entries("connections"), std::vector<std::string>{"codex"});
  EXPECT_TRUE(s.entries("downloads").empty());
  EXPECT_FALSE(fs::exists(s.root / "npm-cache"));
  EXPECT_EQ(s.registry.requested(), std::vector<std::string>{adapter.tarball_path});

  auto downloads = s.dist.requested().size();
  ASSERT_TRUE(s.run(adapter.connection));
  EXPECT_EQ(s.stages(), (std::vector<std::string>{"connection", "check"}));
  EXPECT_EQ(s.dist.requested().size(), downloads) << "Node.js is not downloaded again";

  const std::string log = (layout.root() / "install-codex.log").string();
  testing::serve_adapter(s.registry, adapter, true);
  EXPECT_EQ(s.run(adapter.connection).error(),
            "A downloaded package did not match its expected checksum, so Ostrel stopped. Try again later. It "
            "stopped while installing the Echo connection (npm ci): \u201cnpm error code EINTEGRITY\u201d. The "
            "full output is in " + log + ".");
  EXPECT_EQ(s.entries("connections"), std::vector<std::string>{"codex"});
  EXPECT_FALSE(fs::exists(s.root / "npm-cache"));
  EXPECT_TRUE(managed::stamp_matches(layout, adapter.connection));
  EXPECT_TRUE(managed::executable(layout.adapter(adapter.connection)));

  s.registry.serve(adapter.tarball_path, {404, "gone"});
  auto refused = s.run(adapter.connection);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "The assistant connection could not be installed. Try again. It stopped while installing the Echo connection "
      "(npm ci): \u201cnpm error code E404\u201d."))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" The full output is in " + log + ".")) << refused.error();
  std::ifstream kept(log);
  std::string first_line;
  std::getline(kept, first_line);
  EXPECT_EQ(first_line, "npm error code E404");
  EXPECT_TRUE(managed::stamp_matches(layout, adapter.connection));

  auto liar = testing::test_adapter("1.2.3", "9.9.9");
  testing::serve_adapter(s.registry, liar);
  EXPECT_EQ(s.run(liar.connection).error(), "The Echo connection reported an unexpected version");
  EXPECT_EQ(s.entries("connections"), std::vector<std::string>{"codex"});
  EXPECT_EQ(run_quiet(layout.adapter(adapter.connection), {"--version"}, std::chrono::seconds(30), layout).value_or(""),
            "echo-acp 1.2.3\n");
  EXPECT_TRUE(managed::managed_node(layout.root(), "x86_64"));
}

}  // namespace
}  // namespace ostrel::runtime_install
