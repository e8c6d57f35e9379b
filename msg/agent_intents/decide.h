// What to do with an intent that passed every check of the host: refuse it
// with a reason, answer it automatically (only under an `Auto` setting, and
// only free/busy and RSVPs), put it to the owner with a fixed list of
// choices, or only tell the owner. Pure functions of their inputs plus
// read-only calls to the calendar; nothing is stored, signed or sent here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "msg/agent_intents/message.h"
#include "msg/agent_intents/policy.h"
#include "msg/agent_intents/providers.h"

namespace ostrel::msg::agent_intents {

inline constexpr std::uint64_t kDayMs = 86'400'000;

struct OwnerChoice {
  enum class Kind : std::uint8_t {
    AcceptSlot, Counter, Decline, ShareBusy, DontShare, RecordRsvp, AcceptSplit, Dispute, DeclineSplit, ReviseSplit,
    Withdraw, MarkPaid, NotPaid, SavePlace, IgnorePlace, ShareName, DeclineIntro, TalkDirectly, Dismiss,
  };
  Kind kind = Kind::Dismiss;
  std::uint64_t slot = 0;             // AcceptSlot
  std::vector<std::uint64_t> slots;   // Counter
  std::uint8_t reason = 0;            // Dispute
  std::uint8_t item = 0;              // Dispute
  std::optional<ExpenseSplit> split;  // ReviseSplit
  bool share_name = false;            // ShareName
  bool share_email = false;
  bool share_phone = false;

  static OwnerChoice of(Kind kind) { return OwnerChoice{kind}; }
  static OwnerChoice accept_slot(std::uint64_t slot) { return OwnerChoice{Kind::AcceptSlot, slot}; }
  static OwnerChoice counter(std::vector<std::uint64_t> slots) { return OwnerChoice{Kind::Counter, 0, std::move(slots)}; }
  static OwnerChoice dispute(std::uint8_t reason, std::uint8_t item) {
    return OwnerChoice{Kind::Dispute, 0, {}, reason, item};
  }
  static OwnerChoice revise(ExpenseSplit split) { return OwnerChoice{Kind::ReviseSplit, 0, {}, 0, 0, std::move(split)}; }
  static OwnerChoice share_card(bool name, bool email, bool phone) {
    return OwnerChoice{Kind::ShareName, 0, {}, 0, 0, std::nullopt, name, email, phone};
  }
  bool operator==(const OwnerChoice&) const = default;
};

struct MeetingContext {
  MeetingPurpose purpose;
  bool counter_allowed;
  std::uint16_t duration;
  Interval window;
  std::vector<std::uint64_t> offered;
  bool operator==(const MeetingContext&) const = default;
};
struct AvailabilityContext {
  std::string tz;
  Interval window;
  std::uint16_t granularity;
  bool operator==(const AvailabilityContext&) const = default;
};
struct RsvpContext {
  RsvpResponse response;
  Id16 event_ref;
  std::uint8_t plus;
  bool operator==(const RsvpContext&) const = default;
};
struct SplitContext {
  bool counter_allowed;
  ExpenseSplit split;
  bool operator==(const SplitContext&) const = default;
};
struct DisputedSplitContext {
  std::uint8_t item;
  bool counter_allowed;
  ExpenseSplit split;
  bool operator==(const DisputedSplitContext&) const = default;
};
struct SettleUpContext {
  SettleUp settle;
  bool operator==(const SettleUpContext&) const = default;
};
struct PlaceContext {
  std::string place_id;
  std::string name;
  std::optional<std::string> url;
  PlaceReason reason;
  bool operator==(const PlaceContext&) const = default;
};
struct IntroContext {
  Id16 intro;
  IntroReason reason;
  bool operator==(const IntroContext&) const = default;
};

struct ItemContext {
  std::variant<MeetingContext, AvailabilityContext, RsvpContext, SplitContext, DisputedSplitContext, SettleUpContext,
               PlaceContext, IntroContext>
      value;

  template <typename T>
  const T* as() const { return std::get_if<T>(&value); }
  bool permits(const OwnerChoice& choice) const;
  bool operator==(const ItemContext&) const = default;
};

struct Notice {
  enum class Kind : std::uint8_t {
    MeetingAgreed, MeetingDeclined, BusyReceived, BusyShared, RsvpRecorded, RsvpAcknowledged, SplitAccepted,
    SplitDeclined, SettleAnswered, PlaceAnswered, IntroAnswered, IntroCompleted, IntroClosed, IntroDone,
    IntroForwarded, TalkDirectly, Withdrawn, Unverified, AgentOff, RevocationApplied, PairPaused, ThreadExpired,
  };
  Kind kind;
  MeetingPurpose purpose = MeetingPurpose::Meeting;  // MeetingAgreed
  std::uint16_t duration = 0;
  std::uint64_t slot = 0;
  Interval window;                  // BusyReceived
  std::vector<Interval> busy_blocks;
  Id16 event_ref{};                 // RsvpRecorded, RsvpAcknowledged
  std::uint8_t plus = 0;
  RsvpResponse response = RsvpResponse::Yes;
  bool flag = false;                // SettleAnswered: paid; PlaceAnswered: saved
  Id16 intro{};                     // the introduction notices
  std::optional<ContactCard> card;  // IntroAnswered, IntroCompleted
  std::uint8_t reason = 0;          // TalkDirectly: the needs-human code
  std::string_view reason_text;     // Unverified
  std::uint64_t floor = 0;          // RevocationApplied

  static Notice of(Kind kind) { return Notice{kind}; }
  bool operator==(const Notice&) const = default;
};

struct Refuse {
  std::string_view reason;
};
struct Reply {
  Payload payload;
  Notice notice;
};
struct NeedsYou {
  std::vector<OwnerChoice> choices;
  ItemContext context;
};
struct Notify {
  Notice notice;
};
using Decision = std::variant<Refuse, Reply, NeedsYou, Notify>;

struct DecideInput {
  const Handle& own_handle;
  const Handle& peer;
  const IntentMessage& message;   // its note removed
  const IntentMessage* opener;    // the thread's first intent
  const IntentMessage* ours;      // the owner's latest intent in the thread
  PolicySetting setting;
};

Decision decide(const DecideInput& input, CalendarProvider& calendar);
Decision meeting_options(const MeetingProposal& proposal, const std::vector<std::uint64_t>& slots,
                         std::uint8_t round, CalendarProvider& calendar);
std::vector<std::uint64_t> counter_slots(const Interval& window, std::uint16_t duration,
                                         const std::vector<std::uint64_t>& proposed, CalendarProvider& calendar);
Availability coarse_busy(const AvailabilityRequest& request, CalendarProvider& calendar);

}  // namespace ostrel::msg::agent_intents
