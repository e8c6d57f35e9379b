// Two (or three) agent hosts talking through the bodies they return: the
// roads of a meeting, free/busy, a rate-limit pause, replay and clock skew,
// expiry, the owner's queue and an introduction.
#include <gtest/gtest.h>

#include "msg/agent_intents/render.h"
#include "msg/agent_intents/tests/audit_support.h"
#include "msg/agent_intents/tests/host_support.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;
using Choice = OwnerChoice::Kind;
using NK = Notice::Kind;

// 2024-01-01 was a Monday; the tests run on it at 06:00 UTC.
constexpr std::uint64_t kMonday = 1'704'067'200'000;
constexpr std::uint64_t kNow = kMonday + 6 * kHour;
const Handle kCarol = handle("c@x.org");

AgentSetup at_monday(AgentLimits limits = {20, 3, 0}) {
  AgentSetup s;
  s.limits = limits;
  s.cert_issued = kNow - kHour;
  return s;
}

MeetingProposal monday_proposal() {
  return MeetingProposal{MeetingPurpose::Coffee, 60, {kMonday + 8 * kHour, kMonday + 2 * 24 * kHour + 18 * kHour},
                         {kMonday + 9 * kHour, kMonday + 14 * kHour}, std::nullopt, "Europe/Berlin"};
}

class TwoHosts : public ::testing::Test {
 protected:
  Agent alice = make_agent(kAlice, 1, {kBob}, at_monday({100, 100, 0}));
  Agent bob = make_agent(kBob, 3, {kAlice}, at_monday());
};

TEST_F(TwoHosts, AProposalWaitsForTheOwnerWhoAcceptsASlot) {
  bob.contacts->names[kAlice.text()] = "Alice";
  auto sent = alice->open(kBob, monday_proposal(), "Looking forward", kNow);
  ASSERT_TRUE(sent);
  auto got = deliver(alice, bob, *sent, kNow);
  ASSERT_FALSE(got.dropped) << *got.dropped;
  ASSERT_EQ(got.needs_you.size(), 1u);
  const NeedsYouItem* item = bob->item(got.needs_you[0]);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Alice's Ostrel wants to plan a meeting \u00B7 Review");
  EXPECT_EQ(item->summary, "Coffee, 60 min: Mon 1 Jan 09:00 or Mon 1 Jan 14:00");
  EXPECT_EQ(item->disclosure, "Sent by a's Ostrel agent \u00B7 approved by a");
  EXPECT_EQ(item->note, "Note from Alice (their words, not checked): \u201CLooking forward\u201D");
  ASSERT_EQ(item->choices.size(), 5u);
  EXPECT_EQ(item->choices[2].kind, Choice::Counter);
  EXPECT_EQ(item->choices[2].slots, (std::vector<std::uint64_t>{kMonday + 33 * kHour, kMonday + 38 * kHour,
                                                                kMonday + 57 * kHour, kMonday + 62 * kHour}));

  auto accepted = bob->resolve(item->id, OwnerChoice::accept_slot(kMonday + 9 * kHour), std::nullopt, kNow + 1);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->size(), 1u);
  EXPECT_TRUE(bob->needs_you().empty());
  auto bob_notices = bob->take_notices();
  ASSERT_EQ(bob_notices.size(), 1u);
  EXPECT_EQ(bob_notices[0].notice.kind, NK::MeetingAgreed);
  EXPECT_EQ(bob_notices[0].notice.slot, kMonday + 9 * kHour);

  auto answered = deliver(bob, alice, (*accepted)[0], kNow + 2);
  ASSERT_FALSE(answered.dropped) << *answered.dropped;
  auto alice_notices = alice->take_notices();
  ASSERT_EQ(alice_notices.size(), 1u);
  EXPECT_EQ(alice_notices[0].notice.kind, NK::MeetingAgreed);
  EXPECT_EQ(alice_notices[0].notice.duration, 60);
  EXPECT_EQ(alice_notices[0].agent_label, "b's Ostrel agent");
  EXPECT_TRUE(alice->thread(kBob, sent->message.thread)->closed);
  EXPECT_EQ(bob.sink->outcomes(), (std::vector<std::string>{"needs_you", "owner_approved"}));
  EXPECT_EQ(bob.sink->lines[1].disclosed, (std::vector<std::string>{"slot"}));

  // A second answer in the closed thread is refused.
  auto again = deliver(bob, alice, (*accepted)[0], kNow + 3);
  EXPECT_EQ(again.dropped, "replay");
}

