// The messaging service of the signed-in owner: at most one live `Service`
// (sealed store, configuration, relay client), held in the one managed
// `OstrelMessagesState` behind its asynchronous lock. This file also names
// the owner's folder and keyring items and opens the owner's store.
//
// Everything that touches a service runs on the state's one strand: the
// relay connection's reader and writer run on the strand that opened it,
// and its queues are not shared across strands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/peers/ostrel_messages/agent.h"
#include "desktop/peers/ostrel_messages/agent_modes.h"
#include "desktop/peers/ostrel_messages/calendar_feed.h"
#include "desktop/peers/ostrel_messages/store.h"
#include "msg/chat/client.h"

namespace ostrel::ostrel_messages {

inline constexpr std::string_view kFolder = "ostrel-messages";
inline constexpr std::string_view kAuditFile = "agent-audit.log";
inline constexpr std::string_view kStorageUnavailable = "Ostrel Messages storage unavailable";
inline constexpr std::string_view kAddressHint = "Enter a Ostrel Messages address like name@your-relay";
inline constexpr std::string_view kSetUpFirst = "Set up Ostrel Messages first";
inline constexpr std::string_view kAlreadySetUp = "Ostrel Messages is already set up on this computer";
inline constexpr std::string_view kDisconnected = "Disconnected from your home relay. Ostrel will reconnect.";
inline constexpr std::string_view kChangedEvent = "ostrel-messages-changed";
inline constexpr std::string_view kAgentModesRecord = "agent-modes";
inline constexpr std::size_t kMaxMessageChars = 4'000;

// The label setup signs into this computer's device certificate. Every
// peer and the relay read it, so it names the platform, never the host.
inline constexpr std::string_view kDeviceLabel = "Ostrel for Linux";
std::string host_device_label();

struct ServiceEnv {
  std::filesystem::path audit_path;
  std::chrono::milliseconds request_timeout{8'000};
  std::int32_t utc_offset_minutes = 0;
  msg::RelayTrust trust;  // the certificates a wss relay may present
  // How long a verified device list of a peer is used before it is fetched
  // again.
  std::chrono::milliseconds list_check{60'000};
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

  // A new account on the home relay for this store: the configuration
  // record, then the relay account; the service holds the connected client.
  static boost::asio::awaitable<std::expected<std::unique_ptr<Service>, std::string>> create(
      SealedStore store, ServiceEnv env, msg::Handle handle, std::string relay_url, std::string device_label);

  StatusView status();
  // How many senders wait as message requests.
  std::size_t requests();
  msg::ClientConfig client_config() const;

  // Keeps the client connected: reconnects it, or opens one over the
  // client's store handle. The outcome is left in `error`.
  boost::asio::awaitable<void> connect();
  // Reads what waited from senders whose new safety number the owner has
  // checked; when offline, the next successful connect does.
  boost::asio::awaitable<void> retry_checked();
  // The connected client, or the text that it cannot be reached.
  std::expected<msg::Client*, std::string> client_mut();
  // The owner's sentence for a client error; an identity change is noted.
  std::string fail(msg::ChatError error);
  AgentMode agent_mode(const msg::Handle& handle) const;
  // Turns a contact's agent off and stores the modes.
  void agent_off(const msg::Handle& handle);
  // Ask or auto for an accepted contact while the agent runs; the text otherwise.
  std::expected<void, std::string> set_agent_mode(const msg::Handle& handle, AgentMode mode);

  // Starts the agent host; a failure leaves it off with its text in `error`.
  void start_agent();
  // The agent's notices become lines of the history.
  void drain_notices();
  // Hands an agent body to the host and sends what it answers.
  boost::asio::awaitable<void> on_agent(const msg::Handle& from, std::uint8_t schema, const Bytes& payload);
  // Sends one agent intent and writes its line.
  boost::asio::awaitable<msg::Chat<void>> send_outbound(const agents::Outbound& outbound);
  // The owner's choice on a waiting item; the text when it cannot be applied.
  boost::asio::awaitable<std::expected<void, std::string>> resolve(std::uint64_t item, std::uint64_t option);
  json::Json needs_you();

  // One step of the pump: the next event within `wait`, applied. True when
  // an event was applied or an error recorded.
  boost::asio::awaitable<bool> pump(std::chrono::milliseconds wait);
  void on_event(msg::Event event);

  // The views of the interface.
  json::Json message_view(const HistoryEntry& entry);
  json::Json thread(const msg::Handle& peer);
  json::Json conversations();
  json::Json request_views();
  std::optional<std::string> safety_number(const msg::Handle& peer);

  void mark_seen(const msg::Handle& peer);
  void acknowledge_identity(const msg::Handle& peer);

  SealedStore store;
  SealedStore client_store;  // the client's own handle on the same store
  msg::Handle handle;
  std::string relay_url;
  ServiceEnv env;
  std::unique_ptr<msg::Client> client;
  std::optional<std::string> error;
  std::set<std::string> identity_changed;
  AgentModes agent_modes;
  msg::ClientSeams seams;
  std::shared_ptr<BusySnapshot> busy = std::make_shared<BusySnapshot>();
  // Reads the owner's calendar into `busy` before the agent answers; set
  // when the service is installed.
  BusyFeed busy_feed;
  std::unique_ptr<agents::AgentHost> agent;

 private:
  Service(SealedStore store, ServiceConfig config, ServiceEnv env);
};

struct Running {
  std::unique_ptr<Service> service;
  std::string owner;
  std::uint64_t generation = 0;
};

// The pump's waits and the age at which a peer's device list is fetched
// again; tests shrink them.
struct PumpWaits {
  std::chrono::milliseconds first_event{250};
  std::chrono::milliseconds next_event{1};
  int more_events = 64;
  std::chrono::milliseconds after_change{20};
  std::chrono::milliseconds after_idle{300};
  std::chrono::milliseconds first_retry{2'000};
  std::chrono::milliseconds longest_retry{120'000};
  std::chrono::milliseconds list_check{60'000};
};

// The wait before the next connection attempt after one that failed.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, const PumpWaits& waits);

struct OstrelMessagesState {
  app::AsyncLock slot;              // held by whoever reaches the service
  std::unique_ptr<Running> running;  // only read or written under `slot`
  std::atomic<std::uint64_t> generation{0};
  PumpWaits waits;
  // The certificates a wss relay may present (tests name a CA).
  msg::RelayTrust trust;
  // The device label setup gives this computer; none: `kDeviceLabel`.
  std::optional<std::string> device_label;

  // The one strand every service operation runs on.
  app::Runtime::Executor strand(app::Runtime& runtime);

 private:
  std::mutex strand_mutex_;
  std::optional<app::Runtime::Executor> strand_;
};

// The held service lock; `running` is the slot's content.
struct SessionGuard {
  app::AsyncLock::Guard lock;
  OstrelMessagesState* state = nullptr;
  std::unique_ptr<Running>& running() const { return state->running; }
  Service* service() const { return state->running ? state->running->service.get() : nullptr; }
};

// Checks the owner, takes the lock and opens and connects the owner's
// service when it is set up and not open yet. Runs on the state's strand.
boost::asio::awaitable<std::expected<SessionGuard, std::string>> session(app::AppHandle app, std::string owner);
// Puts a service into the slot under a new generation and starts its pump.
void install(const app::AppHandle& app, SessionGuard& guard, std::unique_ptr<Service> service, std::string owner);

// Runs `body` on the state's strand and gives its result.
template <typename F>
auto on_strand(const app::AppHandle& app, F body) -> decltype(body()) {
  auto& state = app.state<OstrelMessagesState>();
  return boost::asio::co_spawn(state.strand(app.runtime()), std::move(body), boost::asio::use_awaitable);
}

// At exit: drops the live service when nobody holds it; never waits.
void shutdown(const app::AppHandle& app);
void shutdown(OstrelMessagesState& state);

}  // namespace ostrel::ostrel_messages
