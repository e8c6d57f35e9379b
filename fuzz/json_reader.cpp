// The strict JSON reader: an accepted text is exactly one value with JSON
// white space around it, whose canonical form reads back to the same value
// and the same text; no byte before or after the value is taken silently.
// Reading it with a member's byte list lifted into one binary value accepts
// and refuses exactly the same texts and writes out the same canonical text.
#include <string>

#include "core/json.h"
#include "core/json_bytes.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

bool json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto value = json::parse_strict(text);
  auto lifted = json::parse_strict_lifting_bytes(text, {"action", "bytes"});
  promise(lifted.has_value() == value.has_value(), "lifting the bytes changed what is accepted");
  if (!value) return 0;
  promise(json::dump(*lifted) == json::dump(*value), "lifting the bytes changed the value");

  // Outside strings only the four white-space characters may appear below
  // U+0020, and inside them none may: so no NUL, no other control byte.
  for (char c : text) {
    promise(static_cast<unsigned char>(c) >= 0x20 || json_white_space(c), "a control byte was accepted");
  }
  std::string_view inner = text;
  while (!inner.empty() && json_white_space(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && json_white_space(inner.back())) inner.remove_suffix(1);
  promise(!inner.empty(), "white space alone was accepted");
  promise(std::string_view("{[\"-0123456789tfn").find(inner.front()) != std::string_view::npos,
          "a byte before the value was accepted");
  promise(std::string_view("}]\"0123456789el").find(inner.back()) != std::string_view::npos,
          "a byte after the value was accepted");
  promise(!json::parse_strict(std::string(text) + "x"), "a letter after the value was accepted");

  std::string canonical = json::dump(*value);
  auto again = json::parse_strict(canonical);
  promise(again.has_value(), "the canonical form is refused");
  promise(*again == *value, "the canonical form reads back to another value");
  promise(json::dump(*again) == canonical, "the canonical form is not stable");
  return 0;
}
