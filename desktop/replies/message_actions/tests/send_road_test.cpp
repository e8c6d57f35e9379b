// The reviewed send road from preparation to the recorded outcome, against
// the real worker and a scripted Messages automation.
#include <thread>

#include <gtest/gtest.h>

#include "desktop/replies/message_actions/tests/road_fixture.h"
#include "desktop/replies/message_actions/dispatch.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "testing/browser_opener.h"

namespace ostrel::message_actions {
namespace {

using namespace testing;

TEST(SendRoad, PreparingSendsNothingAndAConfirmedRecordGoesOnce) {
  RoadApp a;
  const auto id = message_id(1);
  auto prepared = a.prepare(id);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["state"], "prepared");
  EXPECT_EQ((*prepared)["draft"]["route"], "iMessage;-;chat1");
  EXPECT_EQ(a.events->runs(), 0);

  auto sent = a.confirm(id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["state"], "submitted");
  EXPECT_EQ((*sent)["receipt"], "Messages accepted the automation request; recipient delivery is unverified");
  EXPECT_EQ(a.events->runs(), 1);
  EXPECT_EQ(a.sent_rows(), 1);

  auto again = a.confirm(id);
  EXPECT_EQ(state_of(again), "submitted");
  EXPECT_EQ(a.events->runs(), 1) << "a final record is answered, never sent again";

  // The same id with the same fields re-registers; other fields are refused.
  EXPECT_EQ(state_of(a.prepare(id)), "submitted");
  EXPECT_EQ(a.prepare(id, "Other text").error(), kFieldsChangedText);
}

TEST(SendRoad, RefusalsBeforeTheClaimLeaveTheRecordPrepared) {
  RoadApp a;
  const auto id = message_id(2);
  ASSERT_TRUE(a.prepare(id));
  auto& state = a.t.app.state<MessageState>();
  ASSERT_TRUE(state.confirm_permit.try_lock());
  EXPECT_EQ(a.confirm(id).error(), kAnotherConfirmationText);
  app::AsyncLock::Guard(&state.confirm_permit).release();

  messaging_set_access(a.t.app, "messages", "read_only");
  messaging_set_access(a.t.app, "messages", "interact");
  EXPECT_EQ(a.confirm(id).error(), kReviewAgainText);
  EXPECT_EQ(a.record(id)["state"], "prepared");
  EXPECT_EQ(a.events->runs(), 0);
  EXPECT_EQ(a.confirm(message_id(99)).error(), "Local storage operation failed; saved data was preserved");

  EXPECT_EQ(a.prepare(message_id(3), std::string(8001, 'a')).error(), kTextLimitText);
  EXPECT_EQ(a.prepare(message_id(3), " \n ").error(), kTextLimitText);
  EXPECT_EQ(a.prepare(message_id(3), std::string("a\0b", 3)).error(), kTextLimitText);
  EXPECT_EQ(a.prepare(message_id(3), "hi", "sms").error(), "Enable the required Messages access in Ostrel first");
  EXPECT_EQ(a.prepare(message_id(3), "hi", "instagram").error(), instagram::kSwitchOnFirstText);
  EXPECT_FALSE(a.prepare(message_id(3), "hi", "telegram")) << "no Telegram helper runs";
}

TEST(SendRoad, AChangedRouteOrAnExpiredRecordIsCancelled) {
  RoadApp a;
  const auto replaced = message_id(4), old = message_id(5);
  ASSERT_TRUE(a.prepare(replaced));
  a.clock->store(system_now() - 601);
  ASSERT_TRUE(a.prepare(old, "older"));
  a.clock->store(system_now());
  EXPECT_EQ(state_of(a.confirm(old)), "cancelled");

  // The same content under a new inode.
  const auto db = a.f.database();
  fs::copy_file(db, db.string() + ".copy");
  fs::rename(db.string() + ".copy", db);
  EXPECT_EQ(state_of(a.confirm(replaced)), "cancelled");
  EXPECT_EQ(a.events->runs(), 0);
}

TEST(SendRoad, AHungScriptIsUnknownAndHoldsTheNextSend) {
  RoadApp a;
  a.events->set_mode(ScriptedAppleEvents::Mode::Hang);
  ASSERT_TRUE(a.prepare(message_id(6)));
  ASSERT_TRUE(a.prepare(message_id(7), "second"));
  auto first = a.confirm(message_id(6));
  EXPECT_EQ(state_of(first), "unknown");
  EXPECT_EQ((*first)["receipt"], nullptr);
  auto second = a.confirm(message_id(7));
  EXPECT_EQ(state_of(second), "not_started");
  EXPECT_EQ((*second)["receipt"], "A previous iMessage send is still finishing. Check Messages before trying again.");
  a.events->release();
}

TEST(SendRoad, OutcomesOfTheAutomation) {
  struct Case {
    ScriptedAppleEvents::Mode mode;
    std::string state;
    Json receipt;
  } cases[] = {
      {ScriptedAppleEvents::Mode::Refused, "not_started",
       "Messages could not find exactly this direct iMessage conversation."},
      {ScriptedAppleEvents::Mode::Garbage, "unknown", nullptr},
  };
  int n = 10;
  for (const auto& c : cases) {
    RoadApp a;
    a.events->set_mode(c.mode);
    ASSERT_TRUE(a.prepare(message_id(++n)));
    auto done = a.confirm(message_id(n));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["state"], c.state);
    EXPECT_EQ((*done)["receipt"], c.receipt);
  }
}

