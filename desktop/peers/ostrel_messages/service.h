// The messaging service of the signed-in owner: at most one live `Service`
// (sealed store, configuration, relay client), held in the one managed
// `OstrelMessagesState` behind its asynchronous lock. This file also names
// the owner's folder and keyring items and opens the owner's store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/peers/ostrel_messages/store.h"
#include "msg/chat/client.h"

namespace ostrel::ostrel_messages {

inline constexpr std::string_view kFolder = "ostrel-messages";
inline constexpr std::string_view kAuditFile = "agent-audit.log";
inline constexpr std::string_view kStorageUnavailable = "Ostrel Messages storage unavailable";

struct ServiceEnv {
  std::filesystem::path audit_path;
  std::chrono::milliseconds request_timeout{8'000};
  std::int32_t utc_offset_minutes = 0;
};

// SHA-256 of the owner key, 64 lower-case hexadecimal digits.
std::string owner_hash(std::string_view owner);
// The keyring account prefix of the owner's store: the hash's first 32 digits.
std::string account_prefix(std::string_view owner);
// The local time's current offset from UTC, in whole minutes toward zero.
std::int32_t utc_offset_minutes();

// "<data folder>/ostrel-messages/<owner hash>"; creates nothing.
std::expected<std::filesystem::path, std::string> owner_dir(const app::AppHandle& app, std::string_view owner);

struct OpenedStore {
  SealedStore store;
  ServiceEnv env;
};
std::expected<OpenedStore, std::string> open_store(const app::AppHandle& app, std::string_view owner);
// The same, on a given folder, backend and keyring service (for tests).
std::expected<OpenedStore, std::string> open_store_at(const std::filesystem::path& folder,
                                                      std::shared_ptr<keychain::SecretBackend> backend,
                                                      std::string service, std::string_view owner);

// 32 hexadecimal digits of either case; anything else is no id.
std::optional<Id16> parse_id(std::string_view text);
// 32 lower-case hexadecimal digits.
std::string id_text(const Id16& id);

struct StatusView {
  std::string handle;
  std::string relay_url;
  bool connected = false;
  std::optional<std::string> error;
  bool agent_ready = false;
  std::size_t needs_you = 0;
  std::size_t requests = 0;

  json::Json to_json() const;
};

class Service {
 public:
  // The owner's service from the stored configuration and identity; none
  // when messaging is not set up in this store.
  static std::unique_ptr<Service> open(SealedStore store, ServiceEnv env);
  static std::unique_ptr<Service> assemble(SealedStore store, ServiceConfig config, ServiceEnv env);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  StatusView status();
  // How many senders wait as message requests.
  std::size_t requests();
  msg::ClientConfig client_config() const;

  SealedStore store;
  SealedStore client_store;  // the client's own handle on the same store
  msg::Handle handle;
  std::string relay_url;
  ServiceEnv env;
  std::unique_ptr<msg::Client> client;
  std::optional<std::string> error;
  std::set<std::string> identity_changed;

 private:
  Service(SealedStore store, ServiceConfig config, ServiceEnv env);
};

struct Running {
  std::unique_ptr<Service> service;
  std::string owner;
  std::uint64_t generation = 0;
};

struct OstrelMessagesState {
  app::AsyncLock slot;              // held by whoever reaches the service
  std::unique_ptr<Running> running;  // only read or written under `slot`
  std::atomic<std::uint64_t> generation{0};
};

// At exit: drops the live service when nobody holds it; never waits.
void shutdown(const app::AppHandle& app);
void shutdown(OstrelMessagesState& state);

}  // namespace ostrel::ostrel_messages
