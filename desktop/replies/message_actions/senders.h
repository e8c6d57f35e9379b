// The senders of the Telegram helper, the WhatsApp helper (direct sends)
// and signal-cli. Each runs its send against a watcher that checks every
// `Limits::watch` whether the account and access generations still hold and
// the program is not stopping; when the watcher fires first the send is
// dropped at once ("stopped"): an unsent request is abandoned, a running
// signal-cli is killed. Each re-checks what it hands over, and reports a
// status, never an error: "not_started" only when the request never reached
// the outside program, otherwise the helper's answer or "unknown".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bounded_channel.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/helper_supervisor/supervisor.h"

namespace ostrel::message_actions {

struct SendInput {
  app::AppHandle app;
  std::string owner;
  std::uint64_t account_generation = 0;
  std::uint64_t access_generation = 0;
  std::string id;  // the ledger id, the client request id of the send
  std::string text;
};

struct SendResult {
  bool stopped = false;
  std::string status;  // when not stopped
  std::optional<std::string> receipt;
};

// A ledger state and the receipt shown to the owner.
struct Outcome {
  std::string state;
  std::optional<std::string> receipt;
  bool operator==(const Outcome&) const = default;
};

boost::asio::awaitable<SendResult> dispatch_telegram(SendInput input, std::string user_id);
boost::asio::awaitable<SendResult> dispatch_whatsapp(SendInput input, std::string digits);
boost::asio::awaitable<SendResult> dispatch_signal(SendInput input, std::string account, std::string recipient);

// The helper's answer to one send handed over on a helper's send lane; the
// blocking hand-over runs on a thread of its own, so a dropped wait leaves it
// to end by itself within the reply limit.
boost::asio::awaitable<std::string> through_lane(channel::Sender<helper_supervisor::SendRequest> lane,
                                                 std::chrono::milliseconds limit, std::string id, std::string to,
                                                 std::string text);

Outcome direct_outcome(std::string_view status);
Outcome telegram_outcome(std::string_view status);

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool canonical_uuid(std::string_view id);

}  // namespace ostrel::message_actions
