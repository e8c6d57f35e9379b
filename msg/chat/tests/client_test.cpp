// Clients A, B and B's second device on the loopback relay: sending,
// message requests (the fifty-first is not held), what the second device
// sees of the first one's texts and decisions, receipts of known and unknown
// messages, repeats and envelopes for another own device, contact mode 1 and
// blocked senders, pinning and the relay's 503, identity changes, pre-key
// top-ups, and one wait handling every push that comes within it. Tests wait
// for what they expect (events, the relay's acknowledgements), never for a
// quiet while.
#include "msg/chat/client.h"

#include <gtest/gtest.h>

#include "msg/chat/tests/client_fixture.h"

namespace ostrel::msg {
namespace {

using namespace std::chrono_literals;
using namespace client_testing;
using testing::MemoryChatStore;
using testing::MsgRelay;

TEST(Client, OpeningWithoutIdentityFails) {
  MemoryChatStore empty;
  auto client = Client::open(ClientConfig{}, empty);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ChatErrorKind::NoIdentity);
}

TEST(Client, RequestsAcceptanceReceiptsAndTheSecondDevice) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 1, {});
  Account bob(relay, "bob@x.org", 2, 2, {});
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    // A stranger's text is a message request on both of Bob's devices.
    auto sent = co_await alice.client().send_text(bob.name, "hello bob\nsecond line");
    if (!sent) {
      ADD_FAILURE() << "send: " << to_string(sent.error());
      co_return;
    }
    EXPECT_EQ(sent->copies.size(), 2u);
    EXPECT_EQ(delivery_name(sent->summary()), "sent");
    Until a_request = at_least<event::MessageRequest>(1);
    auto b1 = co_await events_until(bob.client(0), a_request);
    auto requests = only<event::MessageRequest>(b1);
    EXPECT_EQ(requests.size(), 1u);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0].preview, "hello bob\u2026");
      EXPECT_TRUE(requests[0].first);
    }
    auto b2 = co_await events_until(bob.client(1), a_request);
    EXPECT_EQ(only<event::MessageRequest>(b2).size(), 1u);
    EXPECT_TRUE(only<event::Message>(b1).empty());

    // Bob accepts on device 1; device 2 learns it and releases its held text.
    auto released = bob.client(0).apply_local(alice.name, ContactDecision::Accept, false);
    EXPECT_EQ(released.size(), 1u);
    co_await bob.client(0).sync_contact(alice.name, ContactDecision::Accept);
    Until changed_once = at_least<event::ContactChanged>(1);
    auto b2_after = co_await events_until(bob.client(1), changed_once);
    auto messages = only<event::Message>(b2_after);
    EXPECT_EQ(messages.size(), 1u);
    auto changed = only<event::ContactChanged>(b2_after);
    EXPECT_TRUE(changed.size() == 1 && changed[0].state == 0);
    EXPECT_EQ(bob.client(1).contact_state(alice.name), 0);

    // Now accepted: a text arrives as Message and Alice gets a receipt.
    auto again = co_await alice.client().send_text(bob.name, "are you there");
    if (!again) {
      ADD_FAILURE() << "send: " << to_string(again.error());
      co_return;
    }
    Until a_message = at_least<event::Message>(1);
    auto b1_text = co_await events_until(bob.client(0), a_message);
    EXPECT_EQ(only<event::Message>(b1_text).size(), 1u);
    Until a_receipt = at_least<event::Receipt>(1);
    auto a_events = co_await events_until(alice.client(), a_receipt);
    auto receipts = only<event::Receipt>(a_events);
    EXPECT_EQ(receipts.size(), 1u);
    auto stored = alice.store().load_outgoing(again->id);
    EXPECT_TRUE(stored && std::holds_alternative<Delivered>(stored->copies[0].state));
    // Alice never accepted Bob, so Bob's receipt still counts: receipts are not held.
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, ModeOneDropsStrangersAndBlockedSendersAreSilent) {
  struct Case { const char* name; std::uint8_t mode; std::optional<ContactState> known_as; };
  const Case cases[] = {
      {"mode 1, a stranger", 1, std::nullopt},
      {"mode 0, a blocked sender", 0, ContactState::Blocked},
  };
  for (const auto& c : cases) {
    MsgRelay relay;
    Account alice(relay, "alice@x.org", 1, 3, {});
    Account carol(relay, "carol@x.org", 1, 4, {});
    carol.store().save_contact_settings(ContactSettings{c.mode, Key32{}, 0});
    if (c.known_as) carol.client().set_state(alice.name, *c.known_as, false);
    auto before = carol.client().contact_state(alice.name);
    auto outcome = connected({&alice, &carol}, [&]() -> asio::awaitable<void> {
      auto sent = co_await alice.client().send_text(carol.name, "hi");
      if (!sent) {
        ADD_FAILURE() << to_string(sent.error());
        co_return;
      }
      Id16 id = sent->copies.at(0).envelope_id;
      Until handled = [&](const std::vector<Event>&) { return relay.acked(id); };
      auto events = co_await events_until(carol.client(), handled);
      EXPECT_TRUE(described(events).empty()) << c.name;
      EXPECT_TRUE(carol.store().is_seen(id)) << c.name;
    });
    EXPECT_EQ(outcome, "ok") << c.name;
    EXPECT_EQ(carol.client().contact_state(alice.name), before) << c.name;
    EXPECT_TRUE(carol.store().held_messages(alice.name).empty()) << c.name;
  }
}

