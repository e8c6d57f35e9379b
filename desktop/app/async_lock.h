// A lock that a task waits for without blocking its thread, with a fixed
// number of permits (one for a plain asynchronous lock). Waiters are served
// in arrival order. `lock` gives a guard that releases the permit when
// dropped. `users` counts those holding or waiting for a permit.
//
// A task waiting for a permit is parked in the lock, outside the queues of
// the context it runs on. When that context shuts down (the runtime's stop),
// its tasks' waits are taken out of their locks and the tasks destroyed with
// the rest of the context's work, never resumed: no task outlives its
// context inside a lock, to be destroyed later with the lock, after what its
// guards of other locks point into.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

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

  // A wait cancelled with its task (the losing half of a race) ends in
  // boost::system::system_error, holding no permit.
  boost::asio::awaitable<Guard> lock() {
    // A wait that is dropped before it is served stops counting.
    Waiting waiting(users_);
    auto executor = co_await boost::asio::this_coro::executor;
    Parked parked(boost::asio::use_service<ParkedWaits>(boost::asio::query(executor, boost::asio::execution::context)));
    // The task's own cancellation reaches the wait through the same signal.
    auto task = (co_await boost::asio::this_coro::cancellation_state).slot();
    if (task.is_connected()) {
      task.assign([signal = parked.signal()](boost::asio::cancellation_type type) { signal->emit(type); });
    }
    boost::system::error_code ec;
    co_await channel_.async_send(
        ec, boost::asio::bind_cancellation_slot(parked.signal()->slot(),
                                                boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
    if (task.is_connected()) task.clear();
    if (ec) throw boost::system::system_error(ec);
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
  using Signal = std::shared_ptr<boost::asio::cancellation_signal>;

  // The waits parked on any lock by the tasks of one execution context.
  // Shutting the context down cancels each, which takes it out of its lock
  // and queues its task's completion on the context, where the shutdown
  // destroys it with the frame. The context's other services are shut down
  // after this one (it is made by the first wait, on a running context) or
  // already were, so the completion is destroyed either way.
  class ParkedWaits : public boost::asio::execution_context::service {
   public:
    static inline boost::asio::execution_context::id id;
    explicit ParkedWaits(boost::asio::execution_context& context) : service(context) {}

    void add(const Signal& signal) {
      std::lock_guard held(lock_);
      waits_.insert(signal);
    }
    void remove(const Signal& signal) {
      std::lock_guard held(lock_);
      waits_.erase(signal);
    }

   private:
    void shutdown() override {
      std::vector<Signal> waits;
      {
        std::lock_guard held(lock_);
        waits.assign(waits_.begin(), waits_.end());
        waits_.clear();
      }
      // A completion destroyed at once destroys its frame, which takes its
      // wait off this list: no lock is held while they go.
      for (const auto& wait : waits) wait->emit(boost::asio::cancellation_type::all);
    }

    std::mutex lock_;
    std::unordered_set<Signal> waits_;
  };

  // One wait on the list of its task's context while it lasts.
  class Parked {
   public:
    explicit Parked(ParkedWaits& waits)
        : waits_(waits), signal_(std::make_shared<boost::asio::cancellation_signal>()) {
      waits_.add(signal_);
    }
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
    ~Parked() { waits_.remove(signal_); }
    const Signal& signal() const { return signal_; }

   private:
    ParkedWaits& waits_;
    Signal signal_;
  };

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
