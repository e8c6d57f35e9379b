// The messaging protocol's readers of outside input: relay responses and
// requests, envelopes, contents, device lists and pre-key bundles. The first
// byte picks the reader; a value that is read writes back to the very bytes
// it was read from (every format has exactly one encoding of a value).
#include "fuzz/promise.h"
#include "msg/proto/certs.h"
#include "msg/proto/envelope.h"
#include "msg/proto/frames.h"
#include "msg/proto/prekeys.h"

using namespace ostrel;
using namespace ostrel::msg;
using fuzz::promise;

namespace {

template <typename T>
void round_trip(ByteView input) {
  auto value = from_bytes<T>(input);
  if (!value) return;
  Bytes again = to_bytes(*value);
  promise(again.size() == input.size() && std::equal(again.begin(), again.end(), input.begin()),
          "a decoded value writes other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView input(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: round_trip<Response>(input); break;
    case 1: round_trip<Request>(input); break;
    case 2: round_trip<Envelope>(input); break;
    case 3: round_trip<Content>(input); break;
    case 4: {
      round_trip<DeviceList>(input);
      if (auto list = from_bytes<DeviceList>(input)) (void)list->verify();
      break;
    }
    default: round_trip<PreKeyBundle>(input); break;
  }
  return 0;
}
