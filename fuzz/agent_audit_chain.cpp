// The agent's activity log as it lies on disk: arbitrary bytes read back as
// a chain. Reading never faults; a chain that verifies has one record per
// line and ends on the last line's hash.
#include <unistd.h>

#include <filesystem>

#include "fuzz/promise.h"
#include "msg/agent_intents/audit.h"

using namespace ostrel;
using namespace ostrel::msg::agent_intents;
using fuzz::promise;

namespace {

const std::filesystem::path& log_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("agent-audit-fuzz-" + std::to_string(::getpid()) + ".log");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(log_path().c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  auto chain = FileAudit::read_chain(log_path());
  if (!chain) return 0;
  std::size_t lines = 0;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  if (size > 0 && data[size - 1] != '\n') ++lines;
  promise(chain->records.size() == lines, "a verified chain skipped a line");
  promise(chain->head.size() == 64, "a head that is not a hash");
  return 0;
}
