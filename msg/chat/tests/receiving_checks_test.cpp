// The client's checks, one table each, on the loopback relay: what a pushed
// envelope is refused for (and whether it is acknowledged and marked seen),
// what each answer to a `Send` becomes, how sealing picks the record a
// session starts from, and how the contact filter's version and `transmit`
// behave.
#include <gtest/gtest.h>

#include "msg/chat/tests/client_fixture.h"

namespace ostrel::msg {
namespace {

using namespace std::chrono_literals;
using namespace client_testing;
using testing::MemoryChatStore;
using testing::MsgRelay;

constexpr std::uint8_t kSendTag = 7;

Id16 id_of(std::uint8_t n) {
  Id16 id{};
  id[0] = 0xE0;
  id[15] = n;
  return id;
}

Content text(std::uint8_t n, std::string body) { return Content{id_of(n), 1, TextContent{std::move(body)}}; }

// Registers a list for a handle that has no devices of its own here.
asio::awaitable<bool> register_list(MsgRelay& relay, DeviceList list) {
  auto conn = co_await RelayConn::connect(relay.url(), 5s);
  if (!conn) co_return false;
  Request reg{0, req::Register{std::move(list), ""}};
  auto registered = co_await (*conn)->request(std::move(reg));
  co_return registered && std::holds_alternative<resp::Ok>(registered->body);
}

struct Handling {
  std::vector<std::string> events;
  std::optional<ChatErrorKind> error;
};

// Pushes `envelope` to every open connection and pumps `client` until the
// relay saw it acknowledged or the client reported an error.
asio::awaitable<Handling> pushed(MsgRelay& relay, Client& client, const Envelope& envelope) {
  relay.push_raw(testing::frame_of(Response{resp::Push{envelope}}));
  Handling out;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !relay.acked(envelope.id)) {
    auto next = co_await client.next_event(100ms);
    if (!next) {
      out.error = next.error().kind;
      break;
    }
    if (*next && !std::holds_alternative<event::PreKeysUploaded>(**next)) out.events.push_back(describe(**next));
  }
  co_return out;
}

// Seals `content` for `cert` with `from` and gives the envelope, unsent.
asio::awaitable<std::optional<Envelope>> sealed(Client& from, DeviceCert cert, Content content) {
  auto done = co_await from.seal_for(cert, content);
  if (!done) {
    ADD_FAILURE() << to_string(done.error());
    co_return std::nullopt;
  }
  auto envelope = from_bytes<Envelope>(done->envelope);
  co_return envelope ? std::optional(*envelope) : std::nullopt;
}

TEST(ReceivingChecks, EachRefusalWithItsReasonAndWhatIsLeftWithTheRelay) {
  struct Case {
    const char* name;
    // Builds the envelope Bob's first device is to receive.
    std::function<asio::awaitable<std::optional<Envelope>>()> make;
    std::vector<std::string> events;  // a reason ending in "…" matches by its start
    bool acknowledged;
    std::optional<ChatErrorKind> error;
  };
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 41, {});
  Account bob(relay, "bob@x.org", 2, 42, {});
  bob.client().set_state(alice.name, ContactState::Accepted, false);
  const Handle dan = handle("dan@x.org");
  const Handle carol = handle("carol@x.org");
  bob.client().set_state(dan, ContactState::Accepted, false);
  // Dan's list names an agent as device 2.
  auto dan_key = SigningKey::from_seed(Bytes(32, 43));
  auto dan_device = DeviceCert::issue(dan_key, dan, 1, Key32{}, Key32{}, 1, 1, "Ostrel for Linux");
  auto dan_agent = dan_device;
  dan_agent.device_id = 2;
  dan_agent.kind = DeviceKind::Agent;
  dan_agent.delegation = AgentDelegation{{"rsvp"}, 0, 1, 2};
  {
    Writer w;
    dan_agent.put_unsigned(w);
    dan_agent.signature = sig::sign(dan_key, sig::kDeviceCert, w.data());
  }
  ASSERT_TRUE(dan_agent.verify(dan_key.public_key()));
  ASSERT_TRUE(run<bool>([&] { return register_list(relay, DeviceList::issue(dan_key, dan, 1, 1, {dan_device, dan_agent})); }));