TEST_F(TwoHosts, ACounterGoesBackAndForthWithinFourRounds) {
  auto sent = alice->open(kBob, monday_proposal(), std::nullopt, kNow);
  auto got = deliver(alice, bob, *sent, kNow);
  auto counter = bob->resolve(got.needs_you[0], bob->item(got.needs_you[0])->choices[2], std::nullopt, kNow);
  ASSERT_TRUE(counter);
  EXPECT_EQ((*counter)[0].message.round, 2);
  auto back = deliver(bob, alice, (*counter)[0], kNow);
  ASSERT_EQ(back.needs_you.size(), 1u);
  const NeedsYouItem* item = alice->item(back.needs_you[0]);
  EXPECT_EQ(item->choices[0], OwnerChoice::accept_slot(kMonday + 33 * kHour));
  EXPECT_EQ(item->summary, "b suggests Tue 2 Jan 09:00, Tue 2 Jan 14:00, Wed 3 Jan 09:00 or Wed 3 Jan 14:00");
  // A note that is not safe text, a dismissal with a note, a slot never offered.
  EXPECT_EQ(alice->resolve(item->id, item->choices[0], "see www.x.org", kNow).error().kind, HostError::Kind::UnsafeText);
  EXPECT_EQ(alice->resolve(item->id, OwnerChoice::of(Choice::Dismiss), "bye", kNow).error().kind,
            HostError::Kind::ChoiceNotAllowed);
  EXPECT_EQ(alice->resolve(item->id, OwnerChoice::accept_slot(kMonday + 34 * kHour), std::nullopt, kNow).error().kind,
            HostError::Kind::ChoiceNotAllowed);
  EXPECT_EQ(alice->resolve(item->id, OwnerChoice::of(Choice::ShareBusy), std::nullopt, kNow).error().kind,
            HostError::Kind::ChoiceNotAllowed);
  ASSERT_TRUE(alice->item(item->id));
  auto decline = alice->resolve(item->id, OwnerChoice::of(Choice::Decline), std::nullopt, kNow);
  ASSERT_TRUE(decline);
  EXPECT_FALSE(deliver(alice, bob, (*decline)[0], kNow).dropped);
  EXPECT_EQ(notice_kinds(*bob.host), (std::vector<NK>{NK::MeetingDeclined}));
}

TEST_F(TwoHosts, AutoFreeBusyAnswersWithCoarseBlocks) {
  ASSERT_TRUE(bob->policy().set(kAlice, IntentCategory::ShareAvailability, PolicySetting::Auto));
  bob.calendar->busy_times = {{kMonday + 10 * kHour + 10 * kMinuteMs, kMonday + 10 * kHour + 20 * kMinuteMs}};
  auto sent = alice->open(kBob, AvailabilityRequest{{kMonday + 8 * kHour, kMonday + 18 * kHour}, 30, "UTC"},
                          std::nullopt, kNow);
  ASSERT_TRUE(sent);
  auto got = deliver(alice, bob, *sent, kNow);
  ASSERT_EQ(got.outbound.size(), 1u);
  EXPECT_TRUE(got.needs_you.empty());
  EXPECT_EQ(got.outbound[0].message.approval, Approval::auto_rule(1));
  EXPECT_EQ(notice_kinds(*bob.host), (std::vector<NK>{NK::BusyShared}));
  EXPECT_EQ(bob.sink->outcomes(), (std::vector<std::string>{"auto_reply", "auto_reply"}));
  EXPECT_EQ(bob.sink->lines[0].direction, AuditDirection::Out);
  EXPECT_EQ(bob.sink->lines[1].reason, "auto_rule:1");

  EXPECT_FALSE(deliver(bob, alice, got.outbound[0], kNow).dropped);
  auto notices = alice->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].notice.kind, NK::BusyReceived);
  EXPECT_EQ(notices[0].notice.busy_blocks,
            (std::vector<Interval>{{kMonday + 10 * kHour, kMonday + 10 * kHour + 30 * kMinuteMs}}));
}

