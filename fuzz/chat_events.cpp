// The streamed chat's event reader beside the strict document reader: it
// takes exactly the texts `json::parse_strict` takes, and from a taken text
// it reads the error, the usage, the text and the tool calls that the
// document holds.
#include <string>

#include "core/json.h"
#include "fuzz/promise.h"
#include "runtime-connections/chat_events.h"
#include "runtime-connections/turn_usage.h"

using namespace ostrel;
using namespace ostrel::runtimes;
using fuzz::promise;
using json::Json;

namespace {

struct Expected {
  bool error = false;
  std::optional<usage::TurnUsage> usage;
  std::string content;
  bool tool_calls = false;
};

// What the chat reads from an event's document.
Expected from_document(const Json& e) {
  Expected out;
  if (!e.is_object()) return out;
  if (auto error = e.find("error"); error != e.end() && !error->is_null()) out.error = true;
  if (auto u = e.find("usage"); u != e.end()) out.usage = usage::TurnUsage::from_openai(*u);
  auto choices = e.find("choices");
  if (choices == e.end() || !choices->is_array()) return out;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) continue;
    auto message = choice.find("delta");
    if (message == choice.end() || !message->is_object()) message = choice.find("message");
    if (message == choice.end() || !message->is_object()) continue;
    if (auto calls = message->find("tool_calls"); calls != message->end() && calls->is_array() && !calls->empty()) {
      out.tool_calls = true;
    }
    if (auto content = message->find("content"); content != message->end() && content->is_string()) {
      out.content += content->get_ref<const std::string&>();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  local::ChatEvents events;
  auto read = events.read(text);
  auto document = json::parse_strict(text);
  promise(read.has_value() == document.has_value(), "the event reader and the document reader disagree on a text");
  if (!read || !document) return 0;
  const Expected expected = from_document(*document);
  promise(read->error == expected.error, "the error differs");
  std::optional<usage::TurnUsage> usage;
  if (read->usage) {
    auto object = json::parse_strict(*read->usage);
    promise(object.has_value() && object->is_object(), "the usage text is not an object");
    usage = usage::TurnUsage::from_openai(*object);
  }
  promise(usage == expected.usage, "the usage differs");
  promise(read->content == expected.content, "the text differs");
  promise(read->tool_calls == expected.tool_calls, "the tool calls differ");
  // The reader keeps its buffers from one event to the next.
  auto again = events.read(text);
  promise(again && again->content == expected.content && again->error == expected.error, "a second read differs");
  return 0;
}
