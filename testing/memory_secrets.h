// An in-memory stand-in for the desktop keyring, for tests and the command
// harness. Items live only in this object. Tests can make the next
// operations fail with a chosen status, count the calls that reached it and
// hold a call inside the backend until released.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/account/secret_backend.h"

namespace ostrel::testing {

class MemorySecrets : public keychain::SecretBackend {
 public:
  std::expected<SecretBytes, keychain::Status> read(std::string_view service, std::string_view account,
                                                    keychain::Interaction interaction) override;
  keychain::Status write(std::string_view service, std::string_view account, ByteView secret) override;
  keychain::Status remove(std::string_view service, std::string_view account) override;

  // Direct access that bypasses failures and counters.
  void put(const std::string& service, const std::string& account, std::string_view secret);
  std::optional<std::string> get(const std::string& service, const std::string& account);

  // Every read (or write, or removal) answers this status until cleared.
  std::optional<keychain::Status> read_failure, write_failure, remove_failure;
  // Reads that only an interactive read may see: a background read gets
  // kInteractionNotAllowed, an interactive one the stored bytes.
  bool needs_approval = false;

  int reads() const;
  int writes() const;
  int interactive_reads() const;

  // Holds the next call inside the backend until `release` (for the gate).
  void hold_next_call();
  void wait_until_held();
  void release();

 private:
  void pause_if_held();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  int reads_ = 0, writes_ = 0, interactive_reads_ = 0;
  bool hold_ = false, held_ = false;
};

}  // namespace ostrel::testing
