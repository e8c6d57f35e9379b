#include "worker_process.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/process.h"

namespace ostrel::worker::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> WorkerRun::lines() const {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(output);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string worker_path() {
  if (const char* dir = std::getenv("OSTREL_BIN_DIR")) return std::string(dir) + "/ostrel-vivi-zavozar";
  // Test binaries live in build/tests, the programs in build/bin.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ostrel-vivi-zavozar").string();
}

namespace {

// Under ThreadSanitizer the worker runs several times slower (the largest
// store the tests write, half a gigabyte of photos, takes about 70 s), and
// its run may take as many times longer.
#if defined(__SANITIZE_THREAD__)
constexpr auto kRunLimit = 240s;
#else
constexpr auto kRunLimit = 60s;
#endif

}  // namespace

WorkerRun run_worker(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> argv{worker_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = process::Child::spawn({.argv = argv});
  EXPECT_TRUE(child.has_value());
  WorkerRun run;
  if (!child) return run;
  auto deadline = process::Clock::now() + kRunLimit;
  (void)child->write_stdin(input, deadline);  // the worker may stop reading early
  child->close_stdin();
  for (;;) {
    auto read = child->read_line(64 * 1024 * 1024, deadline);
    run.output += read.line;
    if (read.status != process::LineStatus::Line) break;
  }
  auto status = child->wait(deadline);
  run.exit_status = status ? *status : -1;
  run.error = child->stderr_text();
  return run;
}

TempStore::TempStore() {
  char tmpl[] = "/tmp/ostrel-worker-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  ::chmod(dir_.c_str(), 0700);
}

TempStore::~TempStore() { fs::remove_all(dir_); }

std::string handshake(std::string_view owner, unsigned char key_byte) {
  json::Json key = json::Json::array();
  for (int i = 0; i < 32; ++i) key.push_back(key_byte);
  return json::dump(json::Json{{"protocol", 1}, {"owner", owner}, {"key", key}}) + "\n";
}

std::string request(std::string_view id, std::string_view owner, const json::Json& action) {
  return json::dump(json::Json{{"id", id}, {"owner", owner}, {"action", action}}) + "\n";
}

std::string request(std::string_view id, const json::Json& action) { return request(id, kOwner, action); }

std::vector<std::string> replies_to(const std::vector<std::string>& request_lines) {
  TempStore store;
  std::string input = handshake();
  for (const auto& l : request_lines) input += l;
  auto run = run_worker({store.db()}, input);
  auto lines = run.lines();
  EXPECT_EQ(run.exit_status, 0) << run.output;
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

}  // namespace ostrel::worker::testing
