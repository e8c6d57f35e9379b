// The session cipher's readers of outside input: session messages (the
// payload of every envelope) and stored session records. A parsed message
// splits the input exactly into header and ciphertext; a record that is read
// writes a form that reads back to the same form.
#include <algorithm>

#include "fuzz/promise.h"
#include "msg/signal/session.h"

using namespace ostrel;
using namespace ostrel::msg;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView input(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto parsed = parse_message(input);
    if (!parsed) return 0;
    promise(parsed->header_bytes.size() + parsed->ciphertext.size() == input.size(), "a message loses bytes");
    promise(parsed->ciphertext.size() >= kMinCiphertext, "a short ciphertext is accepted");
    promise(parsed->pre_key.has_value() == (input[1] == 2), "the message type is misread");
    return 0;
  }
  auto record = OstrelSessionRecord::deserialize(input);
  if (!record) return 0;
  auto once = record->serialize();
  auto again = OstrelSessionRecord::deserialize(once.view());
  promise(again.has_value(), "a written record is refused");
  auto twice = again->serialize();
  promise(std::equal(once.view().begin(), once.view().end(), twice.view().begin(), twice.view().end()),
          "a record reads back differently");
  return 0;
}
