// The automatic decisions: which intents are refused, answered on their
// own, put to the owner or only told, and the meeting times offered back.
#include <gtest/gtest.h>

#include "msg/agent_intents/decide.h"
#include "msg/agent_intents/tests/fixtures.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;
using Choice = OwnerChoice::Kind;

// 2024-01-01 was a Monday.
constexpr std::uint64_t kMonday = 1'704'067'200'000;

struct Decider {
  FakeCalendar calendar;
  PolicySetting setting = PolicySetting::Ask;
  std::optional<IntentMessage> opener;
  std::optional<IntentMessage> ours;

  Decision operator()(const IntentMessage& m) {
    return decide({kBob, kAlice, m, opener ? &*opener : nullptr, ours ? &*ours : nullptr, setting}, calendar);
  }
};

std::vector<Choice> kinds(const Decision& d) {
  std::vector<Choice> out;
  for (const auto& c : std::get<NeedsYou>(d).choices) out.push_back(c.kind);
  return out;
}

std::string_view refused(const Decision& d) {
  auto r = std::get_if<Refuse>(&d);
  return r ? r->reason : "";
}

TEST(AgentDecide, ControlIntentsAreToldEvenWhenOff) {
  Decider d;
  d.setting = PolicySetting::Off;
  auto talk = d(message_with(sample_payload(IntentKind::NeedsHuman)));
  EXPECT_EQ(std::get<Notify>(talk).notice.kind, Notice::Kind::TalkDirectly);
  EXPECT_EQ(std::get<Notify>(talk).notice.reason, 3);
  EXPECT_EQ(std::get<Notify>(d(message_with(sample_payload(IntentKind::Cancel)))).notice.kind, Notice::Kind::Withdrawn);
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::SharePlace)))), "agent off for this contact or intent");
}

TEST(AgentDecide, FreeBusyIsAskedOrAnsweredCoarsely) {
  Decider d;
  AvailabilityRequest request{{kMonday, kMonday + 24 * kHour}, 30, "UTC"};
  auto asked = d(message_with(request));
  EXPECT_EQ(kinds(asked), (std::vector<Choice>{Choice::ShareBusy, Choice::DontShare}));
  d.setting = PolicySetting::Auto;
  const std::uint64_t ten = kMonday + 10 * kHour;
  d.calendar.busy_times = {{ten + 10 * kMinuteMs, ten + 20 * kMinuteMs},
                           {kMonday + 9 * kHour, kMonday + 9 * kHour + 30 * kMinuteMs},
                           {kMonday + 9 * kHour + 30 * kMinuteMs, ten},
                           {kMonday - kHour, kMonday + 10 * kMinuteMs}};
  auto reply = std::get<Reply>(d(message_with(request)));
  EXPECT_EQ(reply.notice.kind, Notice::Kind::BusyShared);
  const auto& a = std::get<Availability>(reply.payload.value);
  EXPECT_EQ(a.busy_blocks, (std::vector<Interval>{{kMonday, kMonday + 30 * kMinuteMs},
                                                  {kMonday + 9 * kHour, ten + 30 * kMinuteMs}}));
  EXPECT_FALSE(Payload(a).validate());
}

