// The listening half of the loopback fakes: accepts connections on
// 127.0.0.1 on its own thread and hands each to `handle`, one after another.
// `stop` (or destruction) wakes the blocking accept with a connection of its
// own and waits for the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ostrel::testing {

class LoopbackListener {
 public:
  using Handler = std::function<void(boost::asio::ip::tcp::socket)>;

  // Port 0 takes a free port.
  LoopbackListener(std::uint16_t port, Handler handle);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  void stop();

 private:
  void run();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  Handler handle_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A request's head, up to and including the empty line; none when the
// connection ended first.
std::optional<std::string> read_request_head(boost::asio::ip::tcp::socket& socket);

// Writes `response` and closes the connection.
void answer_and_close(boost::asio::ip::tcp::socket& socket, const std::string& response);

}  // namespace ostrel::testing
