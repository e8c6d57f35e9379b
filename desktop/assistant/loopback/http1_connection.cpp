// HTTP/1.1 on a loopback connection, one request after another. The head is
// read first; the body only when the handler asks for it, so a refusal never
// waits for a body. A connection whose body was not read whole is closed
// after the answer, once the client has had a moment to stop sending.
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "desktop/assistant/loopback/connection.h"

namespace ostrel::loopback {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Parser = http::request_parser<http::string_body>;

// How long a closing connection keeps reading what the client still sends,
// so the answer is not lost to a reset.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kLingerChunk = 16384;

// Cancels the reads of `connection` when it fires; `fired` tells the reader
// why its read ended. Both outlive the reader's frame in the timer's handler.
struct Deadline {
  Deadline(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds after)
      : timer(connection->socket.get_executor()), fired(std::make_shared<bool>(false)) {
    timer.expires_after(after);
    timer.async_wait([connection, fired = fired](boost::system::error_code ec) {
      if (ec) return;
      *fired = true;
      boost::system::error_code ignored;
      connection->socket.cancel(ignored);
    });
  }
  ~Deadline() { timer.cancel(); }

  asio::steady_timer timer;
  std::shared_ptr<bool> fired;
};

class Http1Body final : public Body {
 public:
  Http1Body(std::shared_ptr<Connection> connection, beast::flat_buffer& buffer, Parser& parser, BodyLimits limits)
      : connection_(std::move(connection)), buffer_(buffer), parser_(parser), limits_(limits) {}

  asio::awaitable<std::expected<std::string, BodyError>> read() override {
    if (asked_) co_return std::unexpected(BodyError::Broken);
    asked_ = true;
    auto stated = parser_.content_length();
    if (stated && *stated > limits_.max_bytes) co_return std::unexpected(failed(BodyError::TooLarge));
    // A stated length was checked above; a chunked body counts down as it comes.
    parser_.body_limit(limits_.max_bytes);
    Deadline deadline(connection_, limits_.deadline);
    boost::system::error_code ec;
    co_await http::async_read(connection_->socket, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
    if (*deadline.fired) co_return std::unexpected(failed(BodyError::TimedOut));
    if (ec == http::error::body_limit) co_return std::unexpected(failed(BodyError::TooLarge));
    if (ec) co_return std::unexpected(failed(BodyError::Broken));
    co_return std::move(parser_.get().body());
  }

  bool failed() const { return failed_; }

 private:
  BodyError failed(BodyError error) {
    failed_ = true;
    return error;
  }

  std::shared_ptr<Connection> connection_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  BodyLimits limits_;
  bool asked_ = false;
  bool failed_ = false;
};

Request head_of(const Parser& parser) {
  const auto& message = parser.get();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto found = message.find(http::field::authorization);
  if (found != message.end()) request.authorization = std::string(found->value());
  return request;
}

http::response<http::string_body> message_of(const Response& response, unsigned version, bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), version};
  message.set(http::field::content_type, "application/json");
  message.set(http::field::cache_control, "no-store");
  message.body() = json::dump(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
}

// Stops sending, reads and drops what still arrives for a moment, closes.
asio::awaitable<void> linger_and_close(std::shared_ptr<Connection> connection) {
  boost::system::error_code ec;
  connection->socket.shutdown(tcp::socket::shutdown_send, ec);
  {
    Deadline deadline(connection, kLinger);
    std::vector<char> scratch(kLingerChunk);
    while (!ec) {
      co_await connection->socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  connection->socket.close(ec);
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection, std::shared_ptr<Server::Core> core,
                                  beast::flat_buffer buffer) {
  for (;;) {
    Parser parser;
    // The body's limit is the server's, applied when the body is read.
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    co_await http::async_read_header(connection->socket, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    Request request = head_of(parser);
    Http1Body body(connection, buffer, parser, core->options.body);
    std::optional<Response> response = co_await answer(*core, request, body);
    if (!response) break;
    bool keep_alive = parser.is_done() && !body.failed() && parser.get().keep_alive();
    auto message = message_of(*response, parser.get().version(), keep_alive);
    co_await http::async_write(connection->socket, message, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (!keep_alive) {
      co_await linger_and_close(connection);
      co_return;
    }
  }
  boost::system::error_code ignored;
  connection->socket.close(ignored);
}

}  // namespace ostrel::loopback
