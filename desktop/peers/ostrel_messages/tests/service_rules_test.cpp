// The service's rules without a relay: the owner's sentences for client
// errors, the retry waits, the agent-mode record and what the pump makes of
// receipts and messages.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/peers/ostrel_messages/friendly.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "desktop/peers/ostrel_messages/tests/records.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_messages {
namespace {

using msg::ChatError;
using msg::ChatErrorKind;
using testing::handle;
using testing::id_of;

TEST(OstrelMessagesFriendly, EachClientErrorHasOneSentence) {
  auto bob = handle("bob@relay.example");
  struct Case {
    ChatError error;
    std::string text;
  };
  const Case cases[] = {
      {ChatError::relay(msg::ErrorCode::Conflict, "handle taken", 0), "Your home relay refused this (handle taken)."},
      {ChatError::relay(msg::ErrorCode::Conflict, "", 0), "Your home relay refused this."},
      {ChatError::connection("closed"), "Can't reach your home relay right now."},
      {ChatError::of(ChatErrorKind::NotConnected), "Can't reach your home relay right now."},
      {ChatError::of(ChatErrorKind::Timeout),
       "Your home relay didn't answer in time. The message may or may not have arrived."},
      {ChatError::about(ChatErrorKind::IdentityChanged, bob),
       "bob's safety number changed. Check it with them before sending."},
      {ChatError::of(ChatErrorKind::UntrustedDeviceList), "This account's device list could not be verified."},
      {ChatError::crypto(msg::OstrelError::malformed("x")), "The message couldn't be encrypted."},
      {ChatError::of(ChatErrorKind::NoDevices), "That account has no Ostrel Messages devices yet."},
      {ChatError::of(ChatErrorKind::NoIdentity), "Ostrel Messages isn't set up on this computer."},
      {ChatError::about(ChatErrorKind::Blocked, bob), "You blocked bob. Unblock them to send."},
      {ChatError::about(ChatErrorKind::PendingRequest, bob), "Accept bob's message request before replying."},
      {ChatError::of(ChatErrorKind::NoRequest), "There's no message request from that account."},
      {ChatError::about(ChatErrorKind::NotAContact, bob), "bob isn't one of your Ostrel Messages contacts yet."},
      {ChatError::protocol("x"), "Ostrel Messages couldn't do that."},
      {ChatError::of(ChatErrorKind::UnknownMessage), "Ostrel Messages couldn't do that."},
  };
  for (const auto& c : cases) EXPECT_EQ(friendly(c.error), c.text) << to_string(c.error);
}

TEST(OstrelMessagesPumpWaits, RetriesDoubleUpToTwoMinutes) {
  PumpWaits waits;
  std::vector<long> seen;
  auto wait = waits.first_retry;
  for (int i = 0; i < 9; ++i) {
    seen.push_back(static_cast<long>(wait.count() / 1000));
    wait = next_backoff(wait, waits);
  }
  EXPECT_EQ(seen, (std::vector<long>{2, 4, 8, 16, 32, 64, 120, 120, 120}));
}

TEST(OstrelMessagesAgentModes, TheRecordReadsBackAndBadRecordsReadAsNone) {
  AgentModes modes{{"a@r.example", AgentMode::Ask}, {"b@r.example", AgentMode::Auto}};
  EXPECT_EQ(decode_modes(encode_modes(modes)), modes);
  auto entry = [](msg::Writer& w, std::string_view h, std::uint8_t mode) {
    w.str(h);
    w.u8(mode);
  };
  msg::Writer twice;
  twice.u8(1);
  twice.u32(3);
  entry(twice, "a@r.example", 1);
  entry(twice, "a@r.example", 2);
  entry(twice, "c@r.example", 9);
  EXPECT_EQ(decode_modes(twice.take()),
            (AgentModes{{"a@r.example", AgentMode::Auto}, {"c@r.example", AgentMode::Off}}));

  Bytes trailing = encode_modes(modes);
  trailing.push_back(0);
  Bytes version = encode_modes(modes);
  version[0] = 2;
  msg::Writer many;
  many.u8(1);
  many.u32(100'001);
  for (const Bytes& bad : {trailing, version, many.take()}) EXPECT_FALSE(decode_modes(bad));
}

class OstrelMessagesEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store_at(folder.path() / "owner", secrets, "app.ostrel-messages", "owner-1");
    ASSERT_TRUE(opened) << opened.error();
    service = Service::assemble(opened->store, {me, "ws://localhost:1/"}, opened->env);
  }
  ostrel::testing::TempFolder folder{"peer-events"};
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
  msg::Handle me = handle("me@relay.example");
  msg::Handle bob = handle("bob@relay.example");
  msg::Handle carol = handle("carol@relay.example");
  std::unique_ptr<Service> service;
};

