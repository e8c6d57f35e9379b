// The owner's agent in the intents protocol. It checks every agent payload
// that arrives (schema, size, format, certificate, revocations, signature,
// sender, time, replay, scope, pauses, policy, rate, thread and round),
// answers on its own only where the owner's policy says `Auto`, puts
// everything else in front of the owner as a waiting item with fixed
// choices, carries out the owner's choice, expires exchanges and writes
// every step to the audit sink. It has no clock, no storage and no threads:
// every time is passed in, ids come from the random source it is given, and
// all state is in memory. Its owner serialises every call.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "msg/agent_intents/audit.h"
#include "msg/agent_intents/decide.h"
#include "msg/agent_intents/message.h"
#include "msg/agent_intents/policy.h"
#include "msg/agent_intents/providers.h"
#include "msg/signal/keys.h"

namespace ostrel::msg::agent_intents {

inline constexpr std::size_t kMaxBodyBytes = 16'384;
inline constexpr std::uint8_t kAgentSchema = 1;

struct AgentLimits {
  std::uint64_t per_day = 20;
  std::uint64_t open_per_category = 3;
  std::int32_t utc_offset_minutes = 0;
};

struct Thread {
  IntentMessage opener;
  std::optional<IntentMessage> theirs;  // with its note
  std::optional<IntentMessage> ours;
  std::set<Id16> answered;  // our intents the peer answered
  std::set<Id16> replied;   // the peer's intents we answered
  std::uint64_t expires_at_ms = 0;
  bool mine = false;
  bool closed = false;
  std::optional<IntentCategory> category;  // none for our own needs_human opener

  bool live(std::uint64_t now) const { return !closed && now < expires_at_ms; }
};

struct NeedsYouItem {
  std::uint64_t id = 0;
  Handle peer;
  std::string title;
  std::string summary;
  std::string disclosure;
  std::vector<OwnerChoice> choices;
  std::optional<std::string> note;
  ItemContext context;
  Id16 thread{};
  Id16 intent_id{};
  std::uint64_t expires_at_ms = 0;
  IntentCategory category = IntentCategory::ProposeMeeting;
  std::uint8_t round = 1;
};

struct NoticeRecord {
  Handle peer;
  std::optional<std::string> agent_label;
  Notice notice;
  std::optional<Id16> thread;
  std::uint64_t at_ms = 0;
};

struct Outbound {
  Handle to;
  Bytes body;  // the encoded AgentBody
  IntentMessage message;
  std::uint8_t schema = kAgentSchema;
};

struct Received {
  std::vector<Outbound> outbound;
  std::vector<std::uint64_t> needs_you;
  std::optional<std::string_view> dropped;
};

struct HostError {
  enum class Kind : std::uint8_t {
    ContactOff, NotCertified, RateLimited, PeerPaused, InvalidIntent, UnknownItem, ChoiceNotAllowed, Stale,
    UnsafeText, TooLarge, AutoNotAllowed,
  };
  Kind kind;
  std::string_view rule;  // InvalidIntent: the failed rule

  static HostError of(Kind kind) { return HostError{kind, {}}; }
  bool operator==(const HostError&) const = default;
};

struct Introduction {
  Handle first;
  Handle second;
  std::optional<ContactCard> first_card;
  Id16 first_thread{};
  std::optional<Id16> second_thread;
  bool closed = false;
  IntroReason reason = IntroReason::Other;
};

class AgentHost {
 public:
  AgentHost(AgentCertificate certificate, SigningKey signing_key, PolicyTable policy,
            std::unique_ptr<CalendarProvider> calendar, std::unique_ptr<ContactsProvider> contacts,
            std::unique_ptr<AuditSink> sink, AgentLimits limits, RandomSource& random = system_random());
  // For tests: nothing in the program records an introduction yet, so the
  // steps of one can only run on introductions given here.
  AgentHost(AgentCertificate certificate, SigningKey signing_key, PolicyTable policy,
            std::unique_ptr<CalendarProvider> calendar, std::unique_ptr<ContactsProvider> contacts,
            std::unique_ptr<AuditSink> sink, AgentLimits limits, RandomSource& random,
            std::map<Id16, Introduction> introductions);