TEST(Client, PinningUnavailableRelayAndIdentityChange) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 5, {});
  Account bob(relay, "bob@x.org", 1, 6, {});
  auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto& a = alice.client();
    auto up = co_await a.reconnect();
    if (!up) co_return to_string(up.error());
    auto first = co_await a.device_list(bob.name, false);
    if (!first) co_return to_string(first.error());
    EXPECT_TRUE(alice.store().pinned_list(bob.name));
    EXPECT_EQ(*a.account_key(bob.name), bob.account_key.public_key());
    EXPECT_FALSE(a.account_key(handle("nobody@x.org")));
    EXPECT_EQ(*a.account_key(alice.name), alice.account_key.public_key());
    // The relay cannot answer: the pinned list serves, even when forced.
    relay.set_script([](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
      if (r.tag() != 4) return std::nullopt;
      return std::vector<MsgRelay::Reply>{
          {testing::frame_of(Response{resp::Error{r.request_id, ErrorCode::Unavailable, 0, "busy"}})}};
    });
    auto served = co_await a.device_list(bob.name, true);
    EXPECT_TRUE(served && served->account_key == bob.account_key.public_key());
    auto unknown = co_await a.device_list(handle("nobody@x.org"), true);
    EXPECT_TRUE(!unknown && unknown.error().kind == ChatErrorKind::Relay && unknown.error().code == ErrorCode::Unavailable);
    relay.set_script(nullptr);
    // A list under a new account key is refused until the pin goes.
    auto other_key = SigningKey::from_seed(Bytes(32, 99));
    auto forged = DeviceList::issue(other_key, bob.name, 2, 1,
                                    {DeviceCert::issue(other_key, bob.name, 1, Key32{}, Key32{}, 1, 1, std::nullopt)});
    auto changed = a.verify_and_pin(forged);
    EXPECT_TRUE(!changed && to_string(changed.error()) == "IdentityChanged(Handle(bob@x.org))");
    EXPECT_FALSE(a.verify_and_pin(forged));
    // An older list of the pinned key is a roll-back.
    auto old = DeviceList::issue(bob.account_key, bob.name, 0, 1, first->devices);
    EXPECT_EQ(a.verify_and_pin(old).error().kind, ChatErrorKind::UntrustedDeviceList);
    auto same = DeviceList::issue(bob.account_key, bob.name, 1, 2, first->devices);
    EXPECT_TRUE(a.verify_and_pin(same));
    alice.hang_up();
    bob.hang_up();
    co_return "ok";
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, ManyLowStockReportsLeaveAReadablePreKeyState) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 7, {});
  auto outcome = connected({&alice}, [&]() -> asio::awaitable<void> {
    auto& a = alice.client();
    for (int i = 0; i < 200; ++i) {
      Response low{resp::PreKeyStatus{0, 0, true}};
      auto topped = co_await a.on_push(std::move(low));
      if (!topped) {
        ADD_FAILURE() << to_string(topped.error());
        co_return;
      }
    }
    auto state = alice.store().load_prekeys();
    EXPECT_LE(state->one_time.size(), Client::kMaxPreKeys);
    EXPECT_LE(state->pq_one_time.size(), Client::kMaxPreKeys);
    EXPECT_EQ(state->one_time.rbegin()->first + 10 + 1, state->next_id);  // the newest keys are kept
    // 11 and 11 without the flag: no new keys, the long-lived ones signed again.
    Response enough{resp::PreKeyStatus{11, 11, false}};
    auto topped = co_await a.on_push(std::move(enough));
    EXPECT_TRUE(topped);
    Until all_uploads = at_least<event::PreKeysUploaded>(201);
    auto events = co_await events_until(a, all_uploads);
    auto uploaded = only<event::PreKeysUploaded>(events);
    EXPECT_TRUE(uploaded.size() == 201 && uploaded.back().one_time == 0 && uploaded.back().pq_one_time == 0);
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, OneWaitHandlesEveryPushThatComesWithinIt) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 11, {});
  Account bob(relay, "bob@x.org", 1, 12, {});
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    // Frames that make no event come first; the text behind them still
    // arrives within the one wait.
    relay.push_raw(testing::frame_of(Response{resp::Ok{0}}));
    relay.push_raw(testing::frame_of(Response{resp::PreKeyStatus{50, 50, true}}));
    relay.push_raw(testing::frame_of(Response{resp::Ok{0}}));
    auto sent = co_await alice.client().send_text(bob.name, "behind the quiet frames");
    if (!sent) {
      ADD_FAILURE() << "send: " << to_string(sent.error());
      co_return;
    }
    auto next = co_await bob.client().next_event(60s);
    EXPECT_TRUE(next && *next && describe(**next) == "MessageRequest alice@x.org behind the quiet frames");
    bob.hang_up();
    auto offline = co_await bob.client().next_event(1ms);
    EXPECT_TRUE(!offline && offline.error().kind == ChatErrorKind::NotConnected);
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, TheSecondDeviceFollowsWhatTheFirstSendsAndDecides) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 13, {});
  Account bob(relay, "bob@x.org", 2, 14, {});
  Account carol(relay, "carol@x.org", 1, 15, {});
  Account dave(relay, "dave@x.org", 1, 16, {});
  auto& b1 = bob.client(0);
  auto& b2 = bob.client(1);
  auto text = [](Client& from, const Handle& to, const char* body) -> asio::awaitable<void> {
    auto sent = co_await from.send_text(to, body);
    EXPECT_TRUE(sent) << to_string(sent.error());
  };
  // A stranger's texts: the first device takes its requests before deciding.
  auto texts = [&](Client& from, const std::vector<const char*>& bodies) -> asio::awaitable<void> {
    for (auto* body : bodies) co_await text(from, bob.name, body);
    Until held = at_least<event::MessageRequest>(bodies.size());
    co_await events_until(b1, held);
  };
  auto decide = [&](const Handle& who, ContactDecision decision) -> asio::awaitable<void> {
    b1.apply_local(who, decision, false);
    co_await b1.sync_contact(who, decision);
  };
  const std::vector<const char*> from_dave{"from dave"}, from_alice{"one", "two", "three"};
  struct Step {
    const char* name;
    std::function<asio::awaitable<void>()> act;
    std::vector<std::string> second_device_sees;
  };
  const Step steps[] = {
      {"a text to a new contact", [&] { return text(b1, carol.name, "hi carol"); },
       {"ContactChanged carol@x.org 0", "SyncedSent 1 carol@x.org hi carol"}},
      {"a block", [&] { return decide(carol.name, ContactDecision::Block); }, {"ContactChanged carol@x.org 2"}},
      {"an unblock", [&] { return decide(carol.name, ContactDecision::Unblock); }, {"ContactChanged carol@x.org 3"}},
      {"a stranger's text", [&] { return texts(dave.client(), from_dave); },
       {"MessageRequest dave@x.org from dave"}},
      {"declining it", [&] { return decide(dave.name, ContactDecision::DeleteRequest); },
       {"ContactChanged dave@x.org 3"}},
      {"three held texts", [&] { return texts(alice.client(), from_alice); },
       {"MessageRequest alice@x.org one", "MessageRequest alice@x.org two", "MessageRequest alice@x.org three"}},
      {"accepting them", [&] { return decide(alice.name, ContactDecision::Accept); },
       {"Message alice@x.org one", "Message alice@x.org two", "Message alice@x.org three",
        "ContactChanged alice@x.org 0"}},
      {"a text to an accepted contact", [&] { return text(b1, alice.name, "hello alice"); },
       {"SyncedSent 1 alice@x.org hello alice"}},
  };
  auto outcome = connected({&alice, &bob, &carol, &dave}, [&]() -> asio::awaitable<void> {
    for (const auto& step : steps) {
      co_await step.act();
      auto want = step.second_device_sees.size();
      Until seen = [want](const std::vector<Event>& events) { return described(events).size() >= want; };
      auto events = co_await events_until(b2, seen);
      EXPECT_EQ(described(events), step.second_device_sees) << step.name;
    }
    EXPECT_EQ(b2.contact_state(carol.name), kNoRecord);
    EXPECT_EQ(b2.contact_state(dave.name), kNoRecord);
    EXPECT_TRUE(bob.store(1).held_messages(dave.name).empty());
    EXPECT_EQ(b2.contact_state(alice.name), 0);
    EXPECT_TRUE(bob.store(1).held_messages(alice.name).empty());
    EXPECT_EQ(relay.count(tag_of(req::Dismiss{})), 1);  // the second device's, for Dave
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, AFiftyFirstRequestFromOneSenderIsNotHeld) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 17, {});
  Account bob(relay, "bob@x.org", 1, 18, {});
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    Id16 last{};
    for (std::size_t i = 1; i <= kMaxHeldPerSender + 1; ++i) {
      auto sent = co_await alice.client().send_text(bob.name, "text " + std::to_string(i));
      if (!sent) {
        ADD_FAILURE() << "send: " << to_string(sent.error());
        co_return;
      }
      last = sent->copies.at(0).envelope_id;
    }
    Until handled = [&](const std::vector<Event>&) { return relay.acked(last); };
    auto events = co_await events_until(bob.client(), handled);
    auto requests = only<event::MessageRequest>(events);
    EXPECT_EQ(requests.size(), kMaxHeldPerSender);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.first; }), 1);
    EXPECT_EQ(requests.back().preview, "text 50");
    EXPECT_EQ(bob.store().held_messages(alice.name).size(), kMaxHeldPerSender);
    EXPECT_TRUE(bob.store().is_seen(last));
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, ASenderUnderANewAccountKeyIsAnIdentityChange) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 19, {});
  Account bob(relay, "bob@x.org", 1, 20, {});
  auto outcome = connected({&bob}, [&]() -> asio::awaitable<void> {
    auto pinned = co_await bob.client().device_list(alice.name, false);
    if (!pinned) {
      ADD_FAILURE() << to_string(pinned.error());
      co_return;
    }
    // The relay now names a second device of Alice under another account key.
    auto other_key = SigningKey::from_seed(Bytes(32, 77));
    auto new_list = DeviceList::issue(other_key, alice.name, 2, 1,
                                      {DeviceCert::issue(other_key, alice.name, 2, Key32{}, Key32{}, 1, 1, std::nullopt)});
    relay.set_script([&](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
      if (r.tag() != tag_of(req::GetDeviceList{alice.name})) return std::nullopt;
      return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::DeviceList{r.request_id, new_list}})}};
    });
    // Each envelope from that device is an identity change, kept unacknowledged
    // for the owner to take note of.
    for (std::uint8_t n : {1, 2}) {
      Id16 id{};
      id[0] = n;
      Envelope envelope{id, {alice.name, 2}, bob.client().local_identity().address, 1, Bytes{1}, {}};
      relay.push_raw(testing::frame_of(Response{resp::Push{envelope}}));
      Until handled = at_least<event::IdentityChanged>(1);
      auto events = co_await events_until(bob.client(), handled);
      EXPECT_EQ(described(events), std::vector<std::string>{"IdentityChanged alice@x.org"}) << int(n);
      EXPECT_FALSE(bob.store().is_seen(id));
      EXPECT_FALSE(relay.acked(id));
    }
    EXPECT_EQ(bob.store().pinned_list(alice.name)->account_key, alice.account_key.public_key());
    relay.set_script(nullptr);
  });
  EXPECT_EQ(outcome, "ok");
}

