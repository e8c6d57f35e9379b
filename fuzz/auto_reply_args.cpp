// The argument readers of the worker's auto-reply command, over one JSON
// value of a request line. A line is one space-separated run of
// non-space characters, never longer than its limit; a minute keeps the
// shape YYYY-MM-DDTHH:MM; a reply text accepted is not blank; a bucket is
// one of the four.
#include <string>

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/record_forms.h"
#include "core/json.h"
#include "fuzz/promise.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "text/text_rules.h"

using namespace ostrel;
using fuzz::promise;
using json::Json;

namespace {

constexpr std::size_t kLimit = 120;

void check_line(const Json& value) {
  auto read = worker::auto_reply::line(value, kLimit);
  if (!read || !*read) return;
  const std::string& text = **read;
  auto chars = worker::text::char_count(text);
  promise(chars && *chars >= 1 && *chars <= kLimit, "a line outside its length");
  promise(text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string::npos,
          "a line with loose spaces");
}

void check_value(const Json& value) {
  check_line(value);
  if (auto minute = worker::auto_reply::minute_arg(value); minute && *minute) {
    promise((*minute)->size() == 16 && (**minute)[10] == 'T', "a minute out of shape");
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (worker::auto_reply::valid_text(text)) promise(!worker::text::blank(text), "a blank reply accepted");
    auto bucket = worker::auto_reply::voice_bucket(text);
    promise(bucket == "family" || bucket == "work" || bucket == "new" || bucket == "friends", "an unknown bucket");
    worker::reply_outbox::conversation_peer(text);
    worker::reply_outbox::person_id_form(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  check_value(*parsed);
  if (parsed->is_object() || parsed->is_array()) {
    for (const auto& member : *parsed) check_value(member);
  }
  return 0;
}