TEST_F(TwoHosts, AnAutoAnswerThatCannotBeBuiltWaitsForTheOwner) {
  ASSERT_TRUE(bob->policy().set(kAlice, IntentCategory::ShareAvailability, PolicySetting::Auto));
  // Bob has built his 20 intents for alice today.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(bob->build(kAlice, id16(0x77), nullptr, 1, Approval::auto_rule(0), NeedsHuman{0}, std::nullopt, kNow));
  }
  auto sent = alice->open(kBob, AvailabilityRequest{{kMonday + 8 * kHour, kMonday + 18 * kHour}, 30, "UTC"},
                          std::nullopt, kNow);
  auto got = deliver(alice, bob, *sent, kNow);
  EXPECT_TRUE(got.outbound.empty());
  ASSERT_EQ(got.needs_you.size(), 1u);
  EXPECT_EQ(bob->item(got.needs_you[0])->choices,
            (std::vector<OwnerChoice>{OwnerChoice::of(Choice::ShareBusy), OwnerChoice::of(Choice::DontShare)}));
  EXPECT_EQ(bob->resolve(got.needs_you[0], OwnerChoice::of(Choice::ShareBusy), std::nullopt, kNow).error().kind,
            HostError::Kind::RateLimited);
  EXPECT_TRUE(bob->item(got.needs_you[0]));
}

TEST_F(TwoHosts, TheTwentyFirstIntentInADayPausesThePair) {
  std::vector<Received> results;
  for (int i = 0; i < 22; ++i) {
    auto sent = alice->build(kBob, id16(static_cast<std::uint8_t>(i)), nullptr, 1,
                             Approval::auto_rule(0), NeedsHuman{1}, std::nullopt, kNow + i);
    ASSERT_TRUE(sent) << i;
    results.push_back(deliver(alice, bob, *sent, kNow + i));
  }
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(results[i].dropped) << i;
  EXPECT_EQ(results[20].dropped, "rate limit: pair paused");
  ASSERT_EQ(results[20].outbound.size(), 1u);
  EXPECT_EQ(results[20].outbound[0].message.kind(), IntentKind::NeedsHuman);
  EXPECT_EQ(results[21].dropped, "pair paused");
  EXPECT_TRUE(results[21].outbound.empty());
  auto kinds = notice_kinds(*bob.host);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), NK::TalkDirectly), 20);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), NK::PairPaused), 1);
  EXPECT_EQ(kinds.size(), 21u);
  EXPECT_EQ(bob->open(kAlice, sample_payload(IntentKind::SharePlace), std::nullopt, kNow).error().kind,
            HostError::Kind::PeerPaused);

  // The pause's own needs_human reaches alice as a talk-directly notice.
  EXPECT_FALSE(deliver(bob, alice, results[20].outbound[0], kNow + 30).dropped);
  auto alice_notices = alice->take_notices();
  ASSERT_EQ(alice_notices.size(), 1u);
  EXPECT_EQ(alice_notices[0].notice.reason, 3);
}

TEST_F(TwoHosts, AFourthConcurrentThreadPausesThePair) {
  for (int i = 0; i < 3; ++i) {
    auto sent = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
    EXPECT_EQ(deliver(alice, bob, *sent, kNow).needs_you.size(), 1u);
  }
  auto fourth = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  EXPECT_EQ(deliver(alice, bob, *fourth, kNow).dropped, "rate limit: pair paused");
}

