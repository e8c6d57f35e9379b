// Codex session-log lines with the file's parse state: the first input line
// is the stored state, every further line goes to the line handler. Whatever
// the lines, the state stays an object, a "prev" the handler wrote holds
// three integers, every count added is a whole non-negative number, and
// every block and status time reads back as RFC 3339.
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
  const json::Json given_prev = state.is_object() && state.contains("prev") ? state["prev"] : json::Json();
  std::vector<Block> blocks;
  PassContext pass;
  pass.blocks = &blocks;
  while (!input.empty()) {
    std::string_view line = fuzz::take_line(input);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    codex::handle_line(line, state, pass);
    promise(state.is_object(), "a state that is not an object");
  }
  if (state.contains("prev") && state["prev"] != given_prev) {
    promise(state["prev"].is_array() && state["prev"].size() == 3, "prev without three totals");
    for (const auto& v : state["prev"]) promise(v.is_number_integer(), "a total that is not an integer");
  }
  for (const auto& day : pass.totals.days()) {
    promise(day.runtime == "codex" && day.turns > 0, "a day without its runtime or turns");
    promise(day.input_tokens >= 0 && day.cached_input_tokens >= 0 && day.output_tokens >= 0, "a negative count");
  }
  for (const auto& b : blocks) {
    promise(b.runtime == "codex", "a block of another runtime");
    promise(parse_rfc3339(b.until).has_value() && parse_rfc3339(b.at).has_value(), "a block time that does not read");
  }
  for (const auto& m : pass.models) promise(m != "unknown", "\"unknown\" among the models seen");
  if (pass.status) {
    auto back = status_from_text(status_text(*pass.status));
    promise(back.has_value() && status_text(*back) == status_text(*pass.status), "a status that does not read back");
  }
  return 0;
}
