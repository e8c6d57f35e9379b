// A local model's triage answer and any text the overnight run redacts. A
// parsed verdict is one of the three words, its summary one redacted line of
// at most 240 characters (never empty for "keep"), and its deadline a real
// day. A redacted line holds no control character, no run of white space,
// no space at either end, and at most `limit` characters.
#include <string>

#include <unicode/utf8.h>

#include "desktop/assistant/overnight_pipeline/model.h"
#include "desktop/assistant/overnight_pipeline/redact.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

std::size_t checked_chars(const std::string& text) {
  std::size_t chars = 0;
  int32_t i = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  UChar32 previous = ' ';
  while (i < size) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, size, c);
    promise(c >= 0, "the line is not UTF-8");
    promise(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)), "a control character was kept");
    promise(!(c == ' ' && previous == ' '), "white space was not collapsed");
    previous = c;
    ++chars;
  }
  promise(text.empty() || (text.front() != ' ' && text.back() != ' '), "a space at an end");
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  if (auto triage = overnight::model::parse_triage(input)) {
    promise(triage->verdict == "keep" || triage->verdict == "junk" || triage->verdict == "sensitive",
            "an unknown verdict");
    promise(checked_chars(triage->summary) <= 240, "the summary is too long");
    promise(triage->verdict != "keep" || !triage->summary.empty(), "keep without a summary");
    promise(!triage->deadline || overnight::model::valid_day(*triage->deadline), "a deadline that is no day");
    promise(input.find('{') != std::string_view::npos, "an answer without an object");
  }
  const std::size_t limit = size == 0 ? 0 : data[0] % 64;
  const std::string line = overnight::redact::line(input, limit);
  const std::size_t chars = checked_chars(line);
  promise(chars <= std::max<std::size_t>(limit, 1), "the line is longer than its limit");
  const std::string prompt = overnight::model::thread_prompt("iMessage", input, {std::string(input)}, "2025-03-01");
  const std::string block = prompt.substr(std::string(overnight::model::kTriageInstructions).size());
  promise(block.find("</data>") == block.size() - 7, "the data block closes before its end");
  return 0;
}
