// The messaging service's sealed store: one SQLite file with one table,
// `sealed`, whose every value is sealed with AES-256-GCM under a key kept
// in the keyring, bound to its kind and row. Row ids and groups (handles,
// message ids, device addresses) reach the file only as keyed digests.
// The local identity and the agent key stay in the keyring beside the store
// key. Reads never fail loudly (a bad row reads as absent). A failed write
// becomes the store's fault text, which setup and status report, and `put`
// also gives it to callers that must not go on without the row (sessions,
// pre-keys, held envelopes).
//
// Copies of a `SealedStore` share one connection, key, fault and identity
// cache.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "desktop/account/secret_backend.h"
#include "desktop/peers/ostrel_messages/codec.h"
#include "msg/chat/store.h"

namespace ostrel::ostrel_messages {

namespace store {
struct Inner;
}

inline constexpr std::string_view kStoreFile = "messages.sqlite3";

// The raw row ids callers build; they are hashed before they reach the file.
Bytes addr_key(const msg::DeviceAddress& address);
Bytes held_key(const msg::Handle& sender, const Id16& id);

class SealedStore final : public msg::ChatStore {
 public:
  static std::expected<SealedStore, std::string> open(const std::filesystem::path& folder,
                                                      std::shared_ptr<keychain::SecretBackend> backend,
                                                      std::string service, std::string prefix);
  // Makes the folder (0700), refuses anything but a directory, tightens it.
  static std::expected<void, std::string> prepare_dir(const std::filesystem::path& folder);

  std::optional<SecretBytes> get(std::uint8_t kind, ByteView id);
  msg::StoreWrite put(std::uint8_t kind, ByteView id, std::optional<ByteView> group, std::int64_t at,
                      ByteView plaintext);
  // Ascending `at`, ties in insertion order; rows that do not open are left out.
  std::vector<SecretBytes> scan(std::uint8_t kind, std::optional<ByteView> group);
  void remove(std::uint8_t kind, ByteView id);
  bool exists(std::uint8_t kind, ByteView id);
  std::optional<std::string> fault() const;

  // Keyring items named "<prefix>.<name>" under the store's service.
  std::expected<std::optional<SecretBytes>, std::string> read_secret(std::string_view name);
  std::expected<void, std::string> write_secret(std::string_view name, ByteView bytes);

  // The messaging client's store.
  std::optional<msg::LocalIdentity> load_identity() override;
  void save_identity(const msg::LocalIdentity& identity) override;
  std::optional<msg::PreKeyState> load_prekeys() override;
  msg::StoreWrite save_prekeys(const msg::PreKeyState& state) override;
  std::optional<msg::OstrelSessionRecord> load_session(const msg::DeviceAddress& device) override;
  msg::StoreWrite save_session(const msg::DeviceAddress& device, const msg::OstrelSessionRecord& record) override;
  std::optional<msg::DeviceList> pinned_list(const msg::Handle& handle) override;
  void pin_list(const msg::DeviceList& list) override;
  std::optional<msg::ContactRecord> contact(const msg::Handle& handle) override;
  std::vector<msg::ContactRecord> contacts() override;
  void save_contact(const msg::ContactRecord& record) override;
  void delete_contact(const msg::Handle& handle) override;
  std::optional<msg::ContactSettings> load_contact_settings() override;
  void save_contact_settings(const msg::ContactSettings& settings) override;
  bool hold_message(const msg::HeldMessage& message) override;
  std::vector<msg::HeldMessage> held_messages(const msg::Handle& sender) override;
  std::vector<msg::HeldMessage> take_held_messages(const msg::Handle& sender) override;
  std::optional<msg::OutgoingMessage> load_outgoing(const Id16& id) override;
  void save_outgoing(const msg::OutgoingMessage& message) override;
  void mark_seen(const Id16& envelope_id) override;
  bool is_seen(const Id16& envelope_id) override;
  msg::StoreWrite keep_awaiting(const msg::Envelope& envelope) override;
  std::vector<msg::Envelope> awaiting_identity() override;
  void drop_awaiting(const Id16& envelope_id) override;

  // The service's conversation history.
  std::vector<HistoryEntry> history(const std::optional<msg::Handle>& peer);
  std::vector<HistoryEntry> all_history();
  std::optional<HistoryEntry> history_entry(const Id16& id);
  void put_history(const HistoryEntry& entry);
  // A line that arrived: stored only when no line has its id yet, since
  // senders choose the ids of what they send and must not replace the
  // owner's own lines. False when a line with that id is there already.
  bool put_received_history(const HistoryEntry& entry);

  // Rows of a kind in one group.
  std::size_t group_count(std::uint8_t kind, ByteView group);
  void group_delete(std::uint8_t kind, ByteView group);

 private:
  SealedStore(std::string service, std::string prefix, std::shared_ptr<store::Inner> inner,
              std::shared_ptr<keychain::SecretBackend> backend)
      : service_(std::move(service)), prefix_(std::move(prefix)), inner_(std::move(inner)),
        backend_(std::move(backend)) {}
  void set_fault(std::string text);

  std::string service_;
  std::string prefix_;
  std::shared_ptr<store::Inner> inner_;
  std::shared_ptr<keychain::SecretBackend> backend_;
};

}  // namespace ostrel::ostrel_messages
