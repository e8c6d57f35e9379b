// A data folder and a resource folder of their own, with either the real
// worker or the scripted fake one among the resources.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace ostrel::local_store::testing {

namespace fs = std::filesystem;

inline fs::path bin_dir() { return ::ostrel::testing::bin_dir(); }

inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

inline bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// An application whose worker is the fake one, behaving as `mode` says.
struct FakeWorkerApp {
  ostrel::testing::TempFolder data{"store"}, resources{"store"};
  fs::path worker_dir = resources.path() / "resources" / "vivi-zavozar";
  ostrel_account::testing::AccountApp t{std::nullopt, data.path(), resources.path()};

  explicit FakeWorkerApp(const std::string& mode = "echo") {
    fs::create_directories(worker_dir);
    fs::copy_file(bin_dir() / "ostrel-fake-worker", worker_dir / "ostrel-vivi-zavozar");
    set_mode(mode);
  }
  void set_mode(const std::string& mode) { std::ofstream(worker_dir / "fake-worker-mode") << mode; }
  fs::path worker() const { return worker_dir / "ostrel-vivi-zavozar"; }
  // The lines the fake worker logged ("start <pid>", "end <pid>").
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(worker_dir / "fake-worker-log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<pid_t> started() const {
    std::vector<pid_t> pids;
    for (const auto& line : log()) {
      if (line.starts_with("start ")) pids.push_back(std::stoi(line.substr(6)));
    }
    return pids;
  }
  std::string input() const {
    std::ifstream in(worker_dir / "fake-worker-input");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  StoreResult request(const std::string& owner, json::Json action, std::uint64_t generation = 0) {
    return t.run(local_store::request(t.app, generation, owner, std::move(action)));
  }
};

// An application whose worker is the real one, from the build's resources.
struct RealWorkerApp {
  ostrel::testing::TempFolder data{"store"};
  ostrel_account::testing::AccountApp t{std::nullopt, data.path(), bin_dir()};

  StoreResult request(const std::string& owner, json::Json action, std::uint64_t generation = 0) {
    return t.run(local_store::request(t.app, generation, owner, std::move(action)));
  }
};

inline json::Json read_action() { return json::Json{{"command", "read"}, {"collection", "people"}, {"record", "p-1"}}; }

// Feeds `lines` to the command harness on a data folder of its own (the
// home folder too) against the account service at `issuer`, and gives back
// the lines it answered; the harness must end cleanly.
inline std::vector<json::Json> run_harness(const fs::path& data, const std::string& issuer,
                                           const std::vector<json::Json>& lines) {
  std::vector<std::string> argv = {(bin_dir() / "ostrel-desktop-harness").string(), "--data-dir", data.string(),
                                   "--account-service", issuer, "--keyring", "memory"};
  auto child = process::Child::spawn({.argv = argv, .environment = {"HOME=" + data.string()}});
  EXPECT_TRUE(child);
  if (!child) return {};
  std::string input;
  for (const auto& line : lines) input += json::dump(line) + "\n";
  auto deadline = process::Clock::now() + std::chrono::seconds(60);
  EXPECT_TRUE(child->write_stdin(input, deadline));
  child->close_stdin();
  std::vector<json::Json> out;
  for (;;) {
    auto line = child->read_line(1 << 22, deadline);
    if (line.status != process::LineStatus::Line) break;
    out.push_back(*json::parse_strict(line.line));
  }
  EXPECT_EQ(child->wait(deadline).value_or(-1), 0) << child->stderr_text();
  return out;
}

}  // namespace ostrel::local_store::testing
