// The agent inside the service without a relay: the busy snapshot, the
// agent key and certificate across starts, the texts that keep the agent
// off, the needs-you labels and the notice sentences.
#include "desktop/peers/ostrel_messages/agent.h"

#include "msg/agent_intents/render.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/crypto.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "desktop/peers/ostrel_messages/tests/records.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_messages {
namespace {

using agents::Interval;
using agents::OwnerChoice;
using testing::handle;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 24 * kHour;

TEST(OstrelMessagesBusy, AWindowOutsideTheSnapshotIsBusyAndTouchingPairsAreLeftOut) {
  BusySnapshot snapshot;
  EXPECT_EQ(snapshot.busy(5, 9), (std::vector<Interval>{{5, 9}}));
  snapshot.set(10 * kHour, 18 * kHour, {{12 * kHour, 13 * kHour}});
  EXPECT_EQ(snapshot.busy(9 * kHour, 11 * kHour), (std::vector<Interval>{{9 * kHour, 11 * kHour}}));
  EXPECT_EQ(snapshot.busy(11 * kHour, 12 * kHour), std::vector<Interval>{});
  EXPECT_EQ(snapshot.busy(12 * kHour + kHour / 2, 17 * kHour), (std::vector<Interval>{{12 * kHour, 13 * kHour}}));
}

class OstrelMessagesAgentStart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store_at(folder.path() / "owner", secrets, "app.ostrel-messages", "owner-1");
    ASSERT_TRUE(opened) << opened.error();
    store.emplace(opened->store);
    audit = opened->env.audit_path;
    store->save_identity(testing::identity("me@relay.example"));
  }
  std::expected<std::unique_ptr<agents::AgentHost>, std::string> start(std::uint64_t now) {
    return start_agent(AgentStart{*store, modes, busy, audit, 0, now});
  }
  std::uint64_t serial() {
    auto plain = store->get(KIND_NAMED, crypto::as_bytes(kAgentCertRecord));
    msg::Reader reader(plain->view());
    return agents::AgentCertificate::get(reader)->serial;
  }
  std::string key_name() { return account_prefix("owner-1") + ".agent-key"; }

  ostrel::testing::TempFolder folder{"peer-agent"};
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  std::optional<SealedStore> store;
  std::filesystem::path audit;
  AgentModes modes;
  std::shared_ptr<BusySnapshot> busy = std::make_shared<BusySnapshot>();
  const std::uint64_t t0 = 1'800'000'000'000;
};

TEST_F(OstrelMessagesAgentStart, TheCertificateLastsThirtyDaysAndIsRenewedWithSevenLeft) {
  auto first = start(t0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->certificate().serial, 1u);
  EXPECT_EQ((*first)->certificate().expires_at_ms, t0 + 30 * kDay);
  EXPECT_EQ(secrets->get("app.ostrel-messages", key_name())->size(), 32u);
  EXPECT_TRUE(start(t0 + kDay));
  EXPECT_EQ(serial(), 1u);
  EXPECT_TRUE(start(t0 + 23 * kDay - 1));
  EXPECT_EQ(serial(), 1u);
  EXPECT_TRUE(start(t0 + 23 * kDay));
  EXPECT_EQ(serial(), 2u);

  // A record with a byte after the certificate counts as none.
  auto plain = store->get(KIND_NAMED, crypto::as_bytes(kAgentCertRecord));
  Bytes longer(plain->view().begin(), plain->view().end());
  longer.push_back(0);
  store->put(KIND_NAMED, crypto::as_bytes(kAgentCertRecord), std::nullopt, 0, longer);
  EXPECT_TRUE(start(t0 + 24 * kDay));
  EXPECT_EQ(serial(), 1u);
}

TEST_F(OstrelMessagesAgentStart, TheAgentStaysOffWithItsReason) {
  std::string damaged(31, 'k');
  secrets->put("app.ostrel-messages", key_name(), damaged);
  EXPECT_EQ(start(t0).error(), kAgentKeyDamaged);
  EXPECT_EQ(*secrets->get("app.ostrel-messages", key_name()), damaged);
  secrets->remove("app.ostrel-messages", key_name());

  store->save_identity(testing::identity("me@relay.example", false));
  EXPECT_EQ(start(t0).error(), kNoAccountKey);
  store->save_identity(testing::identity("me@relay.example"));

  // A file where the owner folder's log should go cannot hold it.
  std::ofstream(folder.path() / "not-a-folder") << "x";
  audit = folder.path() / "not-a-folder" / "agent-audit.log";
  EXPECT_EQ(start(t0).error(), kAuditUnavailable);
  EXPECT_TRUE(store->get(KIND_NAMED, crypto::as_bytes(kAgentCertRecord)));
}

