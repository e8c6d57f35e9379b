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

}  // namespace ostrel::keychain