TEST_F(OstrelMessagesEvents, ReadReceiptsCountOnlyFromTheLinesRecipient) {
  HistoryEntry mine{id_of(1), bob.text(), true, 10, "to bob", std::nullopt, false, true};
  HistoryEntry theirs{id_of(2), bob.text(), false, 11, "from bob", std::nullopt, false, false};
  service->store.put_history(mine);
  service->store.put_history(theirs);
  auto read = [&](std::uint8_t id, const msg::Handle& from) {
    service->on_event(msg::event::Receipt{msg::ReceiptKind::Read, id_of(id), {from, 1}});
  };
  read(1, carol);
  read(2, bob);
  read(3, bob);
  EXPECT_FALSE(service->store.history_entry(id_of(1))->read);
  EXPECT_FALSE(service->store.history_entry(id_of(2))->read);
  service->on_event(msg::event::Receipt{msg::ReceiptKind::Delivered, id_of(1), {bob, 1}});
  EXPECT_FALSE(service->store.history_entry(id_of(1))->read);
  read(1, bob);
  EXPECT_TRUE(service->store.history_entry(id_of(1))->read);
}

TEST_F(OstrelMessagesEvents, MessagesKeepTheOwnersLinesAndSkipTheOwnHandle) {
  HistoryEntry mine{id_of(1), bob.text(), true, 10, "to bob", std::nullopt, false, true};
  service->store.put_history(mine);
  service->on_event(msg::event::Message{{bob, 1}, id_of(1), "replaced?", 20});
  EXPECT_EQ(service->store.history_entry(id_of(1)), mine);
  service->on_event(msg::event::Message{{me, 2}, id_of(4), "from my other device", 20});
  EXPECT_FALSE(service->store.history_entry(id_of(4)));
  service->on_event(msg::event::Message{{bob, 1}, id_of(5), "new", 30});
  EXPECT_EQ(service->store.history_entry(id_of(5))->text, "new");

  service->on_event(msg::event::IdentityChanged{bob});
  EXPECT_TRUE(service->identity_changed.contains(bob.text()));
  service->acknowledge_identity(bob);
  EXPECT_FALSE(service->identity_changed.contains(bob.text()));
  service->on_event(msg::event::Disconnected{});
  EXPECT_EQ(service->error, kDisconnected);

  service->agent_modes[bob.text()] = AgentMode::Auto;
  service->on_event(msg::event::ContactChanged{bob, static_cast<std::uint8_t>(msg::ContactState::Blocked)});
  EXPECT_EQ(service->agent_mode(bob), AgentMode::Off);
  auto reopened = Service::assemble(service->store, {me, "ws://localhost:1/"}, service->env);
  EXPECT_TRUE(reopened->agent_modes.empty());
}

TEST_F(OstrelMessagesEvents, MarkSeenTouchesOnlyUnseenIncomingLines) {
  service->store.put_history({id_of(1), bob.text(), false, 10, "a", std::nullopt, false, false});
  service->store.put_history({id_of(2), bob.text(), true, 11, "b", std::nullopt, false, true});
  service->store.save_contact({bob, msg::ContactState::Accepted, false, 1});
  EXPECT_EQ(service->conversations()[0]["unread"], 1);
  service->mark_seen(bob);
  EXPECT_EQ(service->conversations()[0]["unread"], 0);
  EXPECT_TRUE(service->store.history_entry(id_of(1))->seen);
}

}  // namespace
}  // namespace ostrel::ostrel_messages