  const DeviceAddress to_bob = bob.client().local_identity().address;
  const DeviceCert bob_cert = bob.client().local_identity().cert;
  const LocalIdentity alice_identity = alice.client().local_identity().clone();
  // Alice's device key with another identity key than her certificate names.
  MemoryChatStore impostor_store;
  {
    auto other = alice_identity.clone();
    ::ostrel::msg::testing::SeededRandom random(44);
    other.identity = KeyPair::generate(random);
    impostor_store.save_identity(other);
  }
  ClientConfig config = alice.client().config();
  auto impostor = std::move(*Client::open(config, impostor_store));

  std::uint8_t next = 0;
  auto unsigned_from = [&](DeviceAddress from) -> asio::awaitable<std::optional<Envelope>> {
    co_return Envelope{id_of(++next), std::move(from), to_bob, 1, Bytes{1, 2, 3}, {}};
  };
  const std::vector<Case> cases = {
      {"an agent-kind sender device", [&] { return unsigned_from({dan, 2}); }, {"Rejected unknown sender device"}, true,
       std::nullopt},
      {"a device the sender's list does not name", [&] { return unsigned_from({alice.name, 7}); },
       {"Rejected unknown sender device"}, true, std::nullopt},
      {"a damaged payload from the genuine signer",
       [&]() -> asio::awaitable<std::optional<Envelope>> {
         co_return Envelope::seal(alice_identity.device_key, id_of(++next), alice_identity.address, to_bob, 1,
                                  Bytes(64, 7));
       },
       {"Rejected decrypt: …"}, true, std::nullopt},
      {"a session under another identity key than the certificate's",
       [&]() -> asio::awaitable<std::optional<Envelope>> {
         if (auto up = co_await impostor->reconnect(); !up) ADD_FAILURE() << to_string(up.error());
         auto envelope = co_await sealed(*impostor, bob_cert, text(1, "not quite alice"));
         impostor->drop_connection();
         co_return envelope;
       },
       {"Rejected identity key does not match the device certificate"}, true, std::nullopt},
      {"a content with a byte after it",
       [&]() -> asio::awaitable<std::optional<Envelope>> {
         // A session of Alice's own, then one more message of it by hand.
         if (!co_await sealed(alice.client(), bob_cert, text(2, "unsent"))) co_return std::nullopt;
         auto record = alice.store().load_session(to_bob);
         Bytes plain = to_bytes(text(3, "and one byte more"));
         plain.push_back(0);
         auto ciphertext = record->encrypt(plain);
         co_return Envelope::seal(alice_identity.device_key, id_of(++next), alice_identity.address, to_bob, 1,
                                  std::move(*ciphertext));
       },
       {"Rejected malformed content"}, true, std::nullopt},
      {"a sent copy from another account",
       [&] { return sealed(alice.client(), bob_cert, Content{id_of(4), 1, SentSyncContent{carol, "for carol"}}); },
       {"Rejected sync message from another account"}, true, std::nullopt},
      {"a contact decision from another account",
       [&] {
         return sealed(alice.client(), bob_cert, Content{id_of(5), 1, ContactSyncContent{carol, ContactDecision::Block}});
       },
       {"Rejected contact sync from another account"}, true, std::nullopt},
      {"an agent body from the own account",
       [&] { return sealed(bob.client(1), bob_cert, Content{id_of(6), 1, AgentContent{1, Bytes{1}}}); },
       {"Rejected agent body from our own account"}, true, std::nullopt},
      {"a sender whose device list does not verify",
       [&]() -> asio::awaitable<std::optional<Envelope>> {
         auto forged = DeviceList::issue(dan_key, carol, 1, 1, {});
         forged.signature[0] ^= 1;
         relay.set_script([forged](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
           auto* get = std::get_if<req::GetDeviceList>(&r.body);
           if (!get || get->handle.text() != "carol@x.org") return std::nullopt;
           return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::DeviceList{r.request_id, forged}})}};
         });
         return unsigned_from({carol, 1});
       },
       {}, false, ChatErrorKind::UntrustedDeviceList},
  };
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      auto envelope = co_await c.make();
      if (!envelope) {
        ADD_FAILURE() << c.name << ": no envelope";
        continue;
      }
      auto handled = co_await pushed(relay, bob.client(), *envelope);
      if (handled.events.size() != c.events.size()) {
        ADD_FAILURE() << c.name << ": " << ::testing::PrintToString(handled.events);
        continue;
      }
      for (std::size_t i = 0; i < c.events.size(); ++i) {
        const std::string& want = c.events[i];
        if (want.ends_with("…")) {
          EXPECT_TRUE(handled.events[i].starts_with(want.substr(0, want.size() - 3))) << c.name << ": " << handled.events[i];
        } else {
          EXPECT_EQ(handled.events[i], want) << c.name;
        }
      }
      EXPECT_EQ(handled.error, c.error) << c.name;
      EXPECT_EQ(relay.acked(envelope->id), c.acknowledged) << c.name;
      EXPECT_EQ(bob.store().is_seen(envelope->id), c.acknowledged) << c.name;
    }
    relay.set_script(nullptr);
    // Nothing refused left a session behind for the impostor's key.
    auto kept = bob.store().load_session(alice_identity.address);
    EXPECT_FALSE(kept && kept->current && kept->current->remote_identity != alice_identity.cert.identity_key);
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(SendingChecks, EachAnswerToASendBecomesItsDeliveryState) {
  struct Case {
    const char* name;
    std::optional<std::function<std::vector<MsgRelay::Reply>(const Request&)>> reply;  // none: the relay's own
    std::string state;
    std::string reason;
    bool connected_after;
  };
  auto sent_with = [](SendStatus status) {
    return [status](const Request& r) {
      const auto& send = std::get<req::Send>(r.body);
      return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::Sent{r.request_id, send.envelope.id, status}})}};
    };
  };
  auto error_with = [](std::string detail) {
    return [detail](const Request& r) {
      return std::vector<MsgRelay::Reply>{
          {testing::frame_of(Response{resp::Error{r.request_id, ErrorCode::NotFound, 0, detail}})}};
    };
  };
  const Case cases[] = {
      {"the relay delivers it", std::nullopt, "sent", "", true},
      {"status 2", sent_with(2), "sent", "", true},
      {"status 3", sent_with(3), "sent", "", true},
      {"status 4", sent_with(4), "unknown", "", true},
      {"status 7", sent_with(7), "unknown", "", true},
      {"an error with its detail", error_with("no such device"), "failed", "NotFound: no such device", true},
      {"an error without detail", error_with(""), "failed", "NotFound: ", true},
      {"another reply",
       [](const Request& r) { return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::Ok{r.request_id}})}}; },
       "unknown", "", true},
      {"no reply in time", [](const Request&) { return std::vector<MsgRelay::Reply>{{{}, false, true}}; }, "unknown", "",
       true},
      {"the connection closes", [](const Request&) { return std::vector<MsgRelay::Reply>{{{}, true, false}}; }, "unknown",
       "", false},
  };
  MsgRelay relay;
  ClientConfig quick;
  quick.request_timeout = 500ms;
  Account alice(relay, "alice@x.org", 1, 51, quick);
  Account bob(relay, "bob@x.org", 1, 52, {});
  alice.client().set_state(bob.name, ContactState::Accepted, false);
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    auto& a = alice.client();
    const DeviceCert bob_cert = bob.client().local_identity().cert;
    std::uint8_t n = 0;
    for (const auto& c : cases) {
      if (!a.connected()) co_await a.reconnect();
      auto envelope = co_await a.seal_for(bob_cert, text(++n, c.name));
      if (!envelope) {
        ADD_FAILURE() << c.name << ": " << to_string(envelope.error());
        continue;
      }
      if (c.reply) {
        auto reply = *c.reply;
        relay.set_script([reply](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
          if (r.tag() != kSendTag) return std::nullopt;
          return reply(r);
        });
      }
      auto state = co_await a.send_envelope(envelope->envelope);
      relay.set_script(nullptr);
      relay.release_held();
      EXPECT_EQ(delivery_name(state), c.state) << c.name;
      auto* failed = std::get_if<Failed>(&state);
      EXPECT_EQ(failed ? failed->reason : "", c.reason) << c.name;
      EXPECT_EQ(a.connected(), c.connected_after) << c.name;
    }
    // Bytes that are no envelope, and no connection at all.
    Bytes junk{1, 2, 3};
    auto corrupt = co_await a.send_envelope(junk);
    EXPECT_EQ(std::get<Failed>(corrupt).reason, "corrupt envelope");
    auto offline = co_await a.seal_for(bob_cert, text(++n, "offline"));
    EXPECT_TRUE(offline.has_value());  // a usable session seals offline
    if (offline) {
      auto queued = co_await a.send_envelope(offline->envelope);
      EXPECT_EQ(delivery_name(queued), "queued");
    }
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(SendingChecks, TheRecordASessionStartsFrom) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 53, {});
  Account bob(relay, "bob@x.org", 2, 54, {});
  const auto bundles = tag_of(req::GetPreKeyBundle{DeviceAddress{bob.name, 1}});
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    auto& a = alice.client();
    const DeviceCert first = bob.client(0).local_identity().cert;
    const DeviceAddress to{first.handle, first.device_id};
    // A bundle for another device of the same handle is refused and saves nothing.
    Request ask{0, req::GetPreKeyBundle{DeviceAddress{bob.name, 2}}};
    auto other = co_await a.conn()->request(std::move(ask));
    auto* other_bundle = other ? std::get_if<resp::PreKeyBundle>(&other->body) : nullptr;
    if (!other_bundle) {
      ADD_FAILURE() << "no bundle for the second device";
      co_return;
    }
    auto wrong = other_bundle->bundle;
    relay.set_script([wrong, bundles](const Request& r) -> std::optional<std::vector<MsgRelay::Reply>> {
      if (r.tag() != bundles) return std::nullopt;
      return std::vector<MsgRelay::Reply>{{testing::frame_of(Response{resp::PreKeyBundle{r.request_id, wrong}})}};
    });
    auto refused = co_await a.seal_for(first, text(1, "a"));
    EXPECT_TRUE(!refused && to_string(refused.error()) == "Protocol(\"unexpected response\")");
    EXPECT_FALSE(alice.store().load_session(to));
    relay.set_script(nullptr);

    // Twice with a usable session: two envelope ids, no bundle asked for.
    auto one = co_await a.seal_for(first, text(2, "b"));
    const int asked = relay.count(bundles);
    auto two = co_await a.seal_for(first, text(3, "c"));
    EXPECT_TRUE(one && two && one->envelope_id != two->envelope_id);
    EXPECT_EQ(relay.count(bundles), asked);

    // A stored session that cannot send: a new one on the same record, the
    // old one archived.
    auto record = *alice.store().load_session(to);
    record.current->sending.reset();
    EXPECT_TRUE(alice.store().save_session(to, record));
    auto restarted = co_await a.seal_for(first, text(4, "d"));
    EXPECT_TRUE(restarted.has_value());
    EXPECT_EQ(relay.count(bundles), asked + 1);
    EXPECT_EQ(alice.store().load_session(to)->archived.size(), 1u);

    // The certificate now names another identity key: a new session on an
    // empty record, the earlier one replaced.
    auto changed = first;
    changed.identity_key = bob.client(1).local_identity().cert.identity_key;
    auto fresh = co_await a.seal_for(changed, text(5, "e"));
    EXPECT_TRUE(fresh.has_value());
    auto replaced = alice.store().load_session(to);
    EXPECT_TRUE(replaced->archived.empty());
    EXPECT_EQ(replaced->current->remote_identity, changed.identity_key);
  });
  EXPECT_EQ(outcome, "ok");
}

