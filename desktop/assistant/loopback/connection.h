// Inside the loopback server: the shared core of one listener, one accepted
// connection, and the two protocol loops that serve it.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "desktop/assistant/loopback/loopback_server.h"

namespace ostrel::loopback {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The first bytes of every HTTP/2 connection with prior knowledge.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// One accepted socket on a strand of its own; everything that touches the
// socket runs there.
struct Connection {
  explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}
  tcp::socket socket;

  // Closes the socket on its strand; pending reads and writes end with an
  // error and the protocol loop ends.
  void close(const std::shared_ptr<Connection>& self);
};

struct Server::Core {
  Core(asio::any_io_executor executor, ServerOptions options)
      : executor(executor), strand(asio::make_strand(executor)), acceptor(strand), options(std::move(options)) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;  // the acceptor's
  tcp::acceptor acceptor;
  const ServerOptions options;

  std::mutex mutex;
  bool stopped = false;                                // under `mutex`
  std::vector<std::weak_ptr<Connection>> connections;  // under `mutex`
};

// The answer to a request: the gate, then the handler. A handler that
// throws gives nothing; the caller then drops the request.
asio::awaitable<std::optional<Response>> answer(const Server::Core& core, const Request& request, Body& body);

// Serves requests on an HTTP/1.1 connection until it ends; `buffer` holds
// the bytes read while looking for the HTTP/2 preface.
asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection, std::shared_ptr<Server::Core> core,
                                  boost::beast::flat_buffer buffer);

// Serves the streams of an HTTP/2 connection until it ends; `buffer` starts
// with the preface.
asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection, std::shared_ptr<Server::Core> core,
                                  boost::beast::flat_buffer buffer);

}  // namespace ostrel::loopback
