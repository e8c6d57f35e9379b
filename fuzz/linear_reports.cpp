// What the Linear tool server hands the program: its connection report and
// the addresses it asks to open, and the saved record read back from the
// keychain. The first byte chooses the reader (0: stored record, 1:
// connection report, else: authorization address), the rest is the input.
// A record that reads writes back to a text that reads as the same record; an
// accepted report is a writable "direct" or "codex" connection; an accepted
// address stays accepted once written out as a browser would.
#include "core/json.h"
#include "desktop/assistant/linear/authorization.h"
#include "desktop/assistant/linear/record.h"
#include "desktop/shell/web_address.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto record = linear::read_record(input);
      if (record) promise(linear::read_record(linear::write_record(*record)) == record, "a record does not read back");
      break;
    }
    case 1: {
      auto report = json::parse_strict(input);
      if (!report) break;
      auto record = linear::connection_record(*report, json::Json::object());
      if (record) {
        promise(record->access == linear::kReadWrite, "an accepted connection without write access");
        promise(record->source == linear::kDirect || record->source == linear::kCodex, "an accepted unknown source");
      }
      break;
    }
    default:
      if (linear::authorization_url(linear::kDefaultLinearHost, input)) {
        auto address = web_address::parse(input);
        promise(address && linear::authorization_url(linear::kDefaultLinearHost, address->serialise()),
                "an accepted address is refused once written out");
      }
      break;
  }
  return 0;
}
