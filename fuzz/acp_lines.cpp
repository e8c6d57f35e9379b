// One line from an agent runtime read as one JSON-RPC message. A line is a
// message only when it ends with its line feed, holds at most the line cap
// and is exactly one strict JSON value; the message written back out is one
// line that reads as the same value. Every other line is unreadable, with
// the channel's one text.
#include "core/json.h"
#include "fuzz/promise.h"
#include "runtime-connections/acp/framing.h"

using namespace ostrel;
using namespace ostrel::runtimes::acp;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line = fuzz::text_of(data, size);
  auto message = read_message(line);
  if (!message) {
    promise(message.error() == kUnreadableText, "a failure that is not the unreadable text");
    return 0;
  }
  promise(!line.empty() && line.back() == '\n' && line.size() <= kMaxLineBytes, "a message from a bad frame");
  promise(json::parse_strict(line).has_value(), "a message the strict reader refuses");
  auto written = message_line(*message);
  promise(written.has_value(), "a message read in could not be written out");
  promise(written->find('\n') == written->size() - 1, "a written message spans more than one line");
  auto again = read_message(*written);
  promise(again.has_value() && *again == *message, "a written message does not read back the same");
  return 0;
}
