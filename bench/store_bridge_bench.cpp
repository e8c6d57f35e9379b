// One store command through the desktop's bridge (lock, key, worker start,
// handshake, reply and checks), beside a bare round trip of the worker doing
// the same work on the same store (start, the same handshake and request
// lines, the input closed, the output read to its end), so that the bridge's
// own share can be read off.
//
// Usage: store_bridge_bench [resource folder] [rounds]
// (default: the folder holding ostrel-vivi-zavozar's resources beside this
// program or in ../bin). Prints its figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/bench_run.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/process.h"
#include "testing/program_states.h"
#include "desktop/local_store/store_bridge.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ostrel::json::Json;
using ostrel::process::Child;
using ostrel::process::Clock;

constexpr char kOwner[] = "bench-owner";

struct Figures {
  double median_ms;
  double p95_ms;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "store_bridge_bench: %s\n", what.c_str());
  std::exit(1);
}

// The worker alone, given the lines the bridge gives it.
double worker_only(const fs::path& worker, const fs::path& store, const std::string& input) {
  auto start = Clock::now();
  auto child = Child::spawn({.argv = {worker.string(), store.string()}, .environment = {}, .discard_stderr = true});
  if (!child) return -1;
  auto deadline = Clock::now() + seconds(15);
  if (!child->write_stdin(input, deadline)) return -1;
  child->close_stdin();
  auto output = child->read_to_end(1 << 20, deadline);
  if (output.status != ostrel::process::OutputStatus::Complete) return -1;
  auto status = child->wait(deadline);
  if (!status || *status != 0) return -1;
  return duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto [resources, rounds] = ostrel::bench::run_args(argc, argv, 200, fail);

  char pattern[] = "/tmp/ostrel-bridge-bench-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  ostrel::testing::FakeShell shell;
  auto secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  ostrel::app::AppOptions options;
  options.data_dir = data;
  options.resource_dir = resources;
  options.secrets = secrets;
  auto core = std::make_shared<ostrel::app::AppCore>(shell, options);
  core->context.identifier = "app.ostrel.bench";
  ostrel::testing::register_program_states(core->states);
  ostrel::app::AppHandle app(core);

  Json read = {{"command", "read"}, {"collection", "people"}, {"record", "p-1"}};
  auto through_bridge = [&]() -> double {
    auto start = Clock::now();
    auto result = boost::asio::co_spawn(core->runtime.executor(), ostrel::local_store::request(app, 0, kOwner, read),
                                        boost::asio::use_future)
                      .get();
    if (!result) fail("the bridge failed: " + result.error());
    return duration<double, std::milli>(Clock::now() - start).count();
  };
  through_bridge();  // creates the store and its key

  std::string hash = ostrel::crypto::sha256_hex(kOwner);
  auto key = secrets->get("app.ostrel.bench.local-replica-key", hash);
  if (!key) fail("no store key was made");
  Json key_list = Json::array();
  for (unsigned char b : *key) key_list.push_back(b);
  std::string input = ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", key_list}}) + "\n" +
                      ostrel::json::dump(Json{{"action", read}, {"id", "0f8e3b52-7c1d-4e2a-9b6f-3d5a1c7e9f20"},
                                              {"owner", kOwner}}) +
                      "\n";
  fs::path worker = resources / ostrel::local_store::kWorkerRelativePath;
  fs::path store = data / "encrypted-life" / hash / "life.db";

  std::vector<double> bridge_ms, worker_ms;
  for (int i = 0; i < rounds; ++i) {
    bridge_ms.push_back(through_bridge());
    double w = worker_only(worker, store, input);
    if (w < 0) fail("the worker round " + std::to_string(i) + " failed");
    worker_ms.push_back(w);
  }
  core->shut_down();
  fs::remove_all(data);

  auto b = figures(bridge_ms);
  auto w = figures(worker_ms);
  std::printf("rounds: %d\n", rounds);
  std::printf("store command through the bridge:  median %.2f ms  p95 %.2f ms\n", b.median_ms, b.p95_ms);
  std::printf("the same lines to the worker alone: median %.2f ms  p95 %.2f ms\n", w.median_ms, w.p95_ms);
  std::printf("bridge's own share (median):       %.2f ms\n", b.median_ms - w.median_ms);
  return 0;
}
