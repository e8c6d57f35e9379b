// Built only in the AddressSanitizer tree: a stand-in worker that meets
// undefined behaviour as it starts (a signed overflow), started by the store
// bridge as it starts the real one (no environment, its standard error
// discarded), once for a single exchange and once for a worker line. The
// probe's script (worker_ubsan_probe.sh) passes only when each start left
// its report where the sweep counts reports.
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/local_store/store_bridge.h"

namespace {

constexpr std::string_view kProbeDatabase = "ubsan-probe.db";

int be_the_worker(int argc) {
  volatile int most = INT_MAX;
  const int over = most + argc;
  std::printf("%d\n", over);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).ends_with(kProbeDatabase)) return be_the_worker(argc);
  namespace local_store = ostrel::local_store;
  const std::filesystem::path worker = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path database = std::filesystem::temp_directory_path() / kProbeDatabase;
  const ostrel::json::Json action = {{"command", "close"}};
  ostrel::SecretBytes key(32);
  auto single = local_store::exchange(worker, database, "owner-1", key, action, std::chrono::seconds(20));
  local_store::WorkerLine line(worker, database, "owner-1");
  auto lined = line.exchange(&key, action, std::chrono::seconds(20));
  // Neither worker answers: both end at their undefined behaviour.
  return single || lined ? 1 : 0;
}
