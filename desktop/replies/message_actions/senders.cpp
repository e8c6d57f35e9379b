#include "desktop/replies/message_actions/senders.h"

#include "core/detached_threads.h"

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/message_access.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "desktop/sources/signal/signal_app.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"

namespace ostrel::message_actions {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr char kNotStarted[] = "not_started";
constexpr char kUnknown[] = "unknown";

using StatusChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// Ends once the send may no longer go on.
asio::awaitable<void> watcher(const SendInput& input, std::chrono::milliseconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (live(input.app, input.account_generation, input.access_generation)) {
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<std::string> through_lane(channel::Sender<helper_supervisor::SendRequest> lane,
                                          std::chrono::milliseconds limit, std::string id, std::string to,
                                          std::string text) {
  auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<StatusChannel>(executor, 1);
  try {
    detached_threads::start([answer, lane = std::move(lane), limit, id = std::move(id), to = std::move(to),
                 text = std::move(text)]() mutable {
      auto copy = lane;
      std::string status = helper_supervisor::send_through(limit, std::move(id), std::move(to), std::move(text), &copy);
      answer->try_send(boost::system::error_code(), std::move(status));
    });
  } catch (const std::system_error&) {
    co_return kNotStarted;
  }
  auto [error, status] = co_await answer->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return kUnknown;
  co_return status;
}

namespace {

asio::awaitable<SendResult> race(const SendInput& input, asio::awaitable<SendResult> send) {
  auto every = roads(input.app)->limits.watch;
  auto first = co_await (watcher(input, every) || std::move(send));
  if (first.index() == 0) co_return SendResult{true, {}, std::nullopt};
  co_return std::get<1>(std::move(first));
}

asio::awaitable<SendResult> telegram_send(const SendInput& input, std::string user_id) {
  auto ways = roads(input.app);
  std::string status = co_await ways->telegram_send(input.app, input.owner, input.id, std::move(user_id), input.text);
  co_return SendResult{false, std::move(status), std::nullopt};
}

asio::awaitable<SendResult> whatsapp_send(const SendInput& input, std::string digits) {
  auto ways = roads(input.app);
  auto& state = input.app.state<whatsapp_helper::WhatsAppHelperState>();
  auto held = co_await state.send_lock.lock();
  if (!canonical_uuid(input.id) || !international_digits(digits) || !valid_message_text(input.text) ||
      !ways->whatsapp_account(input.app, input.owner)) {
    co_return SendResult{false, kNotStarted, std::nullopt};
  }
  auto lane = ways->helper_lane(input.app, "whatsapp", input.owner);
  if (!lane) co_return SendResult{false, kNotStarted, std::nullopt};
  std::string status = co_await through_lane(std::move(*lane), ways->limits.helper_reply, input.id, digits, input.text);
  co_return SendResult{false, std::move(status), std::nullopt};
}

asio::awaitable<SendResult> signal_send(const SendInput& input, std::string account, std::string recipient) {
  auto sent = co_await signal::send_text(input.app, input.owner, input.account_generation, std::move(account),
                                         std::move(recipient), input.text);
  switch (sent.state) {
    case signal::SendState::Submitted: co_return SendResult{false, "submitted", sent.message};
    case signal::SendState::NotStarted: co_return SendResult{false, kNotStarted, std::nullopt};
    case signal::SendState::Unknown: break;
  }
  co_return SendResult{false, kUnknown, std::nullopt};
}

}  // namespace

bool canonical_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

asio::awaitable<SendResult> dispatch_telegram(SendInput input, std::string user_id) {
  co_return co_await race(input, telegram_send(input, std::move(user_id)));
}

asio::awaitable<SendResult> dispatch_whatsapp(SendInput input, std::string digits) {
  co_return co_await race(input, whatsapp_send(input, std::move(digits)));
}

asio::awaitable<SendResult> dispatch_signal(SendInput input, std::string account, std::string recipient) {
  co_return co_await race(input, signal_send(input, std::move(account), std::move(recipient)));
}

Outcome direct_outcome(std::string_view status) {
  if (status == "submitted") {
    return {"submitted", "WhatsApp accepted the message from Ostrel; delivery to the recipient is unverified"};
  }
  if (status == "not_started") return {"not_started", std::nullopt};
  if (status == "not_started:too_long") {
    return {"not_started",
            "WhatsApp (Ostrel Rust engine) accepts up to 4,096 bytes per message \xE2\x80\x94 shorten it or use the Go "
            "helper. Nothing was sent."};
  }
  if (status == "not_started:identity_changed") {
    return {"not_started",
            "Security code changed \xE2\x80\x94 review it in WhatsApp on your phone. Nothing was sent."};
  }
  return {"unknown", std::nullopt};
}

Outcome telegram_outcome(std::string_view status) {
  if (status == "submitted") {
    return {"submitted", "Telegram accepted the message from Ostrel; delivery to the recipient is unverified"};
  }
  if (status == "not_started") return {"not_started", std::nullopt};
  return {"unknown", std::nullopt};
}

}  // namespace ostrel::message_actions
