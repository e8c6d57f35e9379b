// Permission-connect attempts: the one browser connection of an account
// permission that may be open at a time, its progress as the interface sees
// it, and the watcher that stops it when the owner cancels it or when the
// service approved but the desktop cannot finish in time.
//
// `PermissionConnectState` keeps the current attempt and the owner's recent
// cancellations: an attempt whose request id and owner were cancelled less
// than 300 seconds ago is refused, so that a cancel that overtakes its own
// connect request still wins. Each phase reported through an attempt goes to
// the window `main` as "ostrel-permission-progress"; the phase "verifying"
// also marks the moment of approval, from which the desktop has 45 seconds.
//
// A flow run against the watcher is stopped cooperatively: once the watcher
// has ended the attempt, the flow finds it abandoned at its next check and
// can no longer commit its result, so nothing is saved after the owner was
// told that the saved link is preserved. The program's sign-in permit that
// the flow holds is kept by the attempt and let go when the watcher ends it,
// so a new sign-in may start as soon as the command has answered. Locks here are held only for a few
// comparisons and never across a wait or an event, and never two at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::permission_connect {

inline constexpr char kInvalidRequestText[] = "Invalid connection request";
inline constexpr char kUnavailableText[] = "Connection unavailable";
inline constexpr char kCancelledText[] = "Ostrel connection cancelled. Your saved link is preserved.";
inline constexpr char kAnotherOpenText[] = "Another permission connection is already open";
inline constexpr char kApprovalTimeoutText[] =
    "Ostrel received approval but could not finish connecting in time. Your saved link is preserved. Try "
    "connecting again.";

inline constexpr char kVerifyingPhase[] = "verifying";

inline constexpr std::chrono::seconds kCancellationMemory{300};
inline constexpr std::size_t kMaxCancellations = 64;
inline constexpr std::chrono::milliseconds kApprovalLimit{45'000};
inline constexpr std::chrono::milliseconds kRecheckInterval{100};

using SteadyClock = std::chrono::steady_clock;

// One open attempt, shared by the state, the command that runs it and the
// flow that reports through it.
class Attempt {
 public:
  Attempt(std::string request_id, std::string owner, std::string kind);

  const std::string& request_id() const { return request_id_; }
  const std::string& owner() const { return owner_; }
  const std::string& kind() const { return kind_; }

  // Records and reports one phase; never fails.
  void progress(const app::AppHandle& app, std::string_view phase);

  // Sets the cancelled flag and wakes the watcher.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  std::optional<SteadyClock::time_point> approval_time() const;

  // Why the attempt must stop now, if it must: cancelled, or approved at
  // least `limit` ago.
  std::optional<std::string> stop_reason(std::chrono::milliseconds limit) const;

  // The watcher: ends with the text of why the attempt must stop, and never
  // otherwise. Before approval it has no time limit.
  boost::asio::awaitable<std::string> aborted(std::chrono::milliseconds limit = kApprovalLimit);

  // Waits for the wake-up signal or the re-check interval, whichever comes
  // first. A signal given while nobody waits is kept for the next pause.
  boost::asio::awaitable<void> pause();
  void wake();

  // The flow hands over the sign-in permit it holds; the attempt lets go of
  // it when it is abandoned or when the flow calls `release_permit`.
  void hold_permit(app::AsyncLock::Guard permit);
  void release_permit();

  // The watcher ends the attempt, letting go of the permit: false when the
  // flow already committed.
  bool abandon();
  // The flow is about to save its result: false when it was abandoned.
  bool commit();
  bool abandoned() const;

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  std::string request_id_, owner_, kind_;
  mutable std::mutex lock_;
  std::optional<SteadyClock::time_point> approval_;
  bool woken_ = false;
  bool abandoned_ = false;
  bool committed_ = false;
  app::AsyncLock::Guard permit_;
  std::shared_ptr<Signal> signal_;  // made on the first pause, on its executor
  std::atomic<bool> cancelled_{false};
};

struct Cancellation {
  std::string request_id;
  std::string owner;
  SteadyClock::time_point at;
};

// The managed state: the current attempt and recent cancellations.
struct PermissionConnectState {
  std::mutex lock;
  std::deque<Cancellation> recent;  // oldest first, at most 64
  std::shared_ptr<Attempt> current;
  std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };
};

// Starts an attempt, or gives the reason it may not start.
std::expected<std::shared_ptr<Attempt>, std::string> begin(PermissionConnectState& state, std::string request_id,
                                                           std::string owner, std::string kind);

// Ends the current attempt when it has this request id; otherwise nothing.
void finish(PermissionConnectState& state, std::string_view request_id);

// The owner's cancel of a request: marks the current attempt when it has
// this request id and owner, and remembers the cancellation when the request
// id is a UUID (keeping the 64 most recent).
void cancel(PermissionConnectState& state, std::string_view request_id, std::string_view owner);

namespace detail {

// The flow's result, handed from its task to the watcher.
template <typename T>
struct FlowOutcome {
  std::mutex lock;
  std::optional<std::expected<T, std::string>> result;
};

}  // namespace detail

// Runs `flow` as a task of its own beside the attempt's watcher and gives the
// result of whichever ends first; at every wake-up the flow's end is looked
// at before the watcher's reasons. When the watcher ends first the attempt
// is abandoned and the flow stops at its next check; a flow that already
// committed its result wins instead.
template <typename T>
boost::asio::awaitable<std::expected<T, std::string>> run(
    std::shared_ptr<Attempt> attempt, std::function<boost::asio::awaitable<std::expected<T, std::string>>()> flow,
    std::chrono::milliseconds limit = kApprovalLimit) {
  namespace asio = boost::asio;
  auto outcome = std::make_shared<detail::FlowOutcome<T>>();
  // A flow that throws has failed; the watcher hears of it like any end.
  // (Named values only: g++ 12 mishandles temporaries around co_await.)
  auto executor = co_await asio::this_coro::executor;
  auto hand_over = [outcome, attempt](std::exception_ptr error, std::expected<T, std::string> result) {
    {
      std::lock_guard guard(outcome->lock);
      if (error) {
        outcome->result = std::unexpected(std::string(kUnavailableText));
      } else {
        outcome->result = std::move(result);
      }
    }
    attempt->wake();
  };
  auto flowing = flow();
  asio::co_spawn(executor, std::move(flowing), hand_over);
  while (true) {
    {
      std::lock_guard guard(outcome->lock);
      if (outcome->result) co_return std::move(*outcome->result);
    }
    if (auto reason = attempt->stop_reason(limit); reason && attempt->abandon()) {
      co_return std::unexpected(std::move(*reason));
    }
    co_await attempt->pause();
  }
}

}  // namespace ostrel::permission_connect
