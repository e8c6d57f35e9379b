// The web address reader and the form encoding: an address that is read
// serialises to a text that reads back to the same serialisation, and form
// text once decoded and encoded stays the same through another round. The
// home relay address rule keeps a part of what was typed, at most 512 bytes,
// that itself reads as a ws or wss address and passes the rule again.
#include "desktop/peers/ostrel_messages/relay_url.h"
#include "desktop/shell/web_address.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (auto address = web_address::parse(text)) {
    std::string serialised = address->serialise();
    auto again = web_address::parse(serialised);
    promise(again.has_value(), "the serialised address is refused");
    promise(again->serialise() == serialised, "the serialised address reads back differently");
    promise(again->scheme == address->scheme && again->host == address->host &&
                again->effective_port() == address->effective_port(),
            "the serialised address reaches another place");
  }
  if (auto relay = ostrel_messages::check_relay_url(text)) {
    promise(relay->size() <= 512 && text.find(*relay) != std::string_view::npos, "the relay address is not as typed");
    auto address = web_address::parse(*relay);
    promise(address && (address->scheme == "ws" || address->scheme == "wss"), "the relay address is not a ws address");
    promise(ostrel_messages::check_relay_url(*relay) == relay, "the relay address is not accepted again");
  }
  std::string encoded = web_address::form_encode(web_address::form_decode(text));
  promise(web_address::form_encode(web_address::form_decode(encoded)) == encoded, "form encoding is not stable");
  return 0;
}
