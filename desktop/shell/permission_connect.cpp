#include "desktop/shell/permission_connect.h"

#include <system_error>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/uuid.h"
#include "desktop/app/events.h"

namespace ostrel::permission_connect {

namespace {

namespace asio = boost::asio;

}  // namespace

Attempt::Attempt(std::string request_id, std::string owner, std::string kind)
    : request_id_(std::move(request_id)), owner_(std::move(owner)), kind_(std::move(kind)) {}

void Attempt::progress(const app::AppHandle& app, std::string_view phase) {
  if (phase == kVerifyingPhase) {
    {
      std::lock_guard guard(lock_);
      approval_ = SteadyClock::now();
    }
    wake();
  }
  json::Json payload = {{"requestId", request_id_}, {"owner", owner_}, {"kind", kind_}, {"phase", std::string(phase)}};
  app.emit_to("main", app::events::kPermissionProgress, payload);
}

void Attempt::cancel() {
  cancelled_.store(true);
  wake();
}

void Attempt::wake() {
  std::shared_ptr<Signal> signal;
  {
    std::lock_guard guard(lock_);
    if (signal_) {
      signal = signal_;
    } else {
      woken_ = true;
    }
  }
  if (signal) signal->try_send(boost::system::error_code());
}

std::optional<SteadyClock::time_point> Attempt::approval_time() const {
  try {
    std::lock_guard guard(lock_);
    return approval_;
  } catch (const std::system_error&) {
    return std::nullopt;  // an unusable lock counts as no approval yet
  }
}

std::optional<std::string> Attempt::stop_reason(std::chrono::milliseconds limit) const {
  if (cancelled()) return std::string(kCancelledText);
  if (auto approved = approval_time(); approved && SteadyClock::now() - *approved >= limit) {
    return std::string(kApprovalTimeoutText);
  }
  return std::nullopt;
}

asio::awaitable<void> Attempt::pause() {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Signal> signal;
  {
    std::lock_guard guard(lock_);
    if (std::exchange(woken_, false)) co_return;
    if (!signal_) signal_ = std::make_shared<Signal>(executor, 1);
    signal = signal_;
  }
  asio::steady_timer timer(executor, kRecheckInterval);
  auto ended = co_await asio::experimental::make_parallel_group(signal->async_receive(asio::deferred),
                                                                timer.async_wait(asio::deferred))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)ended;
}

asio::awaitable<std::string> Attempt::aborted(std::chrono::milliseconds limit) {
  while (true) {
    if (auto reason = stop_reason(limit)) co_return std::move(*reason);
    co_await pause();
  }
}

void Attempt::hold_permit(app::AsyncLock::Guard permit) {
  std::lock_guard guard(lock_);
  if (!abandoned_) permit_ = std::move(permit);
  // An attempt already abandoned lets the permit go with `permit` here.
}

void Attempt::release_permit() {
  app::AsyncLock::Guard permit;
  std::lock_guard guard(lock_);
  permit = std::move(permit_);
}

bool Attempt::abandon() {
  app::AsyncLock::Guard permit;  // let go after the lock
  std::lock_guard guard(lock_);
  if (committed_) return false;
  abandoned_ = true;
  permit = std::move(permit_);
  return true;
}

bool Attempt::commit() {
  std::lock_guard guard(lock_);
  if (abandoned_) return false;
  committed_ = true;
  return true;
}

bool Attempt::abandoned() const {
  std::lock_guard guard(lock_);
  return abandoned_;
}

std::expected<std::shared_ptr<Attempt>, std::string> begin(PermissionConnectState& state, std::string request_id,
                                                           std::string owner, std::string kind) {
  if (!uuid::parse(request_id)) return std::unexpected(std::string(kInvalidRequestText));
  std::unique_lock<std::mutex> guard;
  try {
    guard = std::unique_lock(state.lock);
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kUnavailableText));
  }
  auto now = state.clock();
  std::erase_if(state.recent, [&](const Cancellation& c) { return now - c.at >= kCancellationMemory; });
  for (const auto& c : state.recent) {
    if (c.request_id == request_id && c.owner == owner) return std::unexpected(std::string(kCancelledText));
  }
  if (state.current) return std::unexpected(std::string(kAnotherOpenText));
  state.current = std::make_shared<Attempt>(std::move(request_id), std::move(owner), std::move(kind));
  return state.current;
}

void finish(PermissionConnectState& state, std::string_view request_id) {
  std::lock_guard guard(state.lock);
  if (state.current && state.current->request_id() == request_id) state.current.reset();
}

void cancel(PermissionConnectState& state, std::string_view request_id, std::string_view owner) {
  std::lock_guard guard(state.lock);
  if (state.current && state.current->request_id() == request_id && state.current->owner() == owner) {
    state.current->cancel();
  }
  if (uuid::parse(request_id)) {
    while (state.recent.size() >= kMaxCancellations) state.recent.pop_front();
    state.recent.push_back({std::string(request_id), std::string(owner), state.clock()});
  }
}

}  // namespace ostrel::permission_connect
