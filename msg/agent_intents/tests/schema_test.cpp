// The payload rules and the text rules: each case changes one field of a
// valid payload and names the label that must come back.
#include <gtest/gtest.h>

#include "msg/agent_intents/schema.h"
#include "msg/agent_intents/tests/fixtures.h"
#include "msg/agent_intents/text.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;

struct PayloadCase {
  std::string name;
  IntentKind kind;
  std::function<void(Payload&)> change;
  std::optional<std::string> label;
};

template <typename T>
T& as(Payload& p) {
  return std::get<T>(p.value);
}

constexpr std::uint64_t kQ = kQuarterHourMs;

TEST(AgentSchema, PayloadRulesNameTheirLabels) {
  auto proposal = [](std::function<void(MeetingProposal&)> f) {
    return [f](Payload& p) { f(as<MeetingProposal>(p)); };
  };
  auto split = [](std::function<void(ExpenseSplit&)> f) { return [f](Payload& p) { f(as<ExpenseSplit>(p)); }; };
  auto card = [](std::function<void(ContactCard&)> f) { return [f](Payload& p) { f(*as<IntroReply>(p).card); }; };
  auto place = [](std::function<void(PlaceShare&)> f) { return [f](Payload& p) { f(as<PlaceShare>(p)); }; };
  const std::vector<PayloadCase> cases = {
      {"duration 15", IntentKind::ProposeMeeting, proposal([](auto& m) { m.duration = 15; }), std::nullopt},
      {"duration 480", IntentKind::ProposeMeeting,
       proposal([](auto& m) {
         m.duration = 480;
         m.window.end = 9 * kHour;
       }),
       std::nullopt},
      {"duration 0", IntentKind::ProposeMeeting, proposal([](auto& m) { m.duration = 0; }), "duration"},
      {"duration 10", IntentKind::ProposeMeeting, proposal([](auto& m) { m.duration = 10; }), "duration"},
      {"duration 495", IntentKind::ProposeMeeting, proposal([](auto& m) { m.duration = 495; }), "duration"},
      {"duration 481", IntentKind::ProposeMeeting, proposal([](auto& m) { m.duration = 481; }), "duration"},
      {"window of 14 days", IntentKind::ProposeMeeting, proposal([](auto& m) { m.window.end = kMaxWindowMs; }),
       std::nullopt},
      {"window 15 min longer", IntentKind::ProposeMeeting,
       proposal([](auto& m) { m.window.end = kMaxWindowMs + kQ; }), "window"},
      {"slot ending at the window's end", IntentKind::ProposeMeeting,
       proposal([](auto& m) { m.slots = {2 * kHour - 30 * kMinuteMs}; }), std::nullopt},
      {"slot ending 15 min later", IntentKind::ProposeMeeting,
       proposal([](auto& m) { m.slots = {2 * kHour - 15 * kMinuteMs}; }), "slot outside window"},
      {"no slots", IntentKind::ProposeMeeting, proposal([](auto& m) { m.slots = {}; }), "slots"},
      {"equal slots", IntentKind::ProposeMeeting, proposal([](auto& m) { m.slots = {kQ, kQ}; }), "slots"},
      {"unsafe area hint", IntentKind::ProposeMeeting, proposal([](auto& m) { m.area_hint = " soho"; }),
       "area hint"},
      {"bad time zone", IntentKind::ProposeMeeting, proposal([](auto& m) { m.tz = "utc"; }), "time zone"},
      {"counter out of order", IntentKind::MeetingCounter,
       [](Payload& p) { as<MeetingReply>(p).slots = {2 * kQ, kQ}; }, "slots"},
      {"accept off the quarter hour", IntentKind::MeetingAccept,
       [](Payload& p) { as<MeetingReply>(p).slot = kQ + 1; }, "slot"},
      {"granularity 45", IntentKind::ShareAvailability,
       [](Payload& p) { as<AvailabilityRequest>(p).granularity = 45; }, "granularity"},
      {"window at :30 with granularity 60", IntentKind::ShareAvailability,
       [](Payload& p) { as<AvailabilityRequest>(p).window = {kHour / 2, 2 * kHour}; }, "window"},
      {"touching busy blocks", IntentKind::Availability,
       [](Payload& p) {
         auto& a = as<Availability>(p);
         a.window.end = 2 * kHour;
         a.busy_blocks = {{0, kHour}, {kHour, 2 * kHour}};
       },
       "busy order"},
      {"busy block outside", IntentKind::Availability,
       [](Payload& p) { as<Availability>(p).busy_blocks = {{0, 2 * kHour}}; }, "busy block"},
      {"no with a guest", IntentKind::Rsvp,
       [](Payload& p) {
         as<Rsvp>(p).response = RsvpResponse::No;
         as<Rsvp>(p).plus = 1;
       },
       "plus"},
      {"yes with 10 guests", IntentKind::Rsvp, [](Payload& p) { as<Rsvp>(p).plus = 10; }, std::nullopt},
      {"yes with 11 guests", IntentKind::Rsvp, [](Payload& p) { as<Rsvp>(p).plus = 11; }, "plus"},
      {"shares short of the total", IntentKind::SplitExpense, split([](auto& s) { s.shares[1].amount = 399; }),
       "shares do not sum to the total"},
      {"one handle twice", IntentKind::SplitExpense, split([](auto& s) { s.shares[1].handle = kAlice; }),
       "duplicate share"},
      {"items short of the total", IntentKind::SplitExpense,
       split([](auto& s) { s.items = {{"Soup", 999}}; }), "items do not sum to the total"},
      {"an item of 0", IntentKind::SplitExpense, split([](auto& s) { s.items = {{"Soup", 1000}, {"Tea", 0}}; }),
       "item"},
      {"items summing to the total", IntentKind::SplitExpense, split([](auto& s) { s.items = {{"Soup", 1000}}; }),
       std::nullopt},
      {"total 0", IntentKind::SplitExpense, split([](auto& s) { s.total = 0; }), "total"},
      {"day above the bound", IntentKind::SplitExpense, split([](auto& s) { s.day = 100'001; }), "day"},
      {"settle 0", IntentKind::SettleUp, [](Payload& p) { as<SettleUp>(p).amount = 0; }, "amount"},
      {"place id with every allowed sign", IntentKind::SharePlace, place([](auto& s) { s.place_id = "Ab9:_.-"; }),
       std::nullopt},
      {"place id with a space", IntentKind::SharePlace, place([](auto& s) { s.place_id = "a b"; }), "place id"},
      {"empty place id", IntentKind::SharePlace, place([](auto& s) { s.place_id = ""; }), "place id"},
      {"place url", IntentKind::SharePlace, place([](auto& s) { s.url = "https://maps.example.com/p/1?q=2"; }),
       std::nullopt},
      {"plain http", IntentKind::SharePlace, place([](auto& s) { s.url = "http://maps.example.com/p"; }),
       "place url"},
      {"upper-case host", IntentKind::SharePlace, place([](auto& s) { s.url = "https://Maps.example.com/p"; }),
       "place url"},
      {"host without a dot", IntentKind::SharePlace, place([](auto& s) { s.url = "https://localhost/p"; }),
       "place url"},
      {"port", IntentKind::SharePlace, place([](auto& s) { s.url = "https://maps.example.com:8443/p"; }),
       "place url"},
      {"at sign", IntentKind::SharePlace, place([](auto& s) { s.url = "https://maps.example.com/p@x"; }),
       "place url"},
      {"card email", IntentKind::IntroReply, card([](auto& c) { c.email = "b@x.io"; }), std::nullopt},
      {"card email empty local", IntentKind::IntroReply, card([](auto& c) { c.email = "@x.io"; }), "card email"},
      {"card email no dot", IntentKind::IntroReply, card([](auto& c) { c.email = "b@xio"; }), "card email"},
      {"card email dot first", IntentKind::IntroReply, card([](auto& c) { c.email = "b@.x.io"; }), "card email"},
      {"card email two ats", IntentKind::IntroReply, card([](auto& c) { c.email = "b@x@x.io"; }), "card email"},
      {"card email space", IntentKind::IntroReply, card([](auto& c) { c.email = "b c@x.io"; }), "card email"},
      {"card email www", IntentKind::IntroReply, card([](auto& c) { c.email = "b@www.x.io"; }), "card email"},
      {"card phone", IntentKind::IntroReply, card([](auto& c) { c.phone = "+1 555-123 4567"; }), std::nullopt},
      {"card phone late plus", IntentKind::IntroReply, card([](auto& c) { c.phone = "1+555123"; }), "card phone"},
      {"card phone 4 digits", IntentKind::IntroReply, card([](auto& c) { c.phone = "1234"; }), "card phone"},
      {"card phone 21 bytes", IntentKind::IntroReply, card([](auto& c) { c.phone = "+1 555 123 4567 89 01"; }),
       "card phone"},
      {"card name unsafe", IntentKind::IntroComplete,
       [](Payload& p) { as<IntroComplete>(p).card.name = "Bob\n"; }, "card name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p = sample_payload(c.kind);
    c.change(p);
    auto failed = p.validate();
    EXPECT_EQ(failed ? std::optional<std::string>(*failed) : std::nullopt, c.label);
    auto decoded = from_bytes<Payload>(to_bytes(p));
    if (c.label) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().label, *c.label);
    } else {
      EXPECT_TRUE(decoded);
    }
  }
}

TEST(AgentSchema, ListsAreBoundedOnTheWire) {
  Payload six = sample_payload(IntentKind::ProposeMeeting);
  as<MeetingProposal>(six).slots = {kQ, 2 * kQ, 3 * kQ, 4 * kQ, 5 * kQ, 6 * kQ};
  EXPECT_EQ(from_bytes<Payload>(to_bytes(six)).error(), DecodeError::too_long("slots"));
  Payload blocks = sample_payload(IntentKind::Availability);
  auto& a = as<Availability>(blocks);
  a.busy_blocks.clear();
  for (int i = 0; i < 337; ++i) a.busy_blocks.push_back({0, kHour});
  EXPECT_EQ(from_bytes<Payload>(to_bytes(blocks)).error(), DecodeError::too_long("busy blocks"));
  // A forged count costs no more than the input holds.
  EXPECT_EQ(from_bytes<Payload>(unhex("040000000000000000000000000036ee80003c0150")).error(),
            DecodeError::truncated(8));
  EXPECT_EQ(from_bytes<Payload>(unhex("13")).error(), DecodeError::tag(0x13));
  EXPECT_EQ(from_bytes<Payload>(unhex("1108")).error(), DecodeError::tag(8));
  EXPECT_EQ(from_bytes<Payload>(unhex("0902")).error(), DecodeError::truncated(3));
  EXPECT_EQ(from_bytes<Payload>(unhex("09657572")).error(), DecodeError::invalid("currency"));
  EXPECT_EQ(from_bytes<Payload>(unhex("0802320001")).error(), DecodeError::invalid("item"));
}

TEST(AgentSchema, CurrenciesFormatWithTheirExponent) {
  EXPECT_EQ(Currency::parse("JPY")->format(1200), "JPY 1200");
  EXPECT_EQ(Currency::parse("USD")->format(5), "USD 0.05");
  EXPECT_EQ(Currency::parse("EUR")->format(1205), "EUR 12.05");
  EXPECT_FALSE(Currency::parse("eur"));
  EXPECT_FALSE(Currency::parse("XXX"));
}

TEST(AgentSchema, DisclosedFieldsAndRestrictedCards) {
  Payload split = sample_payload(IntentKind::SplitExpense);
  EXPECT_EQ(split.disclosed_fields().size(), 5u);
  as<ExpenseSplit>(split).items = {{"Soup", 1000}};
  EXPECT_EQ(split.disclosed_fields().back(), "items");
  ContactCard full{kBob, "Bob", "b@x.io", "+15551234"};
  EXPECT_EQ(full.restricted(false, false, false), (ContactCard{kBob, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(full.restricted(true, false, true), (ContactCard{kBob, "Bob", std::nullopt, "+15551234"}));
  EXPECT_EQ(Payload(IntroReply{id16(1), full}).disclosed_fields(),
            (std::vector<std::string_view>{"card.handle", "card.name", "card.email", "card.phone"}));
  EXPECT_EQ(sample_split().share_of(kBob), 400u);
  EXPECT_FALSE(sample_split().share_of(handle("c@x.org")));
}

TEST(AgentText, SafeTextTable) {
  struct Case {
    std::string text;
    std::size_t max;
    bool urls;
    bool safe;
  };
  const std::string name64 = std::string(63, 'a') + "\u00e9";
  const Case cases[] = {
      {name64, 64, false, true},
      {name64 + "a", 64, false, false},
      {" Ann", 64, false, false},
      {"Ann\u200B", 64, false, false},
      {"Ann\u00A0", 64, false, false},
      {"go to www.x", 64, false, false},
      {"go to www.x", 64, true, true},
      {"two\nlines", 64, true, false},
      {"soft\u00ADhyphen", 64, true, false},
      {"tag\U000E0041", 64, true, false},
      {"", 64, true, false},
      {"\xff", 64, true, false},
      {"data:", 64, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_text(c.text, c.max, c.urls), c.safe) << c.text;
}

TEST(AgentText, TimeZones) {
  for (std::string ok : {"UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT+5", "Etc/GMT-14"}) {
    EXPECT_TRUE(valid_tz(ok)) << ok;
  }
  for (std::string bad : std::vector<std::string>{"utc", "Europe", "GMT", "europe/berlin", "Europe/Berlin/", "Europe//Berlin", "Mars/Base",
                          "Europe/" + std::string(58, 'a')}) {
    EXPECT_FALSE(valid_tz(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
