// The readers of the records Ostrel Messages keeps in its sealed store (a
// store whose file was changed reads them from bytes we did not write). The
// first byte picks the reader. Records with one encoding write back to the
// very bytes they were read from; the others (a pre-key list may repeat an
// id, a failure reason is read leniently, an X25519 private key is clamped
// when read, the agent modes drop a repeated handle and read unknown modes
// as off) read back to the same value.
#include "desktop/peers/ostrel_messages/agent_modes.h"
#include "desktop/peers/ostrel_messages/codec.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::ostrel_messages;
using fuzz::promise;

namespace {

bool same(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

template <typename Decode, typename Encode>
void exact(ByteView input, Decode decode, Encode encode) {
  auto value = decode(input);
  if (!value) return;
  auto again = encode(*value);
  promise(same(ByteView(again.data(), again.size()), input), "a decoded record writes other bytes");
}

template <typename Decode, typename Encode>
void stable(ByteView input, Decode decode, Encode encode) {
  auto value = decode(input);
  if (!value) return;
  auto first = encode(*value);
  ByteView first_view(first.data(), first.size());
  auto reread = decode(first_view);
  promise(reread.has_value(), "a written record does not read back");
  auto second = encode(*reread);
  promise(same(ByteView(second.data(), second.size()), first_view), "a record changes when written again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView input(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0: exact(input, decode_history, encode_history); break;
    case 1: exact(input, decode_contact, encode_contact); break;
    case 2: exact(input, decode_held, encode_held); break;
    case 3: exact(input, decode_settings, encode_settings); break;
    case 4: exact(input, decode_config, encode_config); break;
    case 5: stable(input, decode_outgoing, encode_outgoing); break;
    case 6: stable(input, decode_prekeys, encode_prekeys); break;
    case 8: stable(input, decode_modes, encode_modes); break;
    default: stable(input, decode_identity, encode_identity); break;
  }
  return 0;
}
