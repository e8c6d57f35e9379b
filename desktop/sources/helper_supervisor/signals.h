// The small toolkit that the helper runs and their consumers meet through,
// beside the bounded channel of core: a one-shot answer and a latest-value
// signal. Both are shared between threads and never block a sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/bounded_channel.h"

namespace ostrel::helper_supervisor {

namespace channel = ostrel::channel;

namespace detail {

template <typename T>
struct OneShotState {
  std::mutex lock;
  std::condition_variable wake;
  std::optional<T> value;
  bool sender_gone = false;
};

template <typename T>
struct LatestState {
  std::mutex lock;
  std::condition_variable wake;
  T value;
  std::uint64_t version = 0;
};

}  // namespace detail

// The sending half of a one-shot: answers once; dropping it unanswered
// closes the answer.
template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  void send(T value) {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      state_->value = std::move(value);
    }
    close();
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      state_->sender_gone = true;
    }
    state_->wake.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  // The answer when it comes within `wait`; nothing when the time passes
  // first or the sender was dropped unanswered.
  std::optional<T> receive_for(std::chrono::steady_clock::duration wait) {
    std::unique_lock guard(state_->lock);
    state_->wake.wait_for(guard, wait, [&] { return state_->sender_gone; });
    return std::move(state_->value);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// A value that only its latest setting counts for: readers see the newest
// value and can wait for the next change after the version they saw.
template <typename T>
class Latest {
 public:
  explicit Latest(T initial = T{}) : state_(std::make_shared<detail::LatestState<T>>()) {
    state_->value = std::move(initial);
  }

  void set(T value) {
    {
      std::lock_guard guard(state_->lock);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake.notify_all();
  }

  // Sets the value only when it rises, as an acknowledgement mark does.
  template <typename U = T>
  void raise(U value) {
    {
      std::lock_guard guard(state_->lock);
      if (!(state_->value < value)) return;
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake.notify_all();
  }

  T get() const {
    std::lock_guard guard(state_->lock);
    return state_->value;
  }

  std::uint64_t version() const {
    std::lock_guard guard(state_->lock);
    return state_->version;
  }

  // Waits at most `wait` for a version after `seen`; gives the version then.
  std::uint64_t wait_changed(std::uint64_t seen, std::chrono::steady_clock::duration wait) const {
    std::unique_lock guard(state_->lock);
    state_->wake.wait_for(guard, wait, [&] { return state_->version != seen; });
    return state_->version;
  }

 private:
  std::shared_ptr<detail::LatestState<T>> state_;
};

}  // namespace ostrel::helper_supervisor
