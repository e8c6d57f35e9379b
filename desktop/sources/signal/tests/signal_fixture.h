// A Signal state wired to the scripted signal-cli in a private folder of the
// test's own, with helpers to script its runs and read what it logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <signal.h>

#include "core/base64.h"
#include "core/json.h"
#include "desktop/sources/signal/signal_runner.h"
#include "testing/bin_dir.h"
#include "testing/run_task.h"
#include "testing/temp_folder.h"

namespace ostrel::signal::testing {

namespace fs = std::filesystem;

struct SignalFixture {
  ostrel::testing::TempFolder folder{"signal"};
  SignalState state;
  // Changed by a test while an operation on another thread reads it.
  std::atomic<std::uint64_t> account{7};
  Scope scope{state, [this] { return account.load(); }};
  fs::path program = folder.path() / "bin" / "signal-cli";
  fs::path data = folder.path() / "data";

  SignalFixture() {
    fs::create_directories(program.parent_path());
    fs::copy_file(::ostrel::testing::bin_dir() / "ostrel-fake-signal-cli", program);
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    state.settings.places = {program};
    state.access = true;
  }

  Pair pair() const { return capture(scope, account); }

  // The scripted behaviour of each subcommand.
  void script(const json::Json& scenario) const {
    std::ofstream(data / "fake-signal-cli.json") << scenario.dump();
  }

  // One record per run: argv, env, stdin, pid, grandchild.
  std::vector<json::Json> runs() const {
    std::vector<json::Json> records;
    std::ifstream in(data / "fake-signal-cli.log");
    for (std::string line; std::getline(in, line);) records.push_back(json::Json::parse(line));
    return records;
  }

  process::SpawnOptions run_of(std::vector<std::string> arguments) const {
    auto options = command(state.settings, data).value();
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    return options;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return ostrel::testing::run(std::move(task));
  }

  // Starts a task on a thread of its own, for tests that act while it runs.
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    auto io = std::make_shared<boost::asio::io_context>();
    auto future = boost::asio::co_spawn(*io, std::move(task), boost::asio::use_future);
    std::thread([io] { io->run(); }).detach();
    return future;
  }
};

// Whether a process runs (a zombie runs nothing).
inline bool process_running(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// Gives the process up to a second to go.
inline bool process_gone(long pid) {
  for (int i = 0; i < 100 && process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !process_running(pid);
}

// Renders the image and reads it back the way a phone would.
inline std::string scan(const std::string& data_uri) {
  ostrel::testing::TempFolder folder("signal-qr");
  constexpr std::string_view kPrefix = "data:image/svg+xml;base64,";
  EXPECT_TRUE(data_uri.starts_with(kPrefix));
  auto svg = base64::decode(std::string_view(data_uri).substr(kPrefix.size()));
  EXPECT_TRUE(svg.has_value());
  std::ofstream(folder.path() / "qr.svg") << *svg;
  std::string render = "rsvg-convert -o " + (folder.path() / "qr.png").string() + " " + (folder.path() / "qr.svg").string();
  EXPECT_EQ(std::system(render.c_str()), 0);
  std::string read = "zbarimg -q --raw " + (folder.path() / "qr.png").string();
  std::string text;
  if (FILE* out = ::popen(read.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    ::pclose(out);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace ostrel::signal::testing