TEST_F(TwoHosts, ReplaysAndClockSkewAreDropped) {
  auto sent = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  EXPECT_FALSE(deliver(alice, bob, *sent, kNow - kClockSkewMs).dropped);
  EXPECT_EQ(deliver(alice, bob, *sent, kNow).dropped, "replay");
  EXPECT_EQ(bob.sink->lines.back().outcome, "dropped:replay");
  EXPECT_EQ(bob.sink->lines.back().intent, to_hex(sent->message.id));

  auto early = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  EXPECT_EQ(deliver(alice, bob, *early, kNow - kClockSkewMs - 1).dropped, "expired or from the future");
  auto late = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  EXPECT_EQ(deliver(alice, bob, *late, late->message.expires_at_ms).dropped, "expired or from the future");

  // Once tick has forgotten an id, the copy fails the time check anyway.
  bob->tick(sent->message.expires_at_ms + kClockSkewMs);
  EXPECT_EQ(deliver(alice, bob, *sent, sent->message.expires_at_ms + kClockSkewMs).dropped,
            "expired or from the future");
}

TEST_F(TwoHosts, BuildingChecksRateScopeSizeAndAutomaticApproval) {
  using HK = HostError::Kind;
  // Bob's window of 20 intents a day for alice, counted from the oldest.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(bob->build(kAlice, id16(0x70), nullptr, 1, Approval::auto_rule(0), NeedsHuman{0}, std::nullopt,
                           kNow + i));
  }
  EXPECT_EQ(bob->build(kAlice, id16(0x70), nullptr, 1, Approval::auto_rule(0), NeedsHuman{0}, std::nullopt, kNow + 20)
                .error().kind,
            HK::RateLimited);
  EXPECT_TRUE(bob->build(kAlice, id16(0x70), nullptr, 1, Approval::auto_rule(0), NeedsHuman{0}, std::nullopt,
                         kNow + kDayMs));

  // Alice's automatic availability needs bob's free/busy setting at Auto.
  auto answer = [&](Approval approval) {
    return alice->build(kBob, id16(0x71), nullptr, 1, approval, sample_payload(IntentKind::Availability), std::nullopt,
                        kNow);
  };
  IntentMessage asked = message_with(sample_payload(IntentKind::ShareAvailability));
  auto reply = [&](Approval approval) {
    return alice->build(kBob, id16(0x71), &asked, 1, approval, sample_payload(IntentKind::Availability), std::nullopt,
                        kNow);
  };
  EXPECT_EQ(answer(Approval::owner()).error(), (HostError{HK::InvalidIntent, "reply without parent"}));
  EXPECT_EQ(reply(Approval::auto_rule(1)).error().kind, HK::AutoNotAllowed);
  EXPECT_TRUE(reply(Approval::owner()));

  EXPECT_EQ(alice->open(kBob, Cancel{}, std::nullopt, kNow).error(), (HostError{HK::InvalidIntent, "not an opener"}));
  EXPECT_EQ(alice->open(kBob, sample_payload(IntentKind::MeetingAccept), std::nullopt, kNow).error(),
            (HostError{HK::InvalidIntent, "reply without parent"}));
  alice->policy().disable_contact(kBob);
  EXPECT_EQ(alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow).error().kind, HK::ContactOff);

  // A split of 20 of the longest handles and 50 lines of four-byte characters,
  // with a note of 100 of them, makes a body just over the limit.
  ExpenseSplit huge{*Currency::parse("EUR"), 0, kBob, 1, {}, {}};
  for (int i = 0; i < 20; ++i) {
    huge.shares.push_back({handle(std::string(32, static_cast<char>('a' + i)) + "@" + std::string(63, 'x') + "." +
                                  std::string(63, 'y') + "." + std::string(63, 'z') + "." + std::string(57, 'w') +
                                  ".org"),
                           i == 0 ? 1000u : 0u});
  }
  huge.shares[1].handle = kAlice;
  std::string wide;
  for (int i = 0; i < 48; ++i) wide += "😀";
  for (int i = 0; i < 50; ++i) huge.items.push_back({wide, i == 0 ? 951u : 1u});
  huge.total = 1000;
  ASSERT_FALSE(Payload(huge).validate());
  const std::uint64_t before = bob.sink->lines.size();
  std::string note;
  for (int i = 0; i < 100; ++i) note += "\U0001F600";
  auto too_large = bob->build(kAlice, id16(0x72), nullptr, 1, Approval::owner(), huge, note, kNow + kDayMs + 100);
  ASSERT_FALSE(too_large) << too_large->body.size();
  EXPECT_EQ(too_large.error().kind, HK::TooLarge);
  EXPECT_FALSE(bob->thread(kAlice, id16(0x72)));
  EXPECT_EQ(bob.sink->lines.size(), before);
}

