// The desktop keyring through the Secret Service (libsecret): each secret
// is one item of the default collection, identified by its service and
// account attributes. A read that may not ask the user refuses a locked item
// with kInteractionNotAllowed instead of unlocking it; writes and removals
// never ask. Holds no state: every call reaches the service afresh.
#pragma once

#include "desktop/account/secret_backend.h"

namespace ostrel::keychain {

class SystemKeychain : public SecretBackend {
 public:
  std::expected<SecretBytes, Status> read(std::string_view service, std::string_view account,
                                          Interaction interaction) override;
  Status write(std::string_view service, std::string_view account, ByteView secret) override;
  Status remove(std::string_view service, std::string_view account) override;
};

// GLib registers a type when it is first asked for, and two threads doing
// that at once can deadlock for good: one registering a type with interfaces
// waits for the class lock while the other holds it, initialising a class
// that asks for the same type. The first bus connection on the main thread
// (notifications) and the first keyring read on a worker thread meet just so.
// Registers the types of the session-bus client and of the keyring client,
// and builds the keyring's classes, on the calling thread: call it on the
// main thread before any other thread starts.
void ready_types();

}  // namespace ostrel::keychain
