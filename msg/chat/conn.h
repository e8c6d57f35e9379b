// `RelayConn`: one open, challenged WebSocket connection to the home relay.
// It exists only after the relay's `Challenge` arrived: there is no
// half-open state. `request` sends a frame with the next request id (never
// 0) and waits for the response with that id; everything no request claims
// (pushed envelopes, the pre-key status, late replies, id 0) goes to the
// push queue. A reader and a writer task run on the caller's strand; when
// the socket ends, waiting requests fail with Connection("closed") and the
// push queue reports its end behind what it still holds. Dropping the
// connection closes the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "msg/chat/error.h"
#include "msg/proto/frames.h"

namespace ostrel::msg {

namespace asio = boost::asio;

inline constexpr std::size_t kWriterQueue = 64;
inline constexpr std::size_t kPushQueue = 1'024;

// Which certificates a wss relay may present: the system's trust store, or
// (tests) one CA file.
struct RelayTrust {
  std::optional<std::string> ca_file;
};

class RelayConn {
 public:
  struct Shared;

  // Opens `url` (ws:// or wss://), waits for the challenge; both steps are
  // bounded by `timeout`, which also bounds every later reply.
  static asio::awaitable<Chat<std::unique_ptr<RelayConn>>> connect(std::string url, std::chrono::milliseconds timeout,
                                                                    RelayTrust trust = {});
  ~RelayConn();
  RelayConn(const RelayConn&) = delete;
  RelayConn& operator=(const RelayConn&) = delete;

  asio::awaitable<Chat<Response>> request(Request request);
  // A frame without a request id (`Ack`); no reply is awaited.
  asio::awaitable<Chat<void>> send_raw(const Request& request);
  // The next unclaimed response; none once the reader has stopped. The
  // responses the reader queued before it stopped come first.
  asio::awaitable<std::optional<Response>> next_push();
  // The same, waiting at most `wait`: `Waited` when none came in time,
  // `Ended` once the reader has stopped. A response that arrives as the wait
  // ends is kept for the next call, never lost.
  enum class PushEnd { Waited, Ended };
  asio::awaitable<std::expected<Response, PushEnd>> next_push(std::chrono::milliseconds wait);
  // The next unclaimed response if one is queued now.
  std::optional<Response> try_push();

  const std::string& challenge_domain() const { return domain_; }
  const Key32& challenge_nonce() const { return nonce_; }
  std::uint32_t next_request_id() const { return next_id_; }
  // Tests: where the next request id starts.
  void set_next_request_id(std::uint32_t id) { next_id_ = id == 0 ? 1 : id; }

 private:
  RelayConn(std::shared_ptr<Shared> shared, std::string domain, const Key32& nonce, std::chrono::milliseconds timeout);

  std::shared_ptr<Shared> shared_;
  std::string domain_;
  Key32 nonce_{};
  std::chrono::milliseconds reply_timeout_;
  std::uint32_t next_id_ = 1;
};

}  // namespace ostrel::msg
