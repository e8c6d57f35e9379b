// The text of a Messages attributedBody value, and the cleaning of any text
// the archive readers hand over: what comes out is valid UTF-8 of at most
// 8,000 characters, without U+FFFC or control characters other than tab and
// line feed, trimmed, not empty, and cleaning it again changes nothing.
#include "desktop/sources/messages/attributed_body.h"
#include "desktop/sources/messages/unicode_text.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::message_archive_read;
using fuzz::promise;

namespace {

void check_clean(const std::optional<std::string>& text) {
  if (!text) return;
  auto chars = local_messages::decode_utf8(*text);
  promise(chars.has_value(), "the text is not valid UTF-8");
  promise(!chars->empty() && chars->size() <= kMaxArchiveTextChars, "the text is empty or too long");
  for (char32_t c : *chars) {
    promise(c != local_messages::kObjectReplacementCharacter, "U+FFFC was kept");
    promise(!local_messages::is_control(c) || c == U'\t' || c == U'\n', "a control character was kept");
  }
  auto again = clean_text(*text);
  promise(again && *again == *text, "cleaning the text again changes it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_clean(decode_attributed_body(ByteView(data, size)));
  check_clean(clean_text(fuzz::text_of(data, size)));
  return 0;
}
