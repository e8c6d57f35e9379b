// Figures of the overnight runs, through the real worker with a signed-in
// owner, each store request one fresh worker as the store bridge runs them:
//  - the `overnight_status` command with 20 stored runs (the worker's status,
//    the timer check and the status object), beside the worker's bare
//    `overnight_status` through the store bridge;
//  - a scheduled run that ends as `missed_window` (owner check, settings,
//    status, the skip record, the due-digest check, which finds none, and
//    the change event), beside its settings and status requests and one
//    power reading done bare. The run's four worker requests go over one
//    worker process, the bare parts start two.
//
// Usage: overnight_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "desktop/assistant/overnight/power.h"
#include "desktop/assistant/overnight/run.h"
#include "desktop/assistant/overnight/tests/overnight_fixture.h"

namespace {

using namespace ostrel::overnight;
using namespace ostrel::overnight::testing;
using ostrel::bench::median;
using ostrel::bench::ms_since;
using ostrel::json::Json;

constexpr int kStoredRuns = 20;

void fail(const std::string& what) {
  std::fprintf(stderr, "overnight_bench: %s\n", what.c_str());
  std::exit(1);
}

void print(const char* what, const std::vector<double>& measured, const char* bare_what, const std::vector<double>& bare,
           double goal) {
  const double m = median(measured), b = median(bare);
  std::printf("%-44s median %8.2f ms\n", what, m);
  std::printf("%-44s median %8.2f ms\n", bare_what, b);
  std::printf("%-44s %8.2f x (goal <= %.1f x)\n", "ratio", m / b, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds <= 0) fail("rounds must be a positive number");
  if (!std::getenv("OSTREL_BIN_DIR")) {
    const std::string here = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    ::setenv("OSTREL_BIN_DIR", here.c_str(), 1);
  }
  OvernightApp a;
  a.save({{"enabled", true}, {"hour", 3}, {"minute", 0}, {"catchUpHours", 6}});
  for (int i = 0; i < kStoredRuns; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
    a.stored_run(id, i % 2 ? "manual" : "scheduled", "2026-11-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1),
                 a.now_seconds() - (kStoredRuns - i) * 86'400, false);
  }

  std::vector<double> command, bare;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto status = a.invoke("overnight_status", {{"expectedOwner", kOwner}});
    command.push_back(ms_since(start));
    if (!status.value || (*status.value)["runs"].size() < kStoredRuns) fail("overnight_status failed: " + status.error);
    start = std::chrono::steady_clock::now();
    auto worker = a.store({{"command", "overnight_status"}});
    bare.push_back(ms_since(start));
    if (!worker) fail("the worker's overnight_status failed: " + worker.error());
  }
  print("overnight_status command, 20 runs", command, "worker overnight_status (bridge)", bare, 1.3);

  a.set_clock(utc(2026, 12, 19, 12, 0));
  std::vector<double> run, parts;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    a.t.run(execute(a.t.app, kOwner, kScheduledTrigger));
    run.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    auto settings = a.store({{"command", "overnight_settings"}, {"update", nullptr}, {"now", a.now_seconds()}});
    auto status = a.store({{"command", "overnight_status"}});
    auto power = read_power(a.wired->limits);
    parts.push_back(ms_since(start));
    if (!settings || !status) fail("a bare worker request failed");
    (void)power;
  }
  auto runs = a.runs();
  if (runs.empty() || runs[0]["reason"] != "missed_window") fail("the scheduled run did not end as missed_window");
  print("scheduled execute ending missed_window", run, "settings + status + power reading", parts, 1.5);
  return 0;
}
