// The artifact blocks of an assistant answer and the texts made from them:
// at most four blocks, each a piece of the answer that a "```" closes and
// that holds none itself; every title a clean line (1 to 120 characters,
// no mark-up, no control character, single spaces between words, none at
// either end); every explicit id a run of 1 to 80 id characters that the
// block's first five lines hold; and every title key the kind's prefix.
#include <string>

#include "assistant/artifacts/artifact_blocks.h"
#include "assistant/artifacts/artifact_text.h"
#include "fuzz/promise.h"
#include "text/text_rules.h"

using namespace ostrel;
using namespace ostrel::worker;
using fuzz::promise;

namespace {

void check_clean(std::string_view line, bool may_be_empty) {
  auto chars = text::code_points(line);
  promise(chars.has_value(), "a clean text is not UTF-8");
  promise(may_be_empty || !chars->empty(), "a clean text is empty");
  promise(chars->size() <= artifacts::kMaxTitleChars, "a clean text is longer than 120 characters");
  char32_t previous = U' ';
  for (char32_t c : *chars) {
    promise(c != U'<', "a clean text holds a tag opening");
    promise(c >= 0x20 && !(c >= 0x7F && c <= 0x9F), "a clean text holds a control character");
    promise(c == U' ' || !text::unicode_space(c), "a clean text holds white space other than a space");
    promise(!(c == U' ' && previous == U' '), "a clean text has a space at its start or two in a row");
    previous = c;
  }
  promise(chars->empty() || previous != U' ', "a clean text ends with a space");
}

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view answer = fuzz::text_of(data, size);
  auto blocks = artifacts::artifact_blocks(answer);
  promise(blocks.size() <= artifacts::kMaxBlocksPerAnswer, "more than four blocks");
  const char* end = answer.data() + answer.size();
  for (const auto& block : blocks) {
    promise(block.kind == "react" || block.kind == "html", "a block of another kind");
    promise(block.body.data() >= answer.data() && block.body.data() + block.body.size() + 3 <= end,
            "a body that is not a piece of the answer before a closing fence");
    promise(std::string_view(block.body.data() + block.body.size(), 3) == "```", "a body not closed by a fence");
    promise(block.body.find("```") == std::string_view::npos, "a body that holds a fence");

    std::string title = artifacts::artifact_title(block.kind, block.body);
    check_clean(title, false);
    std::string prefix = "title:" + std::string(block.kind) + ":";
    promise(artifacts::title_key(block.kind, title).starts_with(prefix), "a title key without its kind");

    if (auto id = artifacts::explicit_id(block.body)) {
      promise(!id->empty() && id->size() <= artifacts::kMaxExplicitIdChars, "an explicit id of a bad length");
      for (char c : *id) promise(id_char(c), "an explicit id with another character");
      promise(block.body.find(*id) != std::string_view::npos, "an explicit id the block does not hold");
    }
  }
  check_clean(artifacts::collapse(answer), true);
  for (std::string_view name : {"title", "h1", "h2"}) {
    if (auto text = artifacts::element_text(answer, name)) check_clean(*text, false);
  }
  return 0;
}
