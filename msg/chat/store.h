// What the messaging client keeps between runs, behind one interface,
// `ChatStore`: identity, pre-keys, sessions, pinned device lists, contacts
// and their settings, held messages, outgoing messages and seen marks. A
// record that cannot be read reads as absent. The writes the cipher builds
// on (sessions and pre-keys) tell whether the record was stored, with the
// cause when not: a key used once must never be used again after a restart
// or the next load. Other failed writes are the implementation's own fault
// to keep.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "msg/chat/keys.h"
#include "msg/proto/certs.h"
#include "msg/proto/envelope.h"
#include "msg/proto/filter.h"
#include "msg/proto/ids.h"
#include "msg/signal/session.h"

namespace ostrel::msg {

inline constexpr std::size_t kMaxHeldPerSender = 50;
inline constexpr std::size_t kRequestPreview = 80;
// Envelopes kept for senders whose new account key the owner has not
// checked yet, over all senders.
inline constexpr std::size_t kMaxAwaitingIdentity = 50;

struct HeldMessage {
  DeviceAddress from;
  Id16 id{};
  std::string text;
  std::uint64_t sent_at = 0;
};

struct ContactRecord {
  Handle handle;
  ContactState state = ContactState::Request;
  bool reported = false;
  std::uint64_t changed_at = 0;
};

struct ContactSettings {
  std::uint8_t mode = 0;  // 1: accepted contacts only
  Key32 filter_key{};
  std::uint64_t filter_version = 0;
};

struct Queued {};
struct Sent {};
struct Delivered {};
struct Unknown {};
struct Failed {
  std::string reason;
};
using DeliveryState = std::variant<Queued, Sent, Delivered, Unknown, Failed>;
// "queued", "sent", "delivered", "unknown", "failed".
std::string_view delivery_name(const DeliveryState& state);

struct OutgoingCopy {
  DeviceAddress to;
  bool own_device = false;
  Id16 envelope_id{};
  Bytes envelope;
  DeliveryState state = Queued{};
};

struct OutgoingMessage {
  Id16 id{};
  Handle to;
  std::uint64_t at = 0;
  std::vector<OutgoingCopy> copies;

  DeliveryState summary() const;
};

// One line of at most `max` characters for a preview, "…" when cut or when
// the text has more lines.
std::string limited_preview(std::string_view text, std::size_t max);

// A write that reached the store, or the cause it did not.
using StoreWrite = std::expected<void, std::string>;

class ChatStore {
 public:
  virtual ~ChatStore() = default;
  virtual std::optional<LocalIdentity> load_identity() = 0;
  virtual void save_identity(const LocalIdentity& identity) = 0;
  virtual std::optional<PreKeyState> load_prekeys() = 0;
  virtual StoreWrite save_prekeys(const PreKeyState& state) = 0;
  virtual std::optional<OstrelSessionRecord> load_session(const DeviceAddress& device) = 0;
  virtual StoreWrite save_session(const DeviceAddress& device, const OstrelSessionRecord& record) = 0;
  virtual std::optional<DeviceList> pinned_list(const Handle& handle) = 0;
  virtual void pin_list(const DeviceList& list) = 0;
  virtual std::optional<ContactRecord> contact(const Handle& handle) = 0;
  virtual std::vector<ContactRecord> contacts() = 0;
  virtual void save_contact(const ContactRecord& record) = 0;
  virtual void delete_contact(const Handle& handle) = 0;
  virtual std::optional<ContactSettings> load_contact_settings() = 0;
  virtual void save_contact_settings(const ContactSettings& settings) = 0;
  virtual bool hold_message(const HeldMessage& message) = 0;
  virtual std::vector<HeldMessage> held_messages(const Handle& sender) = 0;
  virtual std::vector<HeldMessage> take_held_messages(const Handle& sender) = 0;
  virtual std::optional<OutgoingMessage> load_outgoing(const Id16& id) = 0;
  virtual void save_outgoing(const OutgoingMessage& message) = 0;
  virtual void mark_seen(const Id16& envelope_id) = 0;
  virtual bool is_seen(const Id16& envelope_id) = 0;
  // Envelopes from an account under a new key, kept (and left
  // unacknowledged) until the owner checks the new safety number, so that
  // they outlive a restart. Keeping one twice keeps it once; oldest first.
  virtual StoreWrite keep_awaiting(const Envelope& envelope) = 0;
  virtual std::vector<Envelope> awaiting_identity() = 0;
  virtual void drop_awaiting(const Id16& envelope_id) = 0;
};

}  // namespace ostrel::msg
