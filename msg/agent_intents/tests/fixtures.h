// Shared pieces of the intents tests: fixed handles and keys, one sample
// payload of every kind (the same values the hand-written wire bodies
// hold), valid messages around them, and fakes of the host's providers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "msg/agent_intents/decide.h"
#include "msg/agent_intents/message.h"

namespace ostrel::msg::agent_intents::testing {

inline Handle handle(std::string_view text) { return *Handle::from_canonical(text); }
inline const Handle kAlice = handle("a@x.org");
inline const Handle kBob = handle("b@x.org");

inline Id16 id16(std::uint8_t fill) {
  Id16 out;
  out.fill(fill);
  return out;
}

inline SigningKey key(std::uint8_t seed) { return SigningKey::from_seed(Bytes(32, seed)); }

inline Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline constexpr std::uint64_t kHour = 3'600'000;
inline constexpr std::uint64_t kT0 = 1'700'000'000'000;  // a time well after 1970, used as "now"

// A certificate of `owner` for the agent key of `agent_seed`, issued by the
// account key of `account_seed`, 30 days from `issued`, all categories.
inline AgentCertificate cert_for(const Handle& owner, std::uint8_t account_seed, std::uint8_t agent_seed,
                                 std::uint64_t issued = kT0 - kHour, std::uint64_t serial = 1,
                                 ContactScope scope = ContactScope::any()) {
  std::vector<IntentCategory> all;
  for (std::size_t c = 0; c < kCategories; ++c) all.push_back(static_cast<IntentCategory>(c));
  return *AgentCertificate::issue(key(account_seed), owner, key(agent_seed).public_key(), serial, issued,
                                  kMaxCertLifetimeMs, all, std::move(scope));
}

inline ContactCard bob_card() { return ContactCard{kBob, "Bob", std::nullopt, std::nullopt}; }

inline ExpenseSplit sample_split() {
  return ExpenseSplit{*Currency::parse("EUR"), 1000, kAlice, 20000, {{kAlice, 600}, {kBob, 400}}, {}};
}

// One payload per kind, in kind order; the wire test holds their bytes.
inline Payload sample_payload(IntentKind kind) {
  using K = IntentKind;
  switch (kind) {
    case K::ProposeMeeting: return MeetingProposal{MeetingPurpose::Coffee, 30, {0, 2 * kHour}, {900'000}, {}, "UTC"};
    case K::MeetingAccept: return MeetingReply{MeetingReply::Kind::Accept, 900'000, {}};
    case K::MeetingCounter: return MeetingReply{MeetingReply::Kind::Counter, 0, {900'000, 1'800'000}};
    case K::MeetingDecline: return MeetingReply{MeetingReply::Kind::Decline, 0, {}};
    case K::ShareAvailability: return AvailabilityRequest{{0, kHour}, 60, "UTC"};
    case K::Availability: return Availability{{0, kHour}, 60, {{0, kHour}}};
    case K::Rsvp: return Rsvp{id16(0x11), RsvpResponse::Yes, 2};
    case K::RsvpAck: return RsvpAck{id16(0x11)};
    case K::SplitExpense: return sample_split();
    case K::ExpenseAccept: return ExpenseReply{ExpenseReply::Kind::Accept, 0, 0};
    case K::ExpenseDispute: return ExpenseReply{ExpenseReply::Kind::Dispute, 0, 1};
    case K::ExpenseDecline: return ExpenseReply{ExpenseReply::Kind::Decline, 0, 0};
    case K::SettleUp: return SettleUp{*Currency::parse("USD"), 500, 0};
    case K::SettleReply: return SettleReply{true};
    case K::SharePlace: return PlaceShare{"p1", "Cafe", PlaceReason::MeetAt, std::nullopt};
    case K::PlaceReply: return PlaceReply{false};
    case K::IntroduceContact: return IntroduceContact{id16(0x22), IntroReason::Social};
    case K::IntroReply: return IntroReply{id16(0x22), bob_card()};
    case K::IntroComplete: return IntroComplete{id16(0x22), bob_card()};
    case K::IntroClosed: return IntroClosed{id16(0x22)};
    case K::NeedsHuman: return NeedsHuman{3};
    case K::Cancel: break;
  }
  return Cancel{};
}

// A valid message from alice to bob around `payload`: replies get a parent
// and, where their kind allows it, an opener keeps round 1.
inline IntentMessage message_with(Payload payload, std::uint64_t now = kT0) {
  const KindInfo& row = kind_info(payload.kind());
  IntentMessage m{id16(0x01), id16(0x02), std::nullopt, 1, kAlice, kBob, now, now + kHour, Approval::owner(),
                  std::move(payload), std::nullopt};
  if (row.parent == ParentRule::Always) m.parent = id16(0x03);
  return m;
}

class FakeCalendar final : public CalendarProvider {
 public:
  std::vector<Interval> busy_times;
  std::vector<Id16> own_events;
  int busy_calls = 0;

  std::vector<Interval> busy(std::uint64_t from, std::uint64_t to) override {
    ++busy_calls;
    std::vector<Interval> out;
    for (const auto& b : busy_times) {
      if (b.start < to && from < b.end) out.push_back(b);
    }
    return out;
  }
  bool owns_event(const Id16& ref) override {
    return std::find(own_events.begin(), own_events.end(), ref) != own_events.end();
  }
};

class FakeContacts final : public ContactsProvider {
 public:
  explicit FakeContacts(Handle own) : card{std::move(own), std::nullopt, std::nullopt, std::nullopt} {}
  std::map<std::string, std::string> names;
  ContactCard card;

  std::optional<std::string> display_name(const Handle& h) override {
    auto found = names.find(h.text());
    if (found == names.end()) return std::nullopt;
    return found->second;
  }
  ContactCard own_card() override { return card; }
};

}  // namespace ostrel::msg::agent_intents::testing
