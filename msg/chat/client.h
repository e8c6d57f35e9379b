// `Client`: the end-to-end messaging client of one device of one account,
// over its `ChatStore` and at most one relay connection. It never reconnects
// by itself; its owner calls `reconnect` and drains events with
// `next_event`, which also hands every pushed frame to `on_push`. One task
// uses a client at a time.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "msg/chat/conn.h"
#include "msg/chat/error.h"
#include "msg/chat/keys.h"
#include "msg/chat/store.h"

namespace ostrel::msg {

struct ClientConfig {
  std::string relay_url;
  std::string register_token;
  std::chrono::milliseconds request_timeout{8'000};
  std::chrono::milliseconds list_check_interval{60'000};
  std::uint32_t one_time_batch = 50;
  std::uint32_t pq_batch = 10;
  std::uint32_t low_water = 10;
  bool delivery_receipts = true;
  bool contact_policy = true;
  RelayTrust trust;  // the system's trust store unless a test names a CA
};

// Where the client takes randomness and time from; tests fix them.
struct ClientSeams {
  RandomSource* random = &system_random();
  std::function<std::uint64_t()> now_ms = [] { return msg::now_ms(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

namespace event {
struct Message { DeviceAddress from; Id16 id{}; std::string text; std::uint64_t sent_ms = 0; };
struct SyncedSent { std::uint32_t device_id = 0; Id16 id{}; Handle to; std::string text; };
struct Receipt { ReceiptKind kind = ReceiptKind::Delivered; Id16 id{}; DeviceAddress from; };
struct Rejected { DeviceAddress from; std::string reason; };
struct IdentityChanged { Handle handle; };
struct PreKeysUploaded { std::uint32_t one_time = 0; std::uint32_t pq_one_time = 0; };
struct MessageRequest { DeviceAddress from; Id16 id{}; std::string preview; std::uint64_t sent_ms = 0; bool first = false; };
struct ContactChanged { Handle handle; std::uint8_t state = kNoRecord; };
struct AgentContent { DeviceAddress from; Id16 id{}; std::uint8_t schema = 1; Bytes payload; std::uint64_t sent_ms = 0; };
struct Disconnected {};
}  // namespace event

using Event = std::variant<event::Message, event::SyncedSent, event::Receipt, event::Rejected, event::IdentityChanged,
                           event::PreKeysUploaded, event::MessageRequest, event::ContactChanged, event::AgentContent,
                           event::Disconnected>;

class Client {
 public:
  static constexpr std::size_t kMaxPreKeys = 4'096;

  static constexpr std::size_t kMaxAgentPayload = 16'384;
  static constexpr std::size_t kMaxTextBytes = 16'384;

  static Chat<std::unique_ptr<Client>> open(ClientConfig config, ChatStore& store, ClientSeams seams = {});
  // Makes this device the first device of a new account on the relay: new
  // account, device and identity keys, a certificate and a one-device list,
  // `Register`, then the stored identity, pre-keys and own pinned list,
  // authentication and the pre-key upload. Nothing is stored when the relay
  // refuses the account.
  static asio::awaitable<Chat<std::unique_ptr<Client>>> create_account(ClientConfig config, ChatStore& store,
                                                                       Handle handle, std::string label,
                                                                       ClientSeams seams = {});

  const LocalIdentity& local_identity() const { return identity_; }
  bool connected() const { return conn_ != nullptr; }
  RelayConn* conn() { return conn_.get(); }
  void drop_connection() { conn_.reset(); }

  // The next event: queued events first, then the pushed frames that arrive
  // within `wait`, handled one by one until one makes an event. Nothing once
  // the wait has passed, `Disconnected` when the connection's push queue
  // ended, `NotConnected` without a connection.
  asio::awaitable<Chat<std::optional<Event>>> next_event(std::chrono::milliseconds wait);
  void reject(const DeviceAddress& from, std::string_view reason);

  asio::awaitable<Chat<void>> reconnect();
  asio::awaitable<Chat<void>> authenticate();
  asio::awaitable<Chat<void>> upload(PreKeyUpload upload);

  asio::awaitable<Chat<DeviceList>> device_list(const Handle& handle, bool force);
  Chat<DeviceList> verify_and_pin(DeviceList list);
  std::optional<Key32> account_key(const Handle& handle);
  std::uint8_t contact_state(const Handle& handle);
  void set_state(const Handle& handle, ContactState state, bool reported);
  std::vector<HeldMessage> apply_local(const Handle& handle, ContactDecision decision, bool reported);
  asio::awaitable<void> sync_contact(const Handle& handle, ContactDecision decision);

  Chat<ContactFilter> build_filter();
  asio::awaitable<Chat<void>> push_filter();
  asio::awaitable<Chat<void>> push_filter_if_connected();
  asio::awaitable<void> transmit(OutgoingMessage& message);
  asio::awaitable<void> ack(const Id16& envelope_id);

  struct Sealed {
    Id16 envelope_id{};
    Bytes envelope;
  };
  asio::awaitable<Chat<Sealed>> seal_for(const DeviceCert& target, const Content& content);
  asio::awaitable<DeliveryState> send_envelope(const Bytes& envelope);

  // Seals a text for every device of `to` and a sent copy for the owner's
  // other devices, stores the outgoing message and transmits it.
  // Refuses a pending request or a blocked peer; a peer without a record
  // becomes an accepted contact first.
  asio::awaitable<Chat<OutgoingMessage>> send_text(const Handle& to, std::string text);
  // Seals an agent body for every device of an accepted contact, stores the
  // outgoing message and transmits it; gives the message id.
  asio::awaitable<Chat<Id16>> send_agent_payload(const Handle& to, std::uint8_t schema, Bytes payload);
  // Sends the uncertain copies of a stored outgoing message again.
  asio::awaitable<Chat<void>> resend_uncertain(const Id16& id);
  // Forgets when a handle's device list was last checked.
  void forget_list_check(const Handle& handle) { list_checks_.erase(handle.text()); }
  // Handles again the envelopes of `handle` that waited for the owner to
  // take note of its new account key (its old pin removed first); those
  // that cannot be handled now (offline) keep waiting.
  asio::awaitable<Chat<void>> retry_after_identity(const Handle& handle);
  // The senders whose envelopes wait for the owner's check, from the store.
  std::vector<Handle> awaiting_senders();
  // Drops what waits from a sender the owner refused.
  void forget_awaiting(const Handle& handle);

  // One Delivered receipt per sender device for messages released from a
  // request; failures are left.
  asio::awaitable<void> send_receipts(const std::vector<HeldMessage>& released);
  // Asks the relay to drop what it still queues from a sender.
  asio::awaitable<Chat<void>> dismiss(const Handle& sender);
  const ClientConfig& config() const { return config_; }

  asio::awaitable<Chat<void>> on_push(Response frame);
  asio::awaitable<void> apply_synced(const Handle& handle, ContactDecision decision);

 private:
  Client(ClientConfig config, ChatStore& store, ClientSeams seams, LocalIdentity identity)
      : identity_(std::move(identity)), config_(std::move(config)), store_(store), seams_(std::move(seams)) {}

  asio::awaitable<Chat<Response>> request(Request request);
  asio::awaitable<Chat<void>> top_up(const resp::PreKeyStatus& status);
  enum class Handled { Done, KeptForIdentity };
  asio::awaitable<Chat<Handled>> on_envelope(const Envelope& envelope);
  asio::awaitable<void> dispatch(const DeviceAddress& from, const DeviceCert& cert, Content content);
  asio::awaitable<void> send_receipt(const DeviceCert& cert, const Id16& message_id);
  // Seals `body` for one device into a copy of `message`; a sealing failure
  // is a failed copy, except a session that could not be stored, which
  // stops the whole message.
  asio::awaitable<Chat<void>> add_copy(OutgoingMessage& message, const DeviceCert& cert, bool own_device, Content::Body body);
  ContactSettings settings();
  Id16 fresh_id();
  // Keeps an envelope from a changed account in the store, unacknowledged;
  // false when too many already wait.
  Chat<bool> keep_for_identity(const Envelope& envelope);
  bool own(const Handle& handle) const { return handle == identity_.address.handle; }

  LocalIdentity identity_;
  ClientConfig config_;
  ChatStore& store_;
  ClientSeams seams_;
  std::deque<Event> events_;
  std::unique_ptr<RelayConn> conn_;
  std::map<std::string, std::chrono::steady_clock::time_point> list_checks_;
};

}  // namespace ostrel::msg
