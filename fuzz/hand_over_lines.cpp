// The hand-over line a second start sends: any line is read without an
// error thrown; a request read from it, written again, is one line that
// reads back as the same request.
#include <string>

#include "desktop/startup/hand_over_lines.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = app::decode_hand_over(fuzz::text_of(data, size));
  if (!request) return 0;
  std::string line = app::encode_hand_over(*request);
  promise(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
          "a request is not written as one line");
  auto again = app::decode_hand_over(std::string_view(line).substr(0, line.size() - 1));
  promise(again && *again == *request, "a request written again reads as another");
  return 0;
}