TEST(FilterChecks, VersionsAndWhatTransmitSends) {
  MsgRelay relay;
  Account alice(relay, "alice@x.org", 1, 55, {});
  Account bob(relay, "bob@x.org", 1, 56, {});
  std::uint64_t clock = 1'000'000;
  ClientSeams seams;
  seams.now_ms = [&clock] { return clock; };
  ClientConfig config = alice.client().config();
  MemoryChatStore own;
  own.save_identity(alice.client().local_identity());
  auto a = std::move(*Client::open(config, own, seams));
  // No settings: the first filter makes them (mode 0, a key) at the clock's time.
  EXPECT_FALSE(own.load_contact_settings());
  EXPECT_EQ(a->build_filter()->version, clock);
  auto settings = *own.load_contact_settings();
  EXPECT_EQ(settings.mode, 0);
  EXPECT_NE(settings.filter_key, Key32{});
  // The same millisecond, and a clock set back: one more each time.
  EXPECT_EQ(a->build_filter()->version, clock + 1);
  clock -= 500;
  EXPECT_EQ(a->build_filter()->version, clock + 502);
  // Without a connection only `push_filter` takes a version.
  auto before = own.load_contact_settings()->filter_version;
  auto results = run<std::pair<bool, bool>>([&]() -> asio::awaitable<std::pair<bool, bool>> {
    auto quiet = co_await a->push_filter_if_connected();
    auto offline = co_await a->push_filter();
    co_return std::pair{quiet.has_value(), !offline && offline.error().kind == ChatErrorKind::NotConnected};
  });
  EXPECT_TRUE(results.first && results.second);
  EXPECT_EQ(own.load_contact_settings()->filter_version, before + 1);

  // With the contact policy off nothing is sent and no settings are made.
  MemoryChatStore bare;
  bare.save_identity(bob.client().local_identity());
  ClientConfig no_policy = bob.client().config();
  no_policy.contact_policy = false;
  auto b = std::move(*Client::open(no_policy, bare));
  const auto filters = tag_of(req::SetFilter{*a->build_filter()});
  const int filters_before = relay.count(filters);
  auto pushed_filter = run<bool>([&]() -> asio::awaitable<bool> {
    if (!co_await b->reconnect()) co_return false;
    auto pushed = co_await b->push_filter();
    b->drop_connection();
    co_return pushed.has_value();
  });
  EXPECT_TRUE(pushed_filter);
  EXPECT_EQ(relay.count(filters), filters_before);
  EXPECT_FALSE(bare.load_contact_settings());

  // `transmit` sends the failed and queued copies, not the sent one, and
  // saves after each.
  alice.client().set_state(bob.name, ContactState::Accepted, false);
  auto outcome = connected({&alice, &bob}, [&]() -> asio::awaitable<void> {
    auto& sender = alice.client();
    const DeviceCert bob_cert = bob.client().local_identity().cert;
    OutgoingMessage message{id_of(9), bob.name, 1, {}};
    for (DeliveryState state : std::vector<DeliveryState>{Sent{}, Failed{"earlier"}, Queued{}}) {
      auto envelope = co_await sender.seal_for(bob_cert, text(9, "copy"));
      if (!envelope) co_return;
      message.copies.push_back(OutgoingCopy{{bob.name, 1}, false, envelope->envelope_id, envelope->envelope, state});
    }
    const int sends = relay.count(kSendTag);
    const int saves = alice.store().outgoing_saves;
    co_await sender.transmit(message);
    EXPECT_EQ(relay.count(kSendTag), sends + 2);
    EXPECT_EQ(alice.store().outgoing_saves, saves + 2);
    EXPECT_EQ(delivery_name(message.copies[1].state), "sent");
    EXPECT_EQ(delivery_name(message.copies[2].state), "sent");
  });
  EXPECT_EQ(outcome, "ok");
}

}  // namespace
}  // namespace ostrel::msg
