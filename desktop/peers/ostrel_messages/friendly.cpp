#include "desktop/peers/ostrel_messages/friendly.h"

namespace ostrel::ostrel_messages {

std::string friendly(const msg::ChatError& error) {
  using K = msg::ChatErrorKind;
  std::string name = error.handle ? std::string(error.handle->local()) : std::string();
  switch (error.kind) {
    case K::Relay:
      if (error.text.empty()) return "Your home relay refused this.";
      return "Your home relay refused this (" + error.text + ").";
    case K::Connection:
    case K::NotConnected: return std::string(kCantReachRelay);
    case K::Timeout: return "Your home relay didn't answer in time. The message may or may not have arrived.";
    case K::IdentityChanged: return name + "'s safety number changed. Check it with them before sending.";
    case K::UntrustedDeviceList: return "This account's device list could not be verified.";
    case K::Crypto: return "The message couldn't be encrypted.";
    case K::NoDevices: return "That account has no Ostrel Messages devices yet.";
    case K::NoIdentity: return "Ostrel Messages isn't set up on this computer.";
    case K::Blocked: return "You blocked " + name + ". Unblock them to send.";
    case K::PendingRequest: return "Accept " + name + "'s message request before replying.";
    case K::NoRequest: return "There's no message request from that account.";
    case K::NotAContact: return name + " isn't one of your Ostrel Messages contacts yet.";
    case K::Storage: return "Nothing was sent: " + error.text + ".";
    case K::Protocol:
    case K::NotPrimary:
    case K::InvalidLink:
    case K::UnknownMessage:
    case K::TooManyContacts: break;
  }
  return "Ostrel Messages couldn't do that.";
}

}  // namespace ostrel::ostrel_messages
