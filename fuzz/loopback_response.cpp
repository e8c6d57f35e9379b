// The reader of a local model server's answer: status line, headers and a
// body ended by its length, by chunks or by the end of the connection. The
// input arrives on a connected socket as the server would send it. A body
// that is read is within the size limit, is exactly as long as a given
// Content-Length, and without either is all that followed the headers.
#include <chrono>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz/promise.h"
#include "runtime-connections/loopback_http.h"

using namespace ostrel;
using namespace ostrel::runtimes::local;
using fuzz::promise;
namespace asio = boost::asio;

namespace {

// Below a socket pair's buffer, so the whole answer is written up front.
constexpr std::size_t kMaxAnswerBytes = 65'536;

asio::awaitable<void> read_answer(Response& response, std::string_view answer) {
  static const std::atomic<bool> kNeverCancelled{false};
  auto deadline = Clock::now() + std::chrono::seconds(10);
  auto head = co_await read_head(response, deadline, kNeverCancelled);
  if (!head) co_return;
  auto length = response.content_length;
  bool chunked = response.chunked;
  promise(!(chunked && length), "a chunked answer keeps a length");
  std::size_t head_bytes = answer.find("\r\n\r\n") + 4;
  auto body = co_await response.body(deadline, kNeverCancelled);
  if (!body) co_return;
  promise(body->size() <= kMaxBodyBytes, "the body is over the limit");
  promise(body->size() <= answer.size() - head_bytes, "the body is longer than what followed the headers");
  if (length) {
    promise(body->size() == *length, "the body is not as long as its Content-Length");
    promise(*body == answer.substr(head_bytes, body->size()), "the body is not what followed the headers");
  } else if (!chunked) {
    promise(*body == answer.substr(head_bytes), "the body is not all that followed the headers");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxAnswerBytes) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  if (size > 0 && ::write(ends[0], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::shutdown(ends[0], SHUT_WR);

  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.assign(asio::ip::tcp::v4(), ends[1]);
  Response response(std::move(socket));
  asio::co_spawn(context, read_answer(response, fuzz::text_of(data, size)), asio::detached);
  context.run();
  ::close(ends[0]);
  return 0;
}
