// Claude Code session-log lines with the file's parse state: the first input
// line is the stored state, every further line goes to the line handler. The
// state keeps at most 64 ids, all texts, and each counted answer adds one
// turn with non-negative counts; limit entries give readable block times.
#include "desktop/assistant/ai_usage/reader.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::ostrel_ai_usage;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  const std::string_view first = fuzz::take_line(input);
  json::Json state = json::Json::parse(first.begin(), first.end(), nullptr, false);
  if (state.is_discarded()) state = nullptr;
  std::vector<Block> blocks;
  PassContext pass;
  pass.blocks = &blocks;
  while (!input.empty()) {
    std::string_view line = fuzz::take_line(input);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    claude::handle_line(line, state, pass);
    promise(state.is_object(), "a state that is not an object");
    if (state.contains("ids") && state["ids"].is_array())
      promise(state["ids"].size() <= claude::kIdWindow, "more ids than the window holds");
  }
  for (const auto& day : pass.totals.days()) {
    promise(day.runtime == "claude_code" && day.turns > 0, "a day without its runtime or turns");
    promise(day.input_tokens >= 0 && day.cached_input_tokens >= 0 && day.output_tokens >= 0, "a negative count");
    if (day.est_cost_usd) promise(*day.est_cost_usd >= 0, "a negative cost");
  }
  for (const auto& b : blocks)
    promise(parse_rfc3339(b.until).has_value() && parse_rfc3339(b.at).has_value(), "a block time that does not read");
  return 0;
}
