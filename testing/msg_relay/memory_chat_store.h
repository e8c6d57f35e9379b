// A `ChatStore` in memory for the messaging client's tests: every record is
// kept as a copy, as a real store would keep it on disk.
#pragma once

#include <algorithm>
#include <map>

#include "msg/chat/store.h"

namespace ostrel::msg::testing {

class MemoryChatStore final : public ChatStore {
 public:
  std::optional<LocalIdentity> load_identity() override {
    if (!identity_) return std::nullopt;
    return identity_->clone();
  }
  void save_identity(const LocalIdentity& identity) override { identity_ = identity.clone(); }
  std::optional<PreKeyState> load_prekeys() override {
    if (!prekeys_) return std::nullopt;
    return prekeys_->clone();
  }
  StoreWrite save_prekeys(const PreKeyState& state) override {
    if (fail_writes) return std::unexpected(std::string(kFullDisk));
    prekeys_ = state.clone();
    return {};
  }
  std::optional<OstrelSessionRecord> load_session(const DeviceAddress& device) override {
    auto it = sessions_.find(device);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.clone();
  }
  StoreWrite save_session(const DeviceAddress& device, const OstrelSessionRecord& record) override {
    if (fail_writes) return std::unexpected(std::string(kFullDisk));
    sessions_.insert_or_assign(device, record.clone());
    return {};
  }
  std::optional<DeviceList> pinned_list(const Handle& handle) override {
    auto it = pins_.find(handle.text());
    if (it == pins_.end()) return std::nullopt;
    return it->second;
  }
  void pin_list(const DeviceList& list) override { pins_.insert_or_assign(list.handle.text(), list); }
  void unpin(const Handle& handle) { pins_.erase(handle.text()); }
  std::optional<ContactRecord> contact(const Handle& handle) override {
    auto it = contacts_.find(handle.text());
    if (it == contacts_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<ContactRecord> contacts() override {
    std::vector<ContactRecord> out;
    for (const auto& [text, record] : contacts_) out.push_back(record);
    return out;
  }
  void save_contact(const ContactRecord& record) override { contacts_.insert_or_assign(record.handle.text(), record); }
  void delete_contact(const Handle& handle) override { contacts_.erase(handle.text()); }
  std::optional<ContactSettings> load_contact_settings() override { return settings_; }
  void save_contact_settings(const ContactSettings& settings) override { settings_ = settings; }
  bool hold_message(const HeldMessage& message) override {
    auto& held = held_[message.from.handle.text()];
    if (std::any_of(held.begin(), held.end(), [&](const HeldMessage& m) { return m.id == message.id; })) return false;
    if (held.size() >= kMaxHeldPerSender) return false;
    held.push_back(message);
    std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.sent_at < b.sent_at; });
    return true;
  }
  std::vector<HeldMessage> held_messages(const Handle& sender) override {
    auto it = held_.find(sender.text());
    return it == held_.end() ? std::vector<HeldMessage>{} : it->second;
  }
  std::vector<HeldMessage> take_held_messages(const Handle& sender) override {
    auto out = held_messages(sender);
    held_.erase(sender.text());
    return out;
  }
  std::optional<OutgoingMessage> load_outgoing(const Id16& id) override {
    auto it = outgoing_.find(id);
    if (it == outgoing_.end()) return std::nullopt;
    return it->second;
  }
  void save_outgoing(const OutgoingMessage& message) override {
    outgoing_.insert_or_assign(message.id, message);
    ++outgoing_saves;
  }
  void mark_seen(const Id16& id) override { seen_.insert_or_assign(id, true); }
  bool is_seen(const Id16& id) override { return seen_.contains(id); }
  StoreWrite keep_awaiting(const Envelope& envelope) override {
    if (fail_writes) return std::unexpected(std::string(kFullDisk));
    for (const auto& kept : awaiting_) {
      if (kept.id == envelope.id) return {};
    }
    awaiting_.push_back(envelope);
    return {};
  }
  std::vector<Envelope> awaiting_identity() override { return awaiting_; }
  void drop_awaiting(const Id16& id) override {
    std::erase_if(awaiting_, [&](const Envelope& e) { return e.id == id; });
  }

  int outgoing_saves = 0;
  // While set, session and pre-key writes fail as on a full disk.
  bool fail_writes = false;
  static constexpr std::string_view kFullDisk = "database or disk is full";

 private:
  std::optional<LocalIdentity> identity_;
  std::optional<PreKeyState> prekeys_;
  std::map<DeviceAddress, OstrelSessionRecord> sessions_;
  std::map<std::string, DeviceList> pins_;
  std::map<std::string, ContactRecord> contacts_;
  std::optional<ContactSettings> settings_;
  std::map<std::string, std::vector<HeldMessage>> held_;
  std::map<Id16, OutgoingMessage> outgoing_;
  std::map<Id16, bool> seen_;
  std::vector<Envelope> awaiting_;
};

}  // namespace ostrel::msg::testing