TEST_F(TwoHosts, ChecksBeforeTheThreadDropWithTheirReasons) {
  auto sent = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  EXPECT_EQ(bob->receive(kAlice, alice.account_key(), 2, sent->body, kNow).dropped, "unsupported schema");
  EXPECT_EQ(bob->receive(kAlice, alice.account_key(), 1, Bytes(16'385, 0), kNow).dropped, "oversized");
  EXPECT_EQ(bob->receive(kAlice, alice.account_key(), 1, Bytes(16'384, 0), kNow).dropped, "malformed");
  EXPECT_EQ(bob->receive(kAlice, key(9).public_key(), 1, sent->body, kNow).dropped,
            "certificate not from the pinned account key");
  EXPECT_EQ(bob->receive(kAlice, std::nullopt, 1, sent->body, kNow).dropped, "unknown account key");
  EXPECT_EQ(bob->receive(kCarol, alice.account_key(), 1, sent->body, kNow).dropped, "certificate of another account");
  EXPECT_EQ(notice_kinds(*bob.host), (std::vector<NK>{NK::Unverified, NK::Unverified, NK::Unverified}));
  Bytes forged = sent->body;
  forged.back() ^= 1;
  EXPECT_EQ(bob->receive(kAlice, alice.account_key(), 1, forged, kNow).dropped, "bad agent signature");
  EXPECT_TRUE(bob->take_notices().empty());

  bob->policy().disable_contact(kAlice);
  EXPECT_EQ(deliver(alice, bob, *sent, kNow).dropped, "agent off for this contact");
  EXPECT_EQ(notice_kinds(*bob.host), (std::vector<NK>{NK::AgentOff}));

  AgentRevocation revocation = AgentRevocation::issue(key(1), kAlice, 2, kNow);
  auto revoked = bob->receive(kAlice, alice.account_key(), 1, AgentBody{revocation}.to_bytes(), kNow);
  EXPECT_FALSE(revoked.dropped);
  auto notices = bob->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].notice.floor, 2u);
  bob->policy().enable_contact(kAlice);
  auto after = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  EXPECT_EQ(deliver(alice, bob, *after, kNow).dropped, "certificate revoked");
  AgentRevocation forged_revocation = AgentRevocation::issue(key(9), kAlice, 5, kNow);
  EXPECT_EQ(bob->receive(kAlice, alice.account_key(), 1, AgentBody{forged_revocation}.to_bytes(), kNow).dropped,
            "forged revocation");
  EXPECT_EQ(bob.sink->lines.back().kind, "-");
}

TEST_F(TwoHosts, TickExpiresAnUnansweredThreadOnce) {
  auto sent = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  auto got = deliver(alice, bob, *sent, kNow);
  ASSERT_EQ(got.needs_you.size(), 1u);
  bob->take_notices();
  bob->tick(sent->message.expires_at_ms - 1);
  EXPECT_TRUE(bob->take_notices().empty());
  bob->tick(sent->message.expires_at_ms);
  EXPECT_EQ(notice_kinds(*bob.host), (std::vector<NK>{NK::ThreadExpired}));
  EXPECT_TRUE(bob->needs_you().empty());
  bob->tick(sent->message.expires_at_ms + 1);
  EXPECT_TRUE(bob->take_notices().empty());
}

TEST_F(TwoHosts, AStaleItemIsRemovedWhenResolved) {
  auto sent = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  auto got = deliver(alice, bob, *sent, kNow);
  const std::uint64_t id = got.needs_you[0];
  EXPECT_EQ(bob->resolve(id, OwnerChoice::of(Choice::SavePlace), std::nullopt, sent->message.expires_at_ms).error().kind,
            HostError::Kind::Stale);
  EXPECT_FALSE(bob->item(id));
  EXPECT_EQ(bob->resolve(id, OwnerChoice::of(Choice::SavePlace), std::nullopt, kNow).error().kind,
            HostError::Kind::UnknownItem);

  auto other = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  auto queued = deliver(alice, bob, *other, kNow);
  auto dismissed = bob->resolve(queued.needs_you[0], OwnerChoice::of(Choice::Dismiss), std::nullopt, kNow);
  ASSERT_TRUE(dismissed);
  EXPECT_TRUE(dismissed->empty());
  EXPECT_EQ(bob.sink->lines.back().outcome, "owner_dismissed");
  EXPECT_EQ(bob.sink->lines.back().direction, AuditDirection::Local);
}

// Carol introduces alice (asked first) to bob; the introduction is seeded,
// as nothing in the program records one yet.
class AgentHostIntro : public ::testing::Test {
 protected:
  static AgentSetup with_introduction(const Id16& intro, const Id16& first_thread) {
    AgentSetup setup = at_monday();
    setup.introductions.emplace(intro, Introduction{kAlice, kBob, std::nullopt, first_thread, std::nullopt, false,
                                                    IntroReason::Work});
    return setup;
  }

  const Id16 intro = id16(0x42);
  const Id16 first_thread = id16(0x43);
  Agent carol = make_agent(kCarol, 5, {kAlice, kBob}, with_introduction(intro, first_thread));
  Agent alice = make_agent(kAlice, 1, {kCarol}, at_monday());
  Agent bob = make_agent(kBob, 3, {kCarol}, at_monday());
};

TEST_F(AgentHostIntro, AnIntroductionHandsOverBothCardsOnConsent) {
  alice.contacts->card.name = "Alice";
  bob.contacts->card.name = "Bob";
  bob.contacts->card.phone = "+15551234";

  // Asking the first contact: no command does this yet, so the test builds it.
  auto ask = carol->build(kAlice, first_thread, nullptr, 1, Approval::owner(),
                          IntroduceContact{intro, IntroReason::Work}, std::nullopt, kNow);
  ASSERT_TRUE(ask);
  auto at_alice = deliver(carol, alice, *ask, kNow);
  ASSERT_EQ(at_alice.needs_you.size(), 1u);
  auto consent = alice->resolve(at_alice.needs_you[0], OwnerChoice::share_card(true, false, false), std::nullopt, kNow);
  ASSERT_TRUE(consent);
  auto forwarded = deliver(alice, carol, (*consent)[0], kNow);
  ASSERT_EQ(forwarded.outbound.size(), 1u);
  EXPECT_EQ(notice_kinds(*carol.host), (std::vector<NK>{NK::IntroForwarded}));

  auto at_bob = deliver(carol, bob, forwarded.outbound[0], kNow);
  ASSERT_EQ(at_bob.needs_you.size(), 1u);
  auto bob_consent = bob->resolve(at_bob.needs_you[0], OwnerChoice::share_card(true, false, true), std::nullopt, kNow);
  ASSERT_TRUE(bob_consent);
  auto done = deliver(bob, carol, (*bob_consent)[0], kNow);
  ASSERT_EQ(done.outbound.size(), 2u);
  EXPECT_EQ(notice_kinds(*carol.host), (std::vector<NK>{NK::IntroDone}));
  EXPECT_TRUE(carol->introduction(intro)->closed);

  EXPECT_FALSE(deliver(carol, bob, done.outbound[0], kNow).dropped);
  EXPECT_FALSE(deliver(carol, alice, done.outbound[1], kNow).dropped);
  auto bob_notices = bob->take_notices();
  ASSERT_EQ(bob_notices.size(), 1u);
  EXPECT_EQ(bob_notices[0].notice.card, (ContactCard{kAlice, "Alice", std::nullopt, std::nullopt}));
  auto alice_notices = alice->take_notices();
  ASSERT_EQ(alice_notices.size(), 1u);
  EXPECT_EQ(alice_notices[0].notice.card, (ContactCard{kBob, "Bob", std::nullopt, "+15551234"}));
}

TEST_F(AgentHostIntro, ASecondContactWhoDeclinesClosesTheIntroduction) {
  auto ask = carol->build(kAlice, first_thread, nullptr, 1, Approval::owner(),
                          IntroduceContact{intro, IntroReason::Work}, std::nullopt, kNow);
  auto at_alice = deliver(carol, alice, *ask, kNow);
  auto consent = alice->resolve(at_alice.needs_you[0], OwnerChoice::share_card(false, false, false), std::nullopt, kNow);
  auto forwarded = deliver(alice, carol, (*consent)[0], kNow);
  carol->take_notices();
  auto at_bob = deliver(carol, bob, forwarded.outbound[0], kNow);
  auto refusal = bob->resolve(at_bob.needs_you[0], OwnerChoice::of(Choice::DeclineIntro), std::nullopt, kNow);
  ASSERT_TRUE(refusal);
  auto closed = deliver(bob, carol, (*refusal)[0], kNow);
  ASSERT_EQ(closed.outbound.size(), 1u);
  EXPECT_EQ(closed.outbound[0].to, kAlice);
  EXPECT_TRUE(closed.outbound[0].message.payload.as<IntroClosed>());
  EXPECT_EQ(notice_kinds(*carol.host), (std::vector<NK>{NK::IntroClosed}));
  EXPECT_FALSE(deliver(carol, alice, closed.outbound[0], kNow).dropped);
  EXPECT_EQ(notice_kinds(*alice.host), (std::vector<NK>{NK::IntroClosed}));
}

TEST(AgentHostAudit, ABusyHostsLogHoldsEveryOutcomeAndVerifiesWithPython) {
  TempFolder folder;
  auto log = FileAudit::open(folder.path / "agent-audit.log");
  ASSERT_TRUE(log);
  AgentSetup setup = at_monday();
  setup.audit = &*log;
  Agent bob = make_agent(kBob, 3, {kAlice}, std::move(setup));
  Agent alice = make_agent(kAlice, 1, {kBob}, at_monday({100, 100, 0}));
  ASSERT_TRUE(bob->policy().set(kAlice, IntentCategory::ShareAvailability, PolicySetting::Auto));

  auto place = alice->open(kBob, sample_payload(IntentKind::SharePlace), "A note", kNow);
  ASSERT_TRUE(place);
  auto queued = deliver(alice, bob, *place, kNow);                                         // needs_you
  ASSERT_TRUE(bob->resolve(queued.needs_you[0], OwnerChoice::of(Choice::SavePlace), std::nullopt, kNow));  // owner_approved
  auto other = alice->open(kBob, sample_payload(IntentKind::SharePlace), std::nullopt, kNow);
  auto second = deliver(alice, bob, *other, kNow);
  ASSERT_TRUE(bob->resolve(second.needs_you[0], OwnerChoice::of(Choice::Dismiss), std::nullopt, kNow));  // owner_dismissed
  deliver(alice, bob, *other, kNow);                                                       // dropped:replay
  auto busy = alice->open(kBob, sample_payload(IntentKind::ShareAvailability), std::nullopt, kNow);
  ASSERT_TRUE(busy) << static_cast<int>(busy.error().kind) << busy.error().rule;
  deliver(alice, bob, *busy, kNow);                                                        // auto_reply
  auto talk = alice->build(kBob, id16(0x66), nullptr, 1, Approval::auto_rule(0), NeedsHuman{2}, std::nullopt, kNow);
  ASSERT_TRUE(talk) << static_cast<int>(talk.error().kind);
  deliver(alice, bob, *talk, kNow);                                                        // notified
  bob->receive(kAlice, alice.account_key(), 1, AgentBody{AgentRevocation::issue(key(1), kAlice, 0, 9)}.to_bytes(),
               kNow);                                                                      // revocation

  const std::string checked = verify_with_python(folder.path / "agent-audit.log");
  EXPECT_EQ(checked, "9 auto_reply dropped:replay needs_you notified owner_approved owner_dismissed revocation\n");
  EXPECT_EQ(FileAudit::open(folder.path / "agent-audit.log")->records().size(), 9u);
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