TEST(SendRoad, AnAccessChangeAfterTheClaimEndsNotStartedWithoutRunningTheScript) {
  RoadApp a;
  int asked = 0;
  a.roads.validate_dispatch = [&asked](app::AppHandle app, std::string, std::string,
                                       std::uint64_t) -> Async<std::expected<bool, std::string>> {
    if (++asked == 2) messaging_set_access(app, "messages", "off");
    co_return true;
  };
  a.apply();
  ASSERT_TRUE(a.prepare(message_id(20)));
  auto done = a.confirm(message_id(20), true);
  EXPECT_EQ(done.error(), kAccessChangedAfterText);
  EXPECT_EQ(a.record(message_id(20))["state"], "not_started");
  EXPECT_EQ(a.events->runs(), 0);
}

TEST(SendRoad, ALostFinishReplyStillLeavesTheRecordFinal) {
  RoadApp a;
  auto real = a.roads.store;
  auto lost = std::make_shared<bool>(false);
  a.roads.store = [real, lost](app::AppHandle app, std::uint64_t generation, std::string owner,
                               Json action) -> Async<local_store::NamedStoreResult> {
    const bool finish = action.value("command", "") == "finish_message" && action.value("state", "") != "cancelled";
    auto result = co_await real(app, generation, owner, std::move(action));
    if (finish && !*lost) {
      *lost = true;  // committed, but the reply never arrived
      co_return std::unexpected(local_store::StoreFailure{local_store::kTimedOutText, std::nullopt});
    }
    co_return result;
  };
  a.apply();
  ASSERT_TRUE(a.prepare(message_id(21)));
  auto done = a.confirm(message_id(21));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["state"], "submitted");
  EXPECT_TRUE(*lost);
  EXPECT_EQ(a.record(message_id(21))["state"], "submitted");
  EXPECT_EQ(a.events->runs(), 1);
}

TEST(SendRoad, TheRegistryEmptiesAtItsLimit) {
  RoadApp a;
  auto& state = a.t.app.state<MessageState>();
  for (int i = 0; i < 101; ++i) state.prepared[message_id(1000 + i)] = PreparedEntry{kOwner, 0, 1, "f"};
  ASSERT_TRUE(a.prepare(message_id(30)));
  EXPECT_EQ(state.prepared.size(), 1u);
  EXPECT_TRUE(state.prepared.contains(message_id(30)));
  state.prepared.erase(message_id(30));
  for (int i = 0; i < 100; ++i) state.prepared[message_id(1000 + i)] = PreparedEntry{kOwner, 0, 1, "f"};
  ASSERT_TRUE(a.prepare(message_id(31), "kept"));
  EXPECT_EQ(state.prepared.size(), 101u);
}

TEST(SendRoad, WhatsAppGoesToTheComposerAndNeverAutomatically) {
  RoadApp a;
  WhatsAppFixture w(a.home.path());
  w.chat({.jid = "447700900123@s.whatsapp.net"});
  messaging_set_access(a.t.app, "whatsapp", "interact");
  auto opener = std::make_shared<BrowserOpener>(BrowserOpener::Mode::Hold);
  std::vector<std::string> opened;
  opener->on_open = [&opened](const std::string& url) { opened.push_back(url); };
  a.t.core->options.link_opener = opener;
  const auto id = message_id(40);
  auto prepared = a.prepare(id, "Tea & cake at 5", "whatsapp", "447700900123@s.whatsapp.net");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["draft"]["route"], "447700900123");
  EXPECT_EQ(a.confirm(id, true).error(), kAutomaticIMessageOnlyText);
  auto done = a.confirm(id);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["state"], "handed_off");
  EXPECT_EQ((*done)["receipt"], kHandedOffReceipt);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "whatsapp://send?phone=447700900123&text=Tea+%26+cake+at+5");
}

}  // namespace
}  // namespace ostrel::message_actions
