// The contact policy table and the owner-facing texts.
#include <gtest/gtest.h>

#include "msg/agent_intents/policy.h"
#include "msg/agent_intents/render.h"
#include "msg/agent_intents/tests/fixtures.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;
using C = IntentCategory;

PolicyTable with_kit() {
  PolicyTable t;
  EXPECT_TRUE(t.mark_test_kit_passed(C::Rsvp));
  EXPECT_TRUE(t.mark_test_kit_passed(C::ShareAvailability));
  return t;
}

TEST(AgentPolicy, SettingsFollowEnablingAndTheTestKit) {
  PolicyTable t;
  for (std::size_t c = 0; c < kCategories; ++c) EXPECT_EQ(t.get(kBob, static_cast<C>(c)), PolicySetting::Off);
  EXPECT_EQ(t.set(kBob, C::SplitExpense, PolicySetting::Auto).error(), PolicyError{PolicyError::Kind::ContactNotEnabled});
  t.enable_contact(kBob);
  for (std::size_t c = 0; c < kCategories; ++c) EXPECT_EQ(t.get(kBob, static_cast<C>(c)), PolicySetting::Ask);
  auto never = t.set(kBob, C::SplitExpense, PolicySetting::Auto);
  EXPECT_EQ(to_string(never.error()), "NeverAuto(SplitExpense)");
  EXPECT_EQ(to_string(t.set(kBob, C::Rsvp, PolicySetting::Auto).error()), "TestKitNotPassed(Rsvp)");
  EXPECT_EQ(to_string(t.mark_test_kit_passed(C::IntroduceContact).error()), "NeverAuto(IntroduceContact)");
  EXPECT_TRUE(t.set(kBob, C::SharePlace, PolicySetting::Off));
  EXPECT_EQ(t.get(kBob, C::SharePlace), PolicySetting::Off);
}

TEST(AgentPolicy, TheAutoModeAndDisablingOneContact) {
  PolicyTable t = with_kit();
  const Handle bo = handle("b@x.or");  // a prefix of bob's handle text
  for (const Handle* h : {&kBob, &bo}) {
    t.enable_contact(*h);
    ASSERT_TRUE(t.set(*h, C::Rsvp, PolicySetting::Auto));
    ASSERT_TRUE(t.set(*h, C::ShareAvailability, PolicySetting::Auto));
  }
  EXPECT_EQ(t.get(kBob, C::Rsvp), PolicySetting::Auto);
  EXPECT_EQ(t.get(kBob, C::ShareAvailability), PolicySetting::Auto);
  EXPECT_EQ(t.get(kBob, C::ProposeMeeting), PolicySetting::Ask);
  t.disable_contact(bo);
  EXPECT_EQ(t.get(bo, C::Rsvp), PolicySetting::Off);
  EXPECT_EQ(t.get(kBob, C::Rsvp), PolicySetting::Auto);
  t.enable_contact(bo);
  EXPECT_EQ(t.get(bo, C::Rsvp), PolicySetting::Ask);
}

TEST(AgentRender, TimesInTheOwnersZone) {
  EXPECT_EQ(fmt_time(0, 0), "Thu 1 Jan 00:00");
  EXPECT_EQ(fmt_time(86'399'999, 0), "Thu 1 Jan 23:59");
  EXPECT_EQ(fmt_time(86'399'999, 1), "Fri 2 Jan 00:00");
  EXPECT_EQ(fmt_time(0, -60), "Wed 31 Dec 23:00");
  EXPECT_EQ(fmt_time((4 * 1440 + 7 * 60 + 5) * kMinuteMs, 0), "Mon 5 Jan 07:05");
  EXPECT_EQ(fmt_time(951'782'400'000, 0), "Tue 29 Feb 00:00");  // 2000-02-29
  EXPECT_EQ(join_or({"A"}), "A");
  EXPECT_EQ(join_or({"A", "B"}), "A or B");
  EXPECT_EQ(join_or({"A", "B", "C", "D", "E"}), "A, B, C, D or E");
  EXPECT_EQ(join_or({}), "");
}

TEST(AgentRender, SummariesAndDisclosures) {
  struct Case {
    Payload payload;
    std::string text;
  };
  Rsvp plus2{id16(1), RsvpResponse::Yes, 2};
  Rsvp none{id16(1), RsvpResponse::Maybe, 0};
  MeetingProposal hinted{MeetingPurpose::GetTogether, 60, {0, 4 * kHour}, {0, kHour}, "Soho", "UTC"};
  const Case cases[] = {
      {sample_payload(IntentKind::ProposeMeeting), "Coffee, 30 min: Thu 1 Jan 00:15"},
      {hinted, "Get-together, 60 min: Thu 1 Jan 00:00 or Thu 1 Jan 01:00, around Soho"},
      {sample_payload(IntentKind::MeetingCounter), "Bob suggests Thu 1 Jan 00:15 or Thu 1 Jan 00:30"},
      {sample_payload(IntentKind::ShareAvailability), "Share when you're busy, Thu 1 Jan 00:00 to Thu 1 Jan 01:00 (no titles)"},
      {sample_payload(IntentKind::Availability), "Bob is busy in 1 blocks"},
      {plus2, "Bob RSVP: yes (+2)"},
      {none, "Bob RSVP: maybe"},
      {sample_payload(IntentKind::SplitExpense), "Bob paid EUR 10.00 \u00B7 2 people \u00B7 0 lines"},
      {ExpenseReply{ExpenseReply::Kind::Dispute, 0, 0}, "Bob disputes line 1"},
      {sample_payload(IntentKind::SettleUp), "You owe Bob USD 5.00 \u00B7 Mark paid (nothing pays itself)"},
      {sample_payload(IntentKind::SharePlace), "Bob suggests meeting at Cafe"},
      {sample_payload(IntentKind::PlaceReply), "Bob passed"},
      {sample_payload(IntentKind::IntroduceContact), "Bob wants to introduce you to someone \u00B7 social"},
      {sample_payload(IntentKind::IntroClosed), "Not now"},
      {sample_payload(IntentKind::NeedsHuman), "Bob's Ostrel suggests you talk directly"},
      {sample_payload(IntentKind::Cancel), "Bob withdrew it"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.payload, "Bob", 0), c.text);
  const AgentCertificate cert = cert_for(kBob, 1, 2);
  EXPECT_EQ(disclosure(cert, Approval::owner()), "Sent by b's Ostrel agent \u00B7 approved by b");
  EXPECT_EQ(disclosure(cert, Approval::auto_rule(7)), "Sent by b's Ostrel agent \u00B7 auto, b's rule");
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
