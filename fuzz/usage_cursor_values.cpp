// Cursor's stored subscription values (membership, subscription status and
// e-mail, separated by NUL bytes): the plan is 1 to 39 bytes without quotes
// at its ends, the label is masked, and the state is "unknown" or
// "unavailable".
#include "desktop/assistant/ai_usage/status_sources.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::ostrel_ai_usage;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::optional<std::string> parts[3];
  for (auto& part : parts) {
    if (input.empty()) break;
    const auto end = input.find('\0');
    const std::string_view value = input.substr(0, end);
    if (!value.empty() && value != "-") part = lossy_utf8(value);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  auto status = AiRuntimeStatus::make("cursor", "probe", "2026-04-10T12:00:00+00:00");
  cursor::apply_values(status, parts[0], parts[1], parts[2]);
  if (status.plan) {
    promise(!status.plan->empty() && status.plan->size() <= 39, "a plan out of its length");
    promise(status.plan->front() != '"' && status.plan->back() != '"', "a plan with quotes at its ends");
  }
  if (status.account_label) promise(status.account_label->find("\u2026@") != std::string::npos, "an unmasked label");
  promise(status.state == State::Unknown || status.state == State::Unavailable, "a state the values cannot give");
  return 0;
}
