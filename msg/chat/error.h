// `ChatError`, the one error of the messaging client and its relay
// connection. Its display text is stored (as the reason a copy could not be
// sealed), so its form is fixed: `Timeout`, `Connection("closed")`,
// `IdentityChanged(Handle(a@x.org))`,
// `Relay { code: Unavailable, detail: "busy", retry_after_ms: 2000 }`.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "msg/proto/frames.h"
#include "msg/proto/ids.h"
#include "msg/signal/keys.h"

namespace ostrel::msg {

enum class ChatErrorKind : std::uint8_t {
  Relay, Connection, Timeout, NotConnected, Protocol, IdentityChanged, UntrustedDeviceList, Crypto, NoDevices,
  NotPrimary, InvalidLink, UnknownMessage, NoIdentity, Blocked, PendingRequest, NoRequest, TooManyContacts,
  NotAContact, Storage,
};

struct ChatError {
  ChatErrorKind kind;
  std::string text;                   // Connection, Protocol, Storage
  std::optional<Handle> handle;       // IdentityChanged, Blocked, PendingRequest, NotAContact
  std::optional<OstrelError> cipher;  // Crypto
  ErrorCode code = ErrorCode::Internal;
  std::uint32_t retry_after_ms = 0;   // Relay, with `text` as the detail

  static ChatError of(ChatErrorKind kind) { return ChatError{kind, {}, {}, {}}; }
  static ChatError connection(std::string text) { return ChatError{ChatErrorKind::Connection, std::move(text), {}, {}}; }
  static ChatError storage(std::string text) { return ChatError{ChatErrorKind::Storage, std::move(text), {}, {}}; }
  static ChatError protocol(std::string text) { return ChatError{ChatErrorKind::Protocol, std::move(text), {}, {}}; }
  static ChatError about(ChatErrorKind kind, Handle handle) { return ChatError{kind, {}, std::move(handle), {}}; }
  static ChatError crypto(OstrelError error) { return ChatError{ChatErrorKind::Crypto, {}, {}, error}; }
  static ChatError relay(ErrorCode code, std::string detail, std::uint32_t retry) {
    return ChatError{ChatErrorKind::Relay, std::move(detail), {}, {}, code, retry};
  }
};

std::string to_string(const ChatError& error);

// A relay reply an operation did not want: `Relay` for an `Error`,
// `Protocol("unexpected response")` for anything else.
ChatError relay_err(Response response);

template <typename T>
using Chat = std::expected<T, ChatError>;

}  // namespace ostrel::msg
