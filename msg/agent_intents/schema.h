// The payloads of intents: every record an intent can carry, its wire form
// and its field rules. A decoder checks the rules while it reads, so a
// payload that decodes is valid; `validate` applies the same rules to a
// payload built in memory and answers the fixed label of the first failed
// rule. Enumerations travel as one byte holding their value plus one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "msg/proto/codec.h"
#include "msg/proto/ids.h"

namespace ostrel::msg::agent_intents {

// Bit n of a certificate's allowed set, key of the policy table.
enum class IntentCategory : std::uint8_t {
  ProposeMeeting, ShareAvailability, Rsvp, SplitExpense, SettleUp, SharePlace, IntroduceContact,
};
inline constexpr std::size_t kCategories = 7;
std::string_view category_name(IntentCategory category);

// Success, or the label of the first failed rule.
using Check = std::optional<std::string_view>;

inline constexpr std::uint64_t kQuarterHourMs = 900'000;
inline constexpr std::uint64_t kMinuteMs = 60'000;
inline constexpr std::uint64_t kMaxWindowMs = 1'209'600'000;  // 14 days

// Half-open [start, end).
struct Interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  static Decoded<Interval> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Interval&) const = default;
};

enum class MeetingPurpose : std::uint8_t { Meal, Coffee, Drinks, Meeting, Call, GetTogether };
enum class RsvpResponse : std::uint8_t { Yes, No, Maybe };
enum class PlaceReason : std::uint8_t { Recommend, MeetAt, Shared };
enum class IntroReason : std::uint8_t { Work, DesignWork, Social, Other };

inline constexpr std::uint8_t kSettleMethods = 4;
inline constexpr std::uint8_t kDisputeReasons = 3;
inline constexpr std::uint8_t kNeedsHumanReasons = 7;

class Currency {
 public:
  static std::optional<Currency> parse(std::string_view text);
  std::string_view code() const { return code_; }
  int exponent() const;
  // "EUR 12.05", "JPY 1200".
  std::string format(std::uint64_t amount) const;
  bool operator==(const Currency&) const = default;

 private:
  explicit Currency(std::string_view code) : code_(code) {}
  std::string code_;
};

struct MeetingProposal {
  static constexpr std::size_t kMaxSlots = 5;

  MeetingPurpose purpose = MeetingPurpose::Meeting;
  std::uint16_t duration = 0;  // minutes
  Interval window;
  std::vector<std::uint64_t> slots;
  std::optional<std::string> area_hint;
  std::string tz;

  Check validate() const;
  static Decoded<MeetingProposal> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const MeetingProposal&) const = default;
};

struct MeetingReply {
  enum class Kind : std::uint8_t { Accept, Counter, Decline };
  Kind kind = Kind::Decline;
  std::uint64_t slot = 0;            // Accept
  std::vector<std::uint64_t> slots;  // Counter

  Check validate() const;
  static Decoded<MeetingReply> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const MeetingReply&) const = default;
};

struct AvailabilityRequest {
  Interval window;
  std::uint16_t granularity = 0;  // minutes, 30 or 60
  std::string tz;

  Check validate() const;
  static Decoded<AvailabilityRequest> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const AvailabilityRequest&) const = default;
};

struct Availability {
  static constexpr std::size_t kMaxBlocks = 336;

  Interval window;
  std::uint16_t granularity = 0;
  std::vector<Interval> busy_blocks;

  Check validate() const;
  static Decoded<Availability> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Availability&) const = default;
};

struct Rsvp {
  static constexpr std::uint8_t kMaxPlus = 10;

  Id16 event_ref{};
  RsvpResponse response = RsvpResponse::Yes;
  std::uint8_t plus = 0;

  Check validate() const;
  static Decoded<Rsvp> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Rsvp&) const = default;
};

struct RsvpAck {
  Id16 event_ref{};
  bool operator==(const RsvpAck&) const = default;
};

struct Share {
  Handle handle;
  std::uint64_t amount = 0;

  static Decoded<Share> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Share&) const = default;
};

struct Item {
  static constexpr std::size_t kMaxLabelChars = 48;

  std::string label;
  std::uint64_t amount = 0;

  static Decoded<Item> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Item&) const = default;
};

inline constexpr std::uint64_t kMaxAmount = 1'000'000'000;

