// Claude Code's ".claude.json": any text gives no status or a Claude Code
// status with at most two windows whose reset times are UTC texts, and the
// status's stored form reads back the same.
#include "desktop/assistant/ai_usage/status_sources.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::ostrel_ai_usage;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto modified = parse_rfc3339("2026-04-10T12:00:00.5Z");
  auto status = claude::account_status_of(fuzz::text_of(data, size), modified);
  if (!status) return 0;
  promise(status->runtime == "claude_code" && status->source == "claude_code_log", "another runtime or source");
  promise(status->windows.size() <= 2, "more than two windows");
  for (const auto& w : status->windows)
    if (w.resets_at) promise(w.resets_at->ends_with("+00:00") && parse_rfc3339(*w.resets_at), "a reset time not in UTC");
  promise(parse_rfc3339(status->observed_at).has_value(), "an observation time that does not read");
  auto back = status_from_text(status_text(*status));
  promise(back.has_value() && status_text(*back) == status_text(*status), "a status that does not read back");
  return 0;
}
