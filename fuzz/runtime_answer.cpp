// The answer of a one-shot run read out of the provider CLI's output. The
// first byte chooses the runtime (odd: "codex", JSON lines; even: "claude",
// one JSON value), the rest is the output. An answer is never blank and
// never a rate-limit text; Claude's answer is the "result" of the value the
// strict reader reads; every failure is one of the run's own texts.
#include <algorithm>
#include <iterator>

#include "core/json.h"
#include "fuzz/promise.h"
#include "runtime-connections/chat.h"
#include "runtime-connections/loopback_http.h"

using namespace ostrel;
using namespace ostrel::runtimes;
using fuzz::promise;

namespace {

constexpr std::string_view kFailures[] = {
    chat::kInvalidResponseText, chat::kRuntimeErrorText, chat::kToolsUnsupportedText,
    chat::kNoAnswerText,        chat::kRateLimitedText,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view runtime = data[0] % 2 ? "codex" : "claude";
  std::string_view output = fuzz::text_of(data + 1, size - 1);
  auto answer = chat::parse_response(runtime, output);
  if (!answer) {
    promise(std::find(std::begin(kFailures), std::end(kFailures), answer.error()) != std::end(kFailures),
            "a failure that is not one of the run's texts");
    return 0;
  }
  promise(!local::trim_white_space(*answer).empty(), "a blank answer was given");
  promise(!chat::rate_limit_failure(*answer), "a rate-limit text was given as the answer");
  if (runtime == "claude") {
    auto value = json::parse_strict(output);
    promise(value.has_value() && value->is_object(), "an answer came from output that is not a JSON object");
    promise(value->value("result", std::string()) == *answer, "the answer is not the output's result");
  }
  return 0;
}
