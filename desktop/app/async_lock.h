// A lock that a task waits for without blocking its thread, with a fixed
// number of permits (one for a plain asynchronous lock). Waiters are served
// in arrival order. `lock` gives a guard that releases the permit when
// dropped. `users` counts those holding or waiting for a permit.
#pragma once

#include <atomic>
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
    // A wait that is dropped before it is served stops counting.
    Waiting waiting(users_);
    boost::system::error_code ec;
    co_await channel_.async_send(ec, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    waiting.served();
    co_return Guard(this);
  }

  // Takes a permit when one is free, without waiting.
  bool try_lock() {
    users_.fetch_add(1);
    if (channel_.try_send(boost::system::error_code())) return true;
    users_.fetch_sub(1);
    return false;
  }

  std::size_t users() const { return users_.load(); }

 private:
  class Waiting {
   public:
    explicit Waiting(std::atomic<std::size_t>& users) : users_(&users) { users_->fetch_add(1); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
      if (users_ != nullptr) users_->fetch_sub(1);
    }
    void served() { users_ = nullptr; }

   private:
    std::atomic<std::size_t>* users_;
  };

  void unlock() {
    channel_.try_receive([](boost::system::error_code) {});
    users_.fetch_sub(1);
  }

  static boost::asio::io_context& home() {
    static auto* context = new boost::asio::io_context;
    return *context;
  }

  Channel channel_;
  std::atomic<std::size_t> users_{0};
};

}  // namespace ostrel::app
