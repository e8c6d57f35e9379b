// The helper line reader: a line it accepts is one JSON object with a short
// lower-case type, and its serialisation reads back to the same event.
#include "desktop/sources/helper_supervisor/helper_lines.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto event = helper_supervisor::read_event(text);
  if (!event) return 0;
  promise(event->is_object() && (*event)["type"].is_string(), "an accepted line has no type");
  auto again = helper_supervisor::read_event(json::dump(*event));
  promise(again.has_value() && *again == *event, "an accepted event reads back differently");
  return 0;
}
