// The frames of the relay connection: one binary WebSocket message holds
// one `Request` (client to relay) or one `Response` (relay to client).
// Responses that carry a request id answer a waiting request; the others
// (challenge, pushed envelopes, pre-key status) go to the push queue. Both
// directions read and write, so the test relay speaks the same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "msg/proto/certs.h"
#include "msg/proto/codec.h"
#include "msg/proto/envelope.h"
#include "msg/proto/filter.h"
#include "msg/proto/ids.h"
#include "msg/proto/prekeys.h"
#include "msg/proto/sig.h"

namespace ostrel::msg {

enum class ErrorCode : std::uint16_t {
  BadRequest = 400,
  Unauthorized = 401,
  Forbidden = 403,
  NotFound = 404,
  Conflict = 409,
  TooLarge = 413,
  RateLimited = 429,
  Internal = 500,
  Unavailable = 503,
  QueueFull = 507,
};
// "BadRequest", "Unavailable", ...
std::string_view error_code_name(ErrorCode code);

// 1 to 7 on the wire; 1 to 3 mean sent, 4 to 7 an unknown outcome.
using SendStatus = std::uint8_t;
inline constexpr SendStatus kMaxSendStatus = 7;
// The largest WebSocket message (and frame) either side of a relay
// connection takes; a larger one ends the connection.
inline constexpr std::size_t kMaxRelayMessage = 262'144;
inline bool status_sent(SendStatus status) { return status >= 1 && status <= 3; }

namespace req {
struct Register { DeviceList list; std::string token; };
struct Authenticate { DeviceAddress device; Sig64 signature{}; };
struct PublishDeviceList { DeviceList list; };
struct GetDeviceList { Handle handle; };
struct UploadPreKeys { PreKeyUpload upload; };
struct GetPreKeyBundle { DeviceAddress device; };
struct Send { Envelope envelope; };
struct Ack { std::vector<Id16> ids; };
struct ByteRecord { std::uint8_t kind = 0; Bytes bytes; };
struct Bare {};
struct SetFilter { ContactFilter filter; };
struct Dismiss { std::vector<Id16> tags; };
struct SignedText { std::string text; Sig64 signature{}; };
struct SignedEnvelopes { std::vector<Envelope> envelopes; Sig64 signature{}; };
struct HandleOnly { Handle handle; };
struct AddressAndHandle { DeviceAddress device; Handle handle; };
}  // namespace req

struct Request {
  using Body = std::variant<req::Register, req::Authenticate, req::PublishDeviceList, req::GetDeviceList,
                            req::UploadPreKeys, req::GetPreKeyBundle, req::Send, req::Ack, req::ByteRecord, req::Bare,
                            req::SetFilter, req::Dismiss, req::SignedText, req::SignedEnvelopes, req::HandleOnly,
                            req::AddressAndHandle>;
  static constexpr std::size_t kMaxAcks = 65'535;
  static constexpr std::size_t kMaxBatch = 64;
  static constexpr std::size_t kMaxToken = 256;
  static constexpr std::size_t kMaxRecord = 262'144;

  std::uint32_t request_id = 0;  // not written for `Ack`
  Body body;

  std::uint8_t tag() const;
  void put(Writer& writer) const;
  static Decoded<Request> get(Reader& reader);
};

namespace resp {
struct Challenge { std::string domain; Key32 nonce{}; std::uint64_t value = 0; };
struct Ok { std::uint32_t request_id = 0; };
struct Error { std::uint32_t request_id = 0; ErrorCode code = ErrorCode::Internal; std::uint32_t retry_after_ms = 0; std::string detail; };
struct DeviceList { std::uint32_t request_id = 0; msg::DeviceList list; };
struct PreKeyBundle { std::uint32_t request_id = 0; msg::PreKeyBundle bundle; };
struct Sent { std::uint32_t request_id = 0; Id16 id{}; SendStatus status = 1; };
struct Push { Envelope envelope; };
struct PreKeyStatus { std::uint32_t one_time_left = 0; std::uint32_t pq_one_time_left = 0; bool signed_current = true; };
struct Done { std::uint32_t request_id = 0; };
struct Results { std::uint32_t request_id = 0; std::vector<SendStatus> results; };
}  // namespace resp

struct Response {
  using Body = std::variant<resp::Challenge, resp::Ok, resp::Error, resp::DeviceList, resp::PreKeyBundle, resp::Sent,
                            resp::Push, resp::PreKeyStatus, resp::Done, resp::Results>;
  static constexpr std::size_t kMaxDomain = 253;
  static constexpr std::size_t kMaxDetail = 256;
  static constexpr std::size_t kMaxResults = 64;

  Body body;

  // The id of the request this answers; none for the relay's own frames.
  std::optional<std::uint32_t> request_id() const;
  void put(Writer& writer) const;
  static Decoded<Response> get(Reader& reader);
};

// The device's answer to the relay's challenge: its signature over the
// challenge's domain and nonce and its own address. The challenge's u64
// value is not signed.
Sig64 sign_client_auth(const SigningKey& device_key, std::string_view domain, const Key32& nonce,
                       const DeviceAddress& device);
// The relay's check of that answer.
bool verify_client_auth(ByteView signing_key, std::string_view domain, const Key32& nonce, const DeviceAddress& device,
                        ByteView signature);

}  // namespace ostrel::msg
