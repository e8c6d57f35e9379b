// A lock that a task waits for without blocking its thread, with a fixed
// number of permits (one for a plain asynchronous lock). Waiters are served
// in arrival order. `lock` gives a guard that releases the permit when
// dropped.
#pragma once

#include <cstddef>
#include <system_error>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace ostrel::app {

class AsyncLock {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncLock* owner_ = nullptr;
  };

  // Each waiter resumes on its own executor. The channel itself lives on a
  // context of its own that is never run and never destroyed, so a lock may
  // outlive the runtime whose tasks use it.
  explicit AsyncLock(std::size_t permits = 1) : channel_(home().get_executor(), permits) {}

  boost::asio::awaitable<Guard> lock() {
    boost::system::error_code ec;
    co_await channel_.async_send(ec, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return Guard(this);
  }

  // Takes a permit when one is free, without waiting.
  bool try_lock() { return channel_.try_send(boost::system::error_code()); }

 private:
  void unlock() {
    channel_.try_receive([](boost::system::error_code) {});
  }

  static boost::asio::io_context& home() {
    static auto* context = new boost::asio::io_context;
    return *context;
  }

  Channel channel_;
};

}  // namespace ostrel::app