TEST(AgentDecide, AnAnswerMustFitWhatWeAsked) {
  Decider d;
  d.ours = message_with(AvailabilityRequest{{0, kHour}, 30, "UTC"});
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::Availability)))), "availability nobody asked for");
  d.ours = message_with(sample_payload(IntentKind::ShareAvailability));
  EXPECT_EQ(std::get<Notify>(d(message_with(sample_payload(IntentKind::Availability)))).notice.kind,
            Notice::Kind::BusyReceived);

  d.opener = message_with(sample_payload(IntentKind::ProposeMeeting));
  d.ours = d.opener;
  auto accept = [](std::uint64_t slot) { return message_with(MeetingReply{MeetingReply::Kind::Accept, slot, {}}); };
  EXPECT_EQ(refused(d(accept(1'800'000))), "accepted slot was not offered");
  auto agreed = std::get<Notify>(d(accept(900'000))).notice;
  EXPECT_EQ(agreed.kind, Notice::Kind::MeetingAgreed);
  EXPECT_EQ(agreed.duration, 30);
  // The window ends at 02:00; a 30-minute meeting at 01:45 ends a quarter past.
  auto late = message_with(MeetingReply{MeetingReply::Kind::Counter, 0, {kHour + 45 * kMinuteMs}});
  EXPECT_EQ(refused(d(late)), "counter outside the window");

  d.ours.reset();
  EXPECT_EQ(refused(d(accept(900'000))), "we offered nothing to answer");
  d.opener.reset();
  EXPECT_EQ(refused(d(accept(900'000))), "no proposal in this thread");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::RsvpAck)))), "ack for an rsvp we did not send");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::Rsvp)))), "rsvp for an event we did not create");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::SettleReply)))), "no settle-up to answer");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::PlaceReply)))), "no place to answer");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::ExpenseAccept)))), "no split to answer");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::IntroReply)))), "no introduction to answer");
  EXPECT_EQ(refused(d(message_with(sample_payload(IntentKind::IntroClosed)))), "no introduction to close");
}

TEST(AgentDecide, MeetingsOfferFreeSlotsCountersAndAlwaysDeclineAndTalk) {
  Decider d;
  MeetingProposal p{MeetingPurpose::Meeting, 60, {kMonday + 8 * kHour, kMonday + 2 * 24 * kHour + 18 * kHour},
                    {kMonday + 9 * kHour, kMonday + 14 * kHour}, {}, "UTC"};
  auto options = std::get<NeedsYou>(d(message_with(p)));
  ASSERT_EQ(options.choices.size(), 5u);
  EXPECT_EQ(options.choices[0], OwnerChoice::accept_slot(kMonday + 9 * kHour));
  EXPECT_EQ(options.choices[2].slots, (std::vector<std::uint64_t>{kMonday + 33 * kHour, kMonday + 38 * kHour,
                                                                  kMonday + 57 * kHour, kMonday + 62 * kHour}));
  EXPECT_EQ(options.choices[3].kind, Choice::Decline);
  EXPECT_EQ(options.choices[4].kind, Choice::TalkDirectly);
  EXPECT_TRUE(options.context.as<MeetingContext>()->counter_allowed);

  // Busy at 09:00 and 14:00 every day: half-hour steps from 07:00 to 16:00 instead.
  for (int day = 0; day < 3; ++day) {
    for (std::uint64_t h : {9, 14}) {
      d.calendar.busy_times.push_back({kMonday + (24 * day + h) * kHour, kMonday + (24 * day + h + 1) * kHour});
    }
  }
  auto busy = std::get<NeedsYou>(d(message_with(p)));
  EXPECT_EQ(kinds(busy), (std::vector<Choice>{Choice::Counter, Choice::Decline, Choice::TalkDirectly}));
  EXPECT_EQ(busy.choices[0].slots,
            (std::vector<std::uint64_t>{kMonday + 8 * kHour, kMonday + 10 * kHour, kMonday + 11 * kHour,
                                        kMonday + 12 * kHour, kMonday + 13 * kHour}));

  IntentMessage round4 = message_with(MeetingReply{MeetingReply::Kind::Counter, 0, {kMonday + 10 * kHour}});
  round4.round = 4;
  d.opener = message_with(p);
  d.ours = d.opener;
  d.calendar.busy_times.clear();
  auto last = std::get<NeedsYou>(d(round4));
  EXPECT_EQ(kinds(last), (std::vector<Choice>{Choice::AcceptSlot, Choice::Decline, Choice::TalkDirectly}));
  EXPECT_FALSE(last.context.as<MeetingContext>()->counter_allowed);
}

TEST(AgentDecide, SplitsAndTheirReplies) {
  Decider d;
  ExpenseSplit theirs{*Currency::parse("EUR"), 1000, kAlice, 1, {{kAlice, 500}, {kBob, 500}}, {{"Soup", 1000}}};
  EXPECT_EQ(kinds(d(message_with(theirs))),
            (std::vector<Choice>{Choice::AcceptSplit, Choice::DeclineSplit, Choice::TalkDirectly}));
  ExpenseSplit other_payer = theirs;
  other_payer.payer = kBob;
  EXPECT_EQ(refused(d(message_with(other_payer))), "payer is not the sender");
  ExpenseSplit without_us = theirs;
  without_us.shares = {{kAlice, 1000}};
  EXPECT_EQ(refused(d(message_with(without_us))), "we are not part of this split");
  IntentMessage revision = message_with(theirs);
  revision.parent = id16(3);
  revision.round = 2;
  EXPECT_EQ(refused(d(revision)), "revision without a dispute");
  d.ours = message_with(sample_payload(IntentKind::ExpenseDispute));
  EXPECT_TRUE(std::holds_alternative<NeedsYou>(d(revision)));

  ExpenseSplit ours = theirs;
  ours.payer = kBob;
  ours.items = {{"A", 300}, {"B", 300}, {"C", 400}};
  d.ours = message_with(ours);
  auto dispute = [](std::uint8_t item) { return message_with(ExpenseReply{ExpenseReply::Kind::Dispute, item, 0}); };
  EXPECT_EQ(refused(d(dispute(3))), "disputed line does not exist");
  auto disputed = std::get<NeedsYou>(d(dispute(2)));
  EXPECT_EQ(kinds(disputed), (std::vector<Choice>{Choice::Withdraw, Choice::TalkDirectly}));
  EXPECT_EQ(disputed.context.as<DisputedSplitContext>()->item, 2);
}

TEST(AgentDecide, IntroductionsNeedConsentAndTheRightCards) {
  Decider d;
  auto asked = std::get<NeedsYou>(d(message_with(sample_payload(IntentKind::IntroduceContact))));
  EXPECT_EQ(asked.choices[0], OwnerChoice::share_card(true, false, false));
  d.ours = message_with(IntroReply{id16(0x22), bob_card()});
  IntroComplete naming_us{id16(0x22), ContactCard{kBob, std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(refused(d(message_with(naming_us))), "no consented introduction");
  IntroComplete other{id16(0x22), ContactCard{handle("c@x.org"), std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(std::get<Notify>(d(message_with(other))).notice.kind, Notice::Kind::IntroCompleted);

  d.ours = message_with(IntroduceContact{id16(0x22), IntroReason::Work});
  EXPECT_EQ(refused(d(message_with(IntroReply{id16(0x22), bob_card()}))), "card for someone else");
  auto answered = std::get<Notify>(d(message_with(IntroReply{id16(0x22), ContactCard{kAlice, {}, {}, {}}})));
  EXPECT_EQ(answered.notice.kind, Notice::Kind::IntroAnswered);
}

TEST(AgentDecide, PermitsMatchesChoicesToContexts) {
  ItemContext meeting{MeetingContext{MeetingPurpose::Call, true, 30, {0, 2 * kHour}, {900'000}}};
  ItemContext split{SplitContext{true, sample_split()}};
  ItemContext disputed{DisputedSplitContext{0, true, sample_split()}};
  for (const ItemContext* c : {&meeting, &split, &disputed}) {
    EXPECT_TRUE(c->permits(OwnerChoice::of(Choice::Dismiss)));
    EXPECT_TRUE(c->permits(OwnerChoice::of(Choice::TalkDirectly)));
  }
  EXPECT_FALSE(split.permits(OwnerChoice::of(Choice::Decline)));
  EXPECT_TRUE(meeting.permits(OwnerChoice::accept_slot(900'000)));
  EXPECT_FALSE(meeting.permits(OwnerChoice::accept_slot(1'800'000)));
  EXPECT_TRUE(meeting.permits(OwnerChoice::counter({0, kHour + 30 * kMinuteMs})));
  EXPECT_FALSE(meeting.permits(OwnerChoice::counter({kHour + 45 * kMinuteMs})));
  EXPECT_FALSE(meeting.permits(OwnerChoice::counter({kHour, 0})));
  EXPECT_FALSE(split.permits(OwnerChoice::dispute(0, 0)));  // the split has no lines
  ExpenseSplit revised = sample_split();
  revised.shares = {{kAlice, 500}, {kBob, 500}};
  EXPECT_TRUE(disputed.permits(OwnerChoice::revise(revised)));
  revised.currency = *Currency::parse("USD");
  EXPECT_FALSE(disputed.permits(OwnerChoice::revise(revised)));
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
