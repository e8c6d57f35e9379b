// The relay connection's messages as both ends read them: the input is a
// run of WebSocket messages, each a 3-byte big-endian length and its bytes
// (cut short at the end of the input). A message over the connection's
// limit is refused whole; any other is read as exactly one frame, a
// `Response` as the client reads what the relay sends and a `Request` as
// the relay reads what a client sends. A frame that is read writes back to
// the very bytes it was read from.
#include <algorithm>

#include "fuzz/promise.h"
#include "msg/proto/frames.h"

using namespace ostrel;
using namespace ostrel::msg;
using fuzz::promise;

namespace {

template <typename T>
void read_frame(ByteView message) {
  if (message.size() > kMaxRelayMessage) return;  // the socket refuses it
  auto frame = from_bytes<T>(message);
  if (!frame) return;
  Bytes again = to_bytes(*frame);
  promise(again.size() == message.size() && std::equal(again.begin(), again.end(), message.begin()),
          "a frame read writes other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  while (input.size() >= 3) {
    std::size_t length = (std::size_t{input[0]} << 16) | (std::size_t{input[1]} << 8) | input[2];
    input = input.subspan(3);
    ByteView message = input.subspan(0, std::min(length, input.size()));
    input = input.subspan(message.size());
    read_frame<Response>(message);
    read_frame<Request>(message);
  }
  return 0;
}
