#include "msg/chat/error.h"

#include <cstdio>

namespace ostrel::msg {

namespace {

const char* kind_name(ChatErrorKind kind) {
  static const char* const kNames[] = {
      "Relay", "Connection", "Timeout", "NotConnected", "Protocol", "IdentityChanged", "UntrustedDeviceList",
      "Crypto", "NoDevices", "NotPrimary", "InvalidLink", "UnknownMessage", "NoIdentity", "Blocked",
      "PendingRequest", "NoRequest", "TooManyContacts", "NotAContact", "Storage"};
  return kNames[static_cast<std::size_t>(kind)];
}

// A text between double quotes with the escapes a debug rendering uses.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string to_string(const ChatError& e) {
  std::string out = kind_name(e.kind);
  switch (e.kind) {
    case ChatErrorKind::Relay:
      out += " { code: ";
      out += error_code_name(e.code);
      out += ", detail: " + quoted(e.text) + ", retry_after_ms: " + std::to_string(e.retry_after_ms) + " }";
      break;
    case ChatErrorKind::Connection:
    case ChatErrorKind::Protocol:
    case ChatErrorKind::Storage: out += "(" + quoted(e.text) + ")"; break;
    case ChatErrorKind::IdentityChanged:
    case ChatErrorKind::Blocked:
    case ChatErrorKind::PendingRequest:
    case ChatErrorKind::NotAContact: out += "(" + (e.handle ? e.handle->display() : std::string()) + ")"; break;
    case ChatErrorKind::Crypto: out += "(" + (e.cipher ? to_string(*e.cipher) : std::string()) + ")"; break;
    default: break;
  }
  return out;
}

ChatError relay_err(Response response) {
  if (auto* error = std::get_if<resp::Error>(&response.body)) {
    return ChatError::relay(error->code, std::move(error->detail), error->retry_after_ms);
  }
  return ChatError::protocol("unexpected response");
}

}  // namespace ostrel::msg
