#include "testing/loopback_listener.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace ostrel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoopbackListener::LoopbackListener(std::uint16_t port, Handler handle)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)), handle_(std::move(handle)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { run(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::stop() {
  if (stopping_.exchange(true)) return;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  thread_.join();
}

void LoopbackListener::run() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (stopping_) return;
    if (!ec) handle_(std::move(socket));
  }
}

std::optional<std::string> read_request_head(tcp::socket& socket) {
  asio::streambuf buffer;
  boost::system::error_code ec;
  asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return std::nullopt;
  return std::string(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
}

void answer_and_close(tcp::socket& socket, const std::string& response) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(response), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace ostrel::testing
