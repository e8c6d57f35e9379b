// Preparation, the first half of every outgoing message: it checks access,
// text and owner, binds the message to one concrete route with its
// fingerprint, records it in the worker's ledger as "prepared" and
// registers it in memory with the owner and the generations it was
// reviewed under. It never sends anything; only a confirmation of a
// registered record does.
//
// Preparing the same id again with the same fields writes nothing and
// registers it afresh; with other fields it is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::message_actions {

using json::Json;

inline constexpr char kTextLimitText[] = "Enter up to 8,000 bytes of message text";
inline constexpr char kTelegramTextLimitText[] = "Telegram messages can be up to 4,096 characters";
inline constexpr char kRecipientCheckStoppedText[] = "Recipient check stopped";
inline constexpr char kFieldsChangedText[] = "Saved message fields or route changed; this request cannot be reused";
inline constexpr char kReviewUnavailableText[] = "Review unavailable";

struct PrepareRequest {
  app::AppHandle app;
  std::string owner;
  std::string source;  // "messages", "whatsapp", "telegram", "signal" or "instagram"
  std::string peer;
  std::string text;
  std::string id;  // the client request id, the ledger id
  std::optional<Json> action;  // a worker command to carry the draft instead of "prepare_message"
};

boost::asio::awaitable<std::expected<Json, std::string>> prepare_message_bound(PrepareRequest request);

// With public-face arguments the draft goes through the public face's
// review ("public_face", "prepare_review").
boost::asio::awaitable<std::expected<Json, std::string>> prepare_message_with_public(
    app::AppHandle app, std::string owner, std::string source, std::string peer, std::string text, std::string id,
    std::optional<Json> public_args);

// Non-empty after trimming, at most 8,000 bytes, no NUL.
bool valid_message_text(std::string_view text);
// The same and at most 4,096 characters.
bool valid_telegram_text(std::string_view text);

void register_prepare_command(app::CommandTable& table);

}  // namespace ostrel::message_actions
