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
// Locks here are held only for a few comparisons and never across a wait or
// an event, and never two at once.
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
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/app/app_handle.h"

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

  // The watcher: ends with the text of why the attempt must stop, and never
  // otherwise. Before approval it has no time limit. It runs on a strand
  // (as `run` places it), where the wake-up reaches its pause.
  boost::asio::awaitable<std::string> aborted(std::chrono::milliseconds limit = kApprovalLimit);

 private:
  // The wake-up signal: ends the watcher's current pause, or is kept for
  // its next one when nobody waits.
  void wake();

  std::string request_id_, owner_, kind_;
  mutable std::mutex lock_;
  std::optional<SteadyClock::time_point> approval_;
  bool woken_ = false;                                  // a kept wake-up
  std::shared_ptr<boost::asio::steady_timer> pause_;    // the watcher's current pause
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

// Runs `flow` and the attempt's watcher side by side on one strand and gives
// the result of whichever ends first; the other is cancelled at its next
// await point. The watcher ends only with its text.
template <typename T>
boost::asio::awaitable<std::expected<T, std::string>> run(
    std::shared_ptr<Attempt> attempt, std::function<boost::asio::awaitable<std::expected<T, std::string>>()> flow,
    std::chrono::milliseconds limit = kApprovalLimit) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto [order, flow_error, flow_result, watcher_error, watcher_text] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, flow(), asio::deferred),
          asio::co_spawn(strand, attempt->aborted(limit), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (flow_error) std::rethrow_exception(flow_error);
    co_return std::move(flow_result);
  }
  if (watcher_error) std::rethrow_exception(watcher_error);
  co_return std::unexpected(std::move(watcher_text));
}

}  // namespace ostrel::permission_connect
