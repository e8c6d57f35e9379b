// The loopback server of the tool bridges reading what a client sends: an
// HTTP/1.1 request (or several on one connection) or an HTTP/2 connection
// with prior knowledge, whichever the first bytes say. The input arrives on
// a real loopback connection. Whatever comes, a handler sees only requests
// that passed the gate, a body is never longer than the limit, and the
// connection ends.
#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "desktop/assistant/loopback/loopback_server.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxInputBytes = 65'536;
constexpr std::size_t kMaxBody = 4'096;
constexpr char kToken[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

asio::awaitable<loopback::Response> handle(const loopback::Request& request, loopback::Body& body) {
  promise(request.method == "POST", "a request other than POST passed the gate");
  promise(request.path() == "/ostrel", "a request to another path passed the gate");
  promise(request.authorization == std::string("Bearer ") + kToken, "a request without the bearer passed the gate");
  auto text = co_await body.read();
  if (text) promise(text->size() <= kMaxBody, "a body over the limit was read");
  co_return loopback::Response{200, json::Json{{"bytes", text ? text->size() : 0}}};
}

// Sends the input, reads until the server closes, then stops the server.
asio::awaitable<void> send(asio::ip::tcp::socket& socket, std::string_view input,
                           std::unique_ptr<loopback::Server>& server) {
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string answer;
  co_await asio::async_read(socket, asio::dynamic_buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
  server.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  asio::io_context context;
  loopback::ServerOptions options;
  options.path = "/ostrel";
  options.token = kToken;
  options.refusal = loopback::error_response(403, "Expired");
  options.body = {kMaxBody, std::chrono::milliseconds(20)};
  options.handler = handle;
  auto server = loopback::Server::start(context.get_executor(), std::move(options));
  if (!server) std::abort();
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), (*server)->port()});
  asio::co_spawn(context, send(socket, fuzz::text_of(data, size), *server), asio::detached);
  context.run_for(std::chrono::seconds(5));
  promise(context.stopped(), "the connection did not end");
  return 0;
}
