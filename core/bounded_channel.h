// A bounded channel between threads: any number of senders, one receiver.
//
// `try_send` never blocks: it refuses a value when the channel is full or
// the receiver is gone. The channel counts as closed for the receiver once
// every sender is gone and nothing is left in it, so a waiting receiver can
// tell "nothing yet" from "nothing ever again".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace ostrel::channel {

namespace detail {

template <typename T>
struct State {
  explicit State(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Hands over a value when there is room and a receiver; false otherwise.
  bool try_send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
      state_->items.push_back(std::move(value));
    }
    state_->wake.notify_one();
    return true;
  }

  // Whether the receiving end still exists.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->wake.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// What a wait on the receiver brought.
struct Empty {};   // nothing arrived in time
struct Closed {};  // every sender is gone and nothing is left

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { detach(); }

  // The oldest value, waiting at most `wait` for one.
  std::variant<T, Empty, Closed> receive_for(std::chrono::steady_clock::duration wait) {
    if (!state_) return Closed{};
    std::unique_lock lock(state_->mutex);
    state_->wake.wait_for(lock, wait, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take();
  }

  // The oldest value if one is there, looked at under the lock alone: a
  // timed wait of zero still costs the waiting thread a timer's slack.
  std::variant<T, Empty, Closed> try_receive() {
    if (!state_) return Closed{};
    std::lock_guard lock(state_->mutex);
    return take();
  }

 private:
  // With the lock held.
  std::variant<T, Empty, Closed> take() {
    if (!state_->items.empty()) {
      T value = std::move(state_->items.front());
      state_->items.pop_front();
      return value;
    }
    if (state_->senders == 0) return Closed{};
    return Empty{};
  }

  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// A channel that holds at most `capacity` values.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ostrel::channel
