// The agent body of a peer-messaging content: a signed intent (certificate,
// intent, signature) or a revocation, decoded with every field rule. A body
// that decodes writes back to the very bytes it was read from, its intent
// passes validation, and the signature checks run on it without fault.
#include "fuzz/promise.h"
#include "msg/agent_intents/message.h"

using namespace ostrel;
using namespace ostrel::msg;
using namespace ostrel::msg::agent_intents;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  auto body = AgentBody::from_bytes(input);
  if (!body) return 0;
  Bytes again = body->to_bytes();
  promise(again.size() == input.size() && std::equal(again.begin(), again.end(), input.begin()),
          "a decoded body writes other bytes");
  if (auto signed_intent = std::get_if<SignedIntent>(&body->value)) {
    promise(!signed_intent->intent.validate(), "a decoded intent fails validation");
    (void)signed_intent->signature_ok();
    (void)signed_intent->cert.verify(signed_intent->cert.handle, signed_intent->cert.account_key, 0, 0);
    (void)signed_intent->cert.allows_contact(signed_intent->intent.to);
  } else {
    const auto& revocation = std::get<AgentRevocation>(body->value);
    (void)revocation.verify(revocation.handle, revocation.account_key);
  }
  return 0;
}