  // Never fails: every rejection is a drop with a reason.
  Received receive(const Handle& peer, const std::optional<Key32>& pinned, std::uint8_t schema, ByteView payload,
                   std::uint64_t now);

  std::expected<Outbound, HostError> build(const Handle& peer, const Id16& thread, const IntentMessage* parent,
                                           std::uint8_t round, Approval approval, Payload payload,
                                           std::optional<std::string> note, std::uint64_t now);
  std::expected<Outbound, HostError> open(const Handle& peer, Payload payload, std::optional<std::string> note,
                                          std::uint64_t now);
  Received pause_pair(const Handle& peer, const IntentMessage& message, ByteView raw,
                      const std::optional<std::string>& label, std::uint64_t now);
  std::vector<Outbound> intro_step(const Handle& peer, const IntentMessage& message, const Id16& intro,
                                   const std::optional<ContactCard>& card, std::uint64_t now);
  void close_intro(const Id16& id, Introduction& introduction, std::uint64_t now, std::vector<Outbound>& list);

  // Waiting items by ascending id.
  std::vector<const NeedsYouItem*> needs_you() const;
  const NeedsYouItem* item(std::uint64_t id) const;
  std::expected<std::vector<Outbound>, HostError> resolve(std::uint64_t item_id, const OwnerChoice& choice,
                                                          std::optional<std::string> note, std::uint64_t now);
  void tick(std::uint64_t now);

  PolicyTable& policy() { return policy_; }
  const AgentCertificate& certificate() const { return certificate_; }
  std::vector<NoticeRecord>& notices() { return notices_; }
  std::vector<NoticeRecord> take_notices() { return std::exchange(notices_, {}); }
  const Handle& handle() const { return handle_; }
  const Thread* thread(const Handle& peer, const Id16& id) const;
  const Introduction* introduction(const Id16& id) const;

 private:
  using ThreadKey = std::pair<std::string, Id16>;
  struct IdHash {
    std::size_t operator()(const Id16& id) const noexcept;
  };

  Received drop_in(const Handle& peer, const IntentMessage* message, ByteView raw, std::string_view reason,
                   std::uint64_t now);
  void audit(AuditDirection direction, const Handle& peer, const IntentMessage* message, ByteView raw,
             std::string outcome, std::vector<std::string> disclosed, std::string reason, std::uint64_t now);
  void notify(const Handle& peer, std::optional<std::string> label, Notice notice, std::optional<Id16> thread,
              std::uint64_t now);
  std::uint64_t push_item(const Handle& peer, const IntentMessage& message, const SignedIntent& signed_intent,
                          ItemContext context, std::vector<OwnerChoice> choices);
  std::uint64_t count_recent(std::deque<std::uint64_t>& times, std::uint64_t now);
  std::uint64_t open_threads(const Handle& peer, IntentCategory category, bool mine, std::uint64_t now) const;
  void drop_items(const Handle& peer, const Id16& thread);
  Id16 random_id();
  Received checked_receive(const Handle& peer, const SignedIntent& signed_intent, ByteView raw, std::uint64_t now);
  Received carry_out(const Handle& peer, const SignedIntent& signed_intent, Decision decision, std::uint64_t now);

  Handle handle_;
  AgentCertificate certificate_;
  SigningKey signing_key_;
  PolicyTable policy_;
  std::unique_ptr<CalendarProvider> calendar_;
  std::unique_ptr<ContactsProvider> contacts_;
  std::unique_ptr<AuditSink> sink_;
  AgentLimits limits_;
  RandomSource* random_;
  std::map<ThreadKey, Thread> threads_;
  std::unordered_map<Id16, std::uint64_t, IdHash> seen_;
  std::unordered_map<std::string, std::uint64_t> revocation_floors_;
  std::unordered_map<std::string, std::deque<std::uint64_t>> inbound_times_;
  std::unordered_map<std::string, std::deque<std::uint64_t>> outbound_times_;
  std::set<std::string> paused_;
  std::map<Id16, Introduction> introductions_;
  std::vector<NoticeRecord> notices_;
  std::map<std::uint64_t, NeedsYouItem> items_;
  std::uint64_t next_item_id_ = 1;
};

// The drop reason of a certificate that failed its check.
std::string_view cert_drop_reason(CertError error);

}  // namespace ostrel::msg::agent_intents