// Alice starts over under a new account key with the same handle and
// device 1 again: Bob's pin names her old device 1, whose certificate does
// not verify the new envelopes.
TEST(Client, WhatASenderWritesFirstUnderANewAccountKeyWaitsForTheOwner) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 23, {});
  Account bob(relay, "bob@x.org", 1, 24, {});
  bob.client().set_state(alice.name, ContactState::Accepted, false);
  std::optional<Account> again;
  const auto lists = tag_of(req::GetDeviceList{alice.name});
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    auto before = co_await alice.client().send_text(bob.name, "before");
    if (!before) {
      ADD_FAILURE() << to_string(before.error());
      co_return;
    }
    Until one_message = at_least<event::Message>(1);
    co_await events_until(bob.client(), one_message);
    // A bad signature from the pinned device, same account: the list is
    // asked once, and the envelope is still refused.
    const int asked = relay.count(lists);
    Id16 forged{};
    forged[0] = 9;
    Envelope bad{forged, {alice.name, 1}, bob.client().local_identity().address, 1, Bytes{1}, {}};
    relay.push_raw(testing::frame_of(Response{resp::Push{bad}}));
    Until refused = [&](const std::vector<Event>& events) { return !events.empty() && relay.acked(forged); };
    auto seen = co_await events_until(bob.client(), refused);
    EXPECT_EQ(described(seen), std::vector<std::string>{"Rejected bad envelope signature"});
    EXPECT_EQ(relay.count(lists), asked + 1);

    alice.hang_up();
    relay.forget_account(alice.name.text());
    again.emplace(relay, "alice@x.org", 1, 25, ClientConfig{});
    const std::vector<Client*> fresh{&again->client()};
    if (auto up = co_await connect_all(fresh); up != "ok") {
      ADD_FAILURE() << up;
      co_return;
    }
    auto first = co_await again->client().send_text(bob.name, "starting over");
    if (!first || first->copies.size() != 1) {
      ADD_FAILURE() << (first ? "copies " + std::to_string(first->copies.size()) : to_string(first.error()));
      again->hang_up();
      co_return;
    }
    const Id16 envelope = first->copies[0].envelope_id;
    Until changed = at_least<event::IdentityChanged>(1);
    auto events = co_await events_until(bob.client(), changed);
    EXPECT_EQ(described(events), std::vector<std::string>{"IdentityChanged alice@x.org"});
    EXPECT_FALSE(relay.acked(envelope));
    EXPECT_FALSE(bob.store().is_seen(envelope));
    // Retried while the old pin stays, it keeps waiting.
    auto kept = co_await bob.client().retry_after_identity(alice.name);
    EXPECT_TRUE(kept.has_value());
    EXPECT_FALSE(relay.acked(envelope));
    // Bob's program restarts before he checks: the envelope waits in the store.
    const ClientConfig config = bob.client().config();
    bob.devices[0]->client = std::move(*Client::open(config, bob.store()));
    EXPECT_EQ(bob.client().awaiting_senders(), std::vector<Handle>{alice.name});
    // The owner takes note of the change while offline: the old pin and
    // session go, and the text keeps waiting until a connection is there.
    bob.store().unpin(alice.name);
    bob.store().save_session({alice.name, 1}, OstrelSessionRecord{});
    bob.client().forget_list_check(alice.name);
    auto offline = co_await bob.client().retry_after_identity(alice.name);
    EXPECT_TRUE(!offline && offline.error().kind == ChatErrorKind::NotConnected);
    EXPECT_EQ(bob.store().awaiting_identity().size(), 1u);
    if (auto up = co_await bob.client().reconnect(); !up) ADD_FAILURE() << to_string(up.error());
    // Connected again, the text that waited is read under the new account.
    auto retried = co_await bob.client().retry_after_identity(alice.name);
    EXPECT_TRUE(retried.has_value());
    EXPECT_TRUE(bob.store().awaiting_identity().empty());
    Until read = [&](const std::vector<Event>& seen) { return !only<event::Message>(seen).empty() && relay.acked(envelope); };
    auto after = co_await events_until(bob.client(), read);
    EXPECT_EQ(described(after), std::vector<std::string>{"Message alice@x.org starting over"});
    EXPECT_EQ(bob.store().pinned_list(alice.name)->account_key, again->account_key.public_key());
    again->hang_up();
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, ReceiptsCountOnlyForKnownMessagesAndReadOnesChangeNothing) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 21, {});
  Account bob(relay, "bob@x.org", 1, 22, {});
  bob.client().set_state(alice.name, ContactState::Accepted, false);
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    auto sent = co_await alice.client().send_text(bob.name, "hi bob");
    if (!sent) {
      ADD_FAILURE() << to_string(sent.error());
      co_return;
    }
    // Bob's own receipt for the text makes its copy Delivered.
    Until a_message = at_least<event::Message>(1);
    co_await events_until(bob.client(), a_message);
    Until a_receipt = at_least<event::Receipt>(1);
    co_await events_until(alice.client(), a_receipt);
    const auto delivered = alice.store().load_outgoing(sent->id);
    EXPECT_TRUE(delivered && std::holds_alternative<Delivered>(delivered->summary()));
    const DeviceCert alice_device = *bob.store().pinned_list(alice.name)->device(1);
    struct Case { const char* name; ReceiptKind kind; bool known; std::vector<std::string> alice_sees; };
    const Case cases[] = {
        {"Delivered again", ReceiptKind::Delivered, true, {"Delivered receipt from bob@x.org"}},
        {"Read", ReceiptKind::Read, true, {"Read receipt from bob@x.org"}},
        {"Delivered for an unknown message", ReceiptKind::Delivered, false, {}},
        {"Read for an unknown message", ReceiptKind::Read, false, {}},
    };
    for (const auto& c : cases) {
      Id16 unknown{};
      unknown.fill(0xEE);
      Id16 receipt_id{};
      receipt_id.fill(static_cast<std::uint8_t>(c.kind) + (c.known ? 0 : 2));
      Content receipt{receipt_id, 1, ReceiptContent{c.kind, {c.known ? sent->id : unknown}}};
      auto sealed = co_await bob.client().seal_for(alice_device, receipt);
      if (!sealed) {
        ADD_FAILURE() << c.name << ": " << to_string(sealed.error());
        co_return;
      }
      auto saves = alice.store().outgoing_saves;
      co_await bob.client().send_envelope(sealed->envelope);
      Until handled = [&](const std::vector<Event>&) { return relay.acked(sealed->envelope_id); };
      auto events = co_await events_until(alice.client(), handled);
      EXPECT_EQ(described(events), c.alice_sees) << c.name;
      EXPECT_EQ(alice.store().outgoing_saves, saves) << c.name;
      EXPECT_EQ(delivery_name(alice.store().load_outgoing(sent->id)->summary()), "delivered") << c.name;
    }
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, ARepeatAndAnEnvelopeForAnotherOwnDeviceAreOnlyAcknowledged) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 23, {});
  Account bob(relay, "bob@x.org", 2, 24, {});
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    auto sent = co_await alice.client().send_text(bob.name, "once");
    if (!sent) {
      ADD_FAILURE() << to_string(sent.error());
      co_return;
    }
    for (std::size_t i : {0, 1}) {
      Until held = [&](const std::vector<Event>& events) {
        return !only<event::MessageRequest>(events).empty() && relay.acked(sent->copies.at(i).envelope_id);
      };
      co_await events_until(bob.client(i), held);
    }
    // The copy for Bob's first device reaches both of his devices again.
    const auto& first_copy = sent->copies.at(0);
    EXPECT_EQ(first_copy.to.device_id, 1u);
    auto envelope = from_bytes<Envelope>(first_copy.envelope);
    relay.push_raw(testing::frame_of(Response{resp::Push{*envelope}}));
    const auto ack_tag = tag_of(req::Ack{});
    for (int i : {0, 1}) {
      auto acks = relay.count(ack_tag);  // only the device pumped here can acknowledge
      Until acknowledged = [&](const std::vector<Event>&) { return relay.count(ack_tag) > acks; };
      auto events = co_await events_until(bob.client(i), acknowledged);
      EXPECT_TRUE(described(events).empty()) << "device " << i + 1;
    }
    EXPECT_TRUE(bob.store(0).is_seen(first_copy.envelope_id));
    EXPECT_FALSE(bob.store(1).is_seen(first_copy.envelope_id));  // not its envelope: never marked
    EXPECT_EQ(bob.store(0).held_messages(alice.name).size(), 1u);
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(Client, NothingGoesOutOrIsAcknowledgedUnderASessionThatWasNotStored) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 31, {});
  Account bob(relay, "bob@x.org", 1, 32, {});
  alice.client().set_state(bob.name, ContactState::Accepted, false);
  bob.client().set_state(alice.name, ContactState::Accepted, false);
  constexpr std::uint8_t send_tag = 7;  // the tag of `Send` requests
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    // A full disk on the sender: neither a new session nor one that is
    // already there seals anything, and the relay sees no envelope.
    const int sends = relay.count(send_tag);
    alice.store().fail_writes = true;
    auto refused = co_await alice.client().send_text(bob.name, "first, unstored");
    EXPECT_TRUE(!refused && to_string(refused.error()) == "Storage(\"database or disk is full\")");
    alice.store().fail_writes = false;
    auto one = co_await alice.client().send_text(bob.name, "one");
    EXPECT_TRUE(one.has_value());
    alice.store().fail_writes = true;
    for (const char* text : {"two", "three"}) {
      auto unsent = co_await alice.client().send_text(bob.name, text);
      EXPECT_TRUE(!unsent && unsent.error().kind == ChatErrorKind::Storage) << text;
    }
    EXPECT_EQ(relay.count(send_tag), sends + 1);
    alice.store().fail_writes = false;
    auto four = co_await alice.client().send_text(bob.name, "four");
    EXPECT_TRUE(four.has_value());
    // Nothing went out under a counter already used: both texts arrive, no
    // repeat is dropped and nothing is refused.
    Until two_messages = at_least<event::Message>(2);
    auto read = co_await events_until(bob.client(), two_messages);
    EXPECT_EQ(described(read), (std::vector<std::string>{"Message alice@x.org one", "Message alice@x.org four"}));

    // A full disk on the receiver: the envelope is neither acknowledged nor
    // marked seen, and read in full once it comes again.
    bob.store().fail_writes = true;
    auto five = co_await alice.client().send_text(bob.name, "five");
    if (!five) {
      ADD_FAILURE() << to_string(five.error());
      co_return;
    }
    const Id16 envelope_id = five->copies.at(0).envelope_id;
    Chat<std::optional<Event>> next;
    for (int i = 0; i < 600; ++i) {
      next = co_await bob.client().next_event(100ms);
      if (!next || *next) break;
    }
    EXPECT_TRUE(!next && next.error().kind == ChatErrorKind::Storage);
    EXPECT_FALSE(relay.acked(envelope_id));
    EXPECT_FALSE(bob.store().is_seen(envelope_id));
    bob.store().fail_writes = false;
    auto envelope = from_bytes<Envelope>(five->copies.at(0).envelope);
    relay.push_raw(testing::frame_of(Response{resp::Push{*envelope}}));
    Until shown = [&](const std::vector<Event>& events) { return !events.empty() && relay.acked(envelope_id); };
    auto again = co_await events_until(bob.client(), shown);
    EXPECT_EQ(described(again), std::vector<std::string>{"Message alice@x.org five"});
  });
  EXPECT_EQ(outcome, "ok");
}

}  // namespace
}  // namespace ostrel::msg
