// The loopback HTTP server behind every tool bridge of an agent-runtime
// session (data tools, browser review, Linear). One listener on 127.0.0.1
// with a port the system chooses serves HTTP/1.1 and cleartext HTTP/2 (by
// prior knowledge) on the same port; which one a connection speaks is
// decided by its first bytes, the HTTP/2 connection preface.
//
// Every request first passes the gate: method POST, the path of the target
// (the query is ignored) exactly the server's path, and an `authorization`
// header of tab and visible ASCII characters equal to "Bearer " followed by
// the server's token, byte for byte. A request that fails it gets the
// server's refusal answer and its handler never sees it. The handler then
// decides everything else and reads the body when it is ready to, through
// `Body`, within the server's byte limit and deadline.
//
// Every answer is JSON: the status, exactly the headers
// `Content-Type: application/json` and `Cache-Control: no-store` (beside
// the framing the protocol needs), and the value as compact JSON text.
//
// Dropping the server closes the listener and every open connection; a
// handler still running finishes on its own, and its answer goes nowhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/json.h"

namespace ostrel::loopback {

// The head of one request as the handler sees it.
struct Request {
  std::string method;
  std::string target;  // as sent: the path, then optionally "?" and a query
  // The raw value of the first `authorization` header; none when missing.
  std::optional<std::string> authorization;

  // The target up to the first "?".
  std::string_view path() const;
};

// One answer.
struct Response {
  unsigned status = 200;
  json::Json body;
};

// How much of a body a server reads, and for how long: `deadline` counts
// from the moment the handler asks for the body.
struct BodyLimits {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds deadline{0};
};

enum class BodyError {
  TooLarge,  // more than `max_bytes` (a stated length over it fails at once)
  TimedOut,  // not complete within `deadline`
  Broken,    // the connection or stream failed or ended early
};

// The body of one request. `read` may be called once; it gives the whole
// body or why it could not be had.
class Body {
 public:
  virtual ~Body() = default;
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read() = 0;
};

// A body already in memory, for requests a program hands a handler in
// process; it keeps the same byte limit.
class TextBody final : public Body {
 public:
  TextBody(std::string text, std::size_t max_bytes) : text_(std::move(text)), max_bytes_(max_bytes) {}
  boost::asio::awaitable<std::expected<std::string, BodyError>> read() override;

 private:
  std::string text_;
  std::size_t max_bytes_;
};

// Serves one request that passed the gate.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&, Body&)>;

struct ServerOptions {
  std::string path;   // "/ostrel", "/review", "/linear"
  std::string token;  // the bearer token
  Response refusal;   // the answer to a request that fails the gate (403)
  BodyLimits body;
  Handler handler;
};

// The gate: POST, the path exactly `path` (query ignored), and the
// `authorization` header present, only tab and visible ASCII, and equal to
// "Bearer " + `token`.
bool passes_gate(const Request& request, std::string_view path, std::string_view token);

// The one value every answer carries: {"error": text}.
Response error_response(unsigned status, std::string_view text);

class Server {
 public:
  // Binds 127.0.0.1 with a port the system chooses and starts serving on
  // `executor` (each connection on a strand of its own). Fails with the
  // reason when the listener cannot be opened.
  static std::expected<std::unique_ptr<Server>, std::string> start(boost::asio::any_io_executor executor,
                                                                    ServerOptions options);

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url() const;

  struct Core;

 private:
  Server(std::shared_ptr<Core> core, std::uint16_t port, std::string path)
      : core_(std::move(core)), port_(port), path_(std::move(path)) {}

  std::shared_ptr<Core> core_;
  std::uint16_t port_;
  std::string path_;
};

}  // namespace ostrel::loopback