struct ExpenseSplit {
  static constexpr std::size_t kMaxShares = 20;
  static constexpr std::size_t kMaxItems = 50;
  static constexpr std::uint32_t kMaxDay = 100'000;

  Currency currency;
  std::uint64_t total = 0;
  Handle payer;
  std::uint32_t day = 0;
  std::vector<Share> shares;
  std::vector<Item> items;

  Check validate() const;
  std::optional<std::uint64_t> share_of(const Handle& handle) const;
  static Decoded<ExpenseSplit> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const ExpenseSplit&) const = default;
};

struct ExpenseReply {
  static constexpr std::uint8_t kMaxItem = 49;
  enum class Kind : std::uint8_t { Accept, Dispute, Decline };
  Kind kind = Kind::Accept;
  std::uint8_t item = 0;    // Dispute: 0-based line
  std::uint8_t reason = 0;  // Dispute: 0 to 2

  static Decoded<ExpenseReply> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const ExpenseReply&) const = default;
};

struct SettleUp {
  Currency currency;
  std::uint64_t amount = 0;
  std::uint8_t method = 0;  // 0 to 3

  Check validate() const;
  static Decoded<SettleUp> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const SettleUp&) const = default;
};

struct SettleReply {
  bool paid = false;
  bool operator==(const SettleReply&) const = default;
};

struct PlaceShare {
  std::string place_id;
  std::string name;
  PlaceReason reason = PlaceReason::Recommend;
  std::optional<std::string> url;

  Check validate() const;
  static Decoded<PlaceShare> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const PlaceShare&) const = default;
};

struct PlaceReply {
  bool saved = false;
  bool operator==(const PlaceReply&) const = default;
};

struct ContactCard {
  Handle handle;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> phone;

  Check validate() const;
  ContactCard restricted(bool keep_name, bool keep_email, bool keep_phone) const;
  static Decoded<ContactCard> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const ContactCard&) const = default;
};

struct IntroduceContact {
  Id16 intro{};
  IntroReason reason = IntroReason::Other;
  bool operator==(const IntroduceContact&) const = default;
};

struct IntroReply {
  Id16 intro{};
  std::optional<ContactCard> card;  // absent: a refusal
  bool operator==(const IntroReply&) const = default;
};

struct IntroComplete {
  Id16 intro{};
  ContactCard card;
  bool operator==(const IntroComplete&) const = default;
};

struct IntroClosed {
  Id16 intro{};
  bool operator==(const IntroClosed&) const = default;
};

struct NeedsHuman {
  std::uint8_t reason = 0;  // 0 to 6
  bool operator==(const NeedsHuman&) const = default;
};

struct Cancel {
  bool operator==(const Cancel&) const = default;
};

// The 22 kinds of intent: a payload variant and, for the two replies with
// sub-variants, the sub-variant.
enum class IntentKind : std::uint8_t {
  ProposeMeeting, MeetingAccept, MeetingCounter, MeetingDecline, ShareAvailability, Availability, Rsvp, RsvpAck,
  SplitExpense, ExpenseAccept, ExpenseDispute, ExpenseDecline, SettleUp, SettleReply, SharePlace, PlaceReply,
  IntroduceContact, IntroReply, IntroComplete, IntroClosed, NeedsHuman, Cancel,
};

// Variants in wire-tag order (tag = index + 1).
struct Payload {
  using Value = std::variant<MeetingProposal, MeetingReply, AvailabilityRequest, Availability, Rsvp, RsvpAck,
                             ExpenseSplit, ExpenseReply, SettleUp, SettleReply, PlaceShare, PlaceReply,
                             IntroduceContact, IntroReply, IntroComplete, IntroClosed, NeedsHuman, Cancel>;
  Value value;

  Payload() = default;
  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, Payload>)
  Payload(T record) : value(std::move(record)) {}

  template <typename T>
  const T* as() const { return std::get_if<T>(&value); }

  IntentKind kind() const;
  Check validate() const;
  std::vector<std::string_view> disclosed_fields() const;

  static Decoded<Payload> get(Reader& reader);
  void put(Writer& writer) const;
  bool operator==(const Payload&) const = default;
};

bool valid_tz(std::string_view text);
bool valid_place_url(std::string_view text);

}  // namespace ostrel::msg::agent_intents