TEST(OstrelMessagesPolicy, AutoAnswersOnlyFreeBusyAndRsvpsAndOffDisablesTheContact) {
  auto policy = new_policy();
  auto bob = handle("bob@relay.example");
  ASSERT_TRUE(apply_mode(policy, bob, AgentMode::Auto));
  EXPECT_TRUE(policy.is_enabled(bob));
  using agents::IntentCategory;
  using agents::PolicySetting;
  EXPECT_EQ(policy.get(bob, IntentCategory::Rsvp), PolicySetting::Auto);
  EXPECT_EQ(policy.get(bob, IntentCategory::ShareAvailability), PolicySetting::Auto);
  EXPECT_NE(policy.get(bob, IntentCategory::ProposeMeeting), PolicySetting::Auto);
  ASSERT_TRUE(apply_mode(policy, bob, AgentMode::Ask));
  EXPECT_NE(policy.get(bob, IntentCategory::Rsvp), PolicySetting::Auto);
  ASSERT_TRUE(apply_mode(policy, bob, AgentMode::Off));
  EXPECT_FALSE(policy.is_enabled(bob));
  // Without the test kits passed, auto leaves the contact fully off.
  agents::PolicyTable bare;
  EXPECT_FALSE(apply_mode(bare, bob, AgentMode::Auto));
  EXPECT_FALSE(bare.is_enabled(bob));
}

TEST(OstrelMessagesNeedsYou, OnePrimaryButtonAndTheLabelsOfTheChoices) {
  agents::NeedsYouItem item{7, handle("bob@relay.example"), "ping", "summary", "disclosure",
                             {OwnerChoice::accept_slot(0), OwnerChoice::accept_slot(kHour), OwnerChoice::counter({1}),
                              OwnerChoice::of(OwnerChoice::Kind::Decline)},
                             std::nullopt, agents::ItemContext{agents::PlaceContext{}}, {}, {}, 0,
                             agents::IntentCategory::SettleUp, 1};
  auto view = needs_you_view(item, 0);
  std::vector<std::string> tones, labels;
  for (const auto& o : view["options"]) {
    tones.push_back(o["tone"]);
    labels.push_back(o["label"]);
  }
  EXPECT_EQ(tones, (std::vector<std::string>{"primary", "neutral", "neutral", "decline"}));
  EXPECT_EQ(labels[0], "Accept " + agents::fmt_time(0, 0));
  EXPECT_EQ(labels[2], "Suggest 1 other time");
  EXPECT_EQ(view["money"], true);
  EXPECT_EQ(view["kind"], "settle_up");
  EXPECT_EQ(view["note"], nullptr);
  EXPECT_EQ(choice_label(OwnerChoice::counter({1, 2, 3}), 0).first, "Suggest 3 other times");
  EXPECT_EQ(choice_label(OwnerChoice::dispute(0, 0), 0).first, "Dispute line 1");
}

TEST(OstrelMessagesNotices, SentencesNameThePersonAndHiddenKindsGiveNone) {
  using K = agents::Notice::Kind;
  auto paid = agents::Notice::of(K::SettleAnswered);
  paid.flag = true;
  EXPECT_EQ(notice_text(paid, "bob", 0), "bob marked it paid. No money moved through Ostrel.");
  EXPECT_EQ(notice_text(agents::Notice::of(K::PlaceAnswered), "bob", 0), "bob skipped the place.");
  EXPECT_EQ(notice_text(agents::Notice::of(K::PairPaused), "bob", 0),
            "Paused agent requests with bob: too many today.");
  EXPECT_FALSE(notice_text(agents::Notice::of(K::RevocationApplied), "bob", 0));
}

}  // namespace
}  // namespace ostrel::ostrel_messages
