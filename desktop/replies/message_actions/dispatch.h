// The dispatch of a claimed message by its transport: iMessage through the
// Messages automation on a thread of its own, the WhatsApp composer
// hand-off, the helper and Signal senders, and Instagram. Every dispatch
// re-checks the draft against its transport and gives a send outcome (a
// final ledger state and an optional receipt), never an error; once a send
// may have reached the outside program, no failure gives "not_started".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/message_actions/senders.h"
#include "desktop/replies/message_actions/source_routes.h"

namespace ostrel::message_actions {

inline constexpr char kHandedOffReceipt[] = "Review in WhatsApp and press Send there. Ostrel has not sent this message.";

struct DispatchInput {
  app::AppHandle app;
  std::string owner;
  std::uint64_t account_generation = 0;
  std::uint64_t access_generation = 0;
  json::Json draft;  // the claim's draft
  std::optional<std::string> signal_account;  // found by the confirmation's review
};

boost::asio::awaitable<Outcome> dispatch(const DispatchInput& input, const Transport& transport);

boost::asio::awaitable<Outcome> dispatch_imessage(const DispatchInput& input);

// "whatsapp://send?phone=…&text=…", form-encoded, phone first.
std::string composer_address(const json::Json& draft);

}  // namespace ostrel::message_actions
