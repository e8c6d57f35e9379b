#include "desktop/peers/ostrel_messages/codec.h"

#include <gtest/gtest.h>

#include "desktop/peers/ostrel_messages/tests/records.h"

namespace ostrel::ostrel_messages {
namespace {

using testing::handle;
using testing::id_of;

msg::OutgoingMessage outgoing(std::size_t copies, msg::DeliveryState state = msg::Sent{}) {
  msg::OutgoingMessage message{id_of(1), handle("bob@relay.example"), 77, {}};
  for (std::size_t i = 0; i < copies; ++i)
    message.copies.push_back(msg::OutgoingCopy{{handle("bob@relay.example"), static_cast<std::uint32_t>(i + 1)},
                                               i % 2 == 1, id_of(static_cast<std::uint8_t>(i)), Bytes{1, 2, 3}, state});
  return message;
}

TEST(OstrelMessagesCodec, RecordsReadBackAsWritten) {
  HistoryEntry plain = testing::entry(3, "bob@relay.example", 1'700'000'000'000);
  HistoryEntry labelled = plain;
  labelled.agent_label = "Agent";
  labelled.read = true;
  for (const auto& e : {plain, labelled}) {
    auto bytes = encode_history(e);
    EXPECT_EQ(decode_history(bytes).value(), e);
  }
  // The label's presence byte sits right after the text.
  auto without = encode_history(plain);
  EXPECT_EQ(without[without.size() - 3], 0);
  auto with = encode_history(labelled);
  ASSERT_EQ(with.size(), without.size() + 4 + 5);
  EXPECT_EQ(with[without.size() - 3], 1);

  msg::ContactRecord contact{handle("bob@relay.example"), msg::ContactState::Blocked, true, 9};
  auto c = decode_contact(encode_contact(contact)).value();
  EXPECT_EQ(c.handle, contact.handle);
  EXPECT_EQ(c.state, msg::ContactState::Blocked);
  EXPECT_TRUE(c.reported);
  EXPECT_EQ(c.changed_at, 9u);

  msg::ContactSettings settings{1, {}, 42};
  settings.filter_key.fill(7);
  auto s = decode_settings(encode_settings(settings)).value();
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.filter_key, settings.filter_key);
  EXPECT_EQ(s.filter_version, 42u);

  auto o = decode_outgoing(encode_outgoing(outgoing(2, msg::Failed{"gone"}))).value();
  ASSERT_EQ(o.copies.size(), 2u);
  EXPECT_TRUE(o.copies[1].own_device);
  EXPECT_EQ(std::get<msg::Failed>(o.copies[1].state).reason, "gone");
  EXPECT_EQ(o.copies[1].to.device_id, 2u);

  auto config = decode_config(encode_config({handle("me@relay.example"), "wss://relay.example/v1"})).value();
  EXPECT_EQ(config.handle.text(), "me@relay.example");
  EXPECT_EQ(config.relay_url, "wss://relay.example/v1");

  auto [state, upload] = msg::PreKeyState::generate(testing::identity("me@relay.example").device_key, 3, 2,
                                                    msg::system_random());
  auto again = decode_prekeys(encode_prekeys(state).view()).value();
  EXPECT_EQ(encode_prekeys(again).view().size(), encode_prekeys(state).view().size());
  EXPECT_TRUE(std::ranges::equal(encode_prekeys(again).view(), encode_prekeys(state).view()));
  EXPECT_EQ(again.one_time.size(), 3u);

  for (bool with_account : {true, false}) {
    auto id = testing::identity("me@relay.example", with_account);
    auto read = decode_identity(encode_identity(id).view()).value();
    EXPECT_EQ(read.account_signing_key.has_value(), with_account);
    EXPECT_EQ(read.identity.public_key, id.identity.public_key);
    EXPECT_EQ(read.device_key.public_key(), id.device_key.public_key());
    EXPECT_EQ(read.cert.signature, id.cert.signature);
  }
}

TEST(OstrelMessagesCodec, RefusesBadBytes) {
  msg::ContactRecord contact{handle("bob@relay.example"), msg::ContactState::Accepted, false, 1};
  auto contact_bytes = encode_contact(contact);
  std::size_t state_at = 2 + contact.handle.text().size();
  for (std::uint8_t byte : {0, 1, 2, 3, 4}) {
    auto b = contact_bytes;
    b[state_at] = byte;
    EXPECT_EQ(decode_contact(b).has_value(), byte >= 1 && byte <= 3) << int(byte);
  }

  // Delivery state 6 is unknown; 5 carries a reason, read leniently.
  auto sent = encode_outgoing(outgoing(1));
  sent.back() = 6;
  EXPECT_FALSE(decode_outgoing(sent));
  sent.back() = 5;
  EXPECT_FALSE(decode_outgoing(sent));
  sent.insert(sent.end(), {0, 0, 0, 2, 0xFF, 'a'});
  EXPECT_EQ(std::get<msg::Failed>(decode_outgoing(sent)->copies[0].state).reason, "\xEF\xBF\xBD" "a");

  EXPECT_TRUE(decode_outgoing(encode_outgoing(outgoing(64))));
  EXPECT_FALSE(decode_outgoing(encode_outgoing(outgoing(65))));

  auto held = [](std::size_t n) {
    return encode_held({{handle("bob@relay.example"), 1}, id_of(1), std::string(n, 'x'), 5});
  };
  EXPECT_TRUE(decode_held(held(65'536)));
  EXPECT_FALSE(decode_held(held(65'537)));

  auto config = [](std::size_t n) { return encode_config({handle("me@relay.example"), std::string(n, 'u')}); };
  EXPECT_TRUE(decode_config(config(512)));
  EXPECT_FALSE(decode_config(config(513)));
  auto v2 = config(10);
  v2[0] = 2;
  EXPECT_FALSE(decode_config(v2));

  auto [state, upload] = msg::PreKeyState::generate(testing::identity("me@relay.example").device_key, 0, 0,
                                                    msg::system_random());
  for (std::uint32_t i = 0; i < 4'097; ++i) state.one_time.emplace(1000 + i, msg::KeyPair::generate(msg::system_random()));
  EXPECT_FALSE(fits(state));
  EXPECT_FALSE(decode_prekeys(encode_prekeys(state).view()));
  state.one_time.erase(state.one_time.begin());
  EXPECT_TRUE(decode_prekeys(encode_prekeys(state).view()));

  // An account secret that does not match the account key kept beside it.
  auto id = testing::identity("me@relay.example");
  id.account_public[0] ^= 1;
  auto mismatch = decode_identity(encode_identity(id).view());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().label, "account key");

  // One byte more fails every record.
  std::vector<std::pair<std::string, Bytes>> records = {
      {"history", encode_history(testing::entry(1, "bob@relay.example", 1))},
      {"contact", contact_bytes},
      {"settings", encode_settings({})},
      {"held", held(3)},
      {"config", config(3)},
      {"outgoing", encode_outgoing(outgoing(1))},
  };
  auto identity_bytes = encode_identity(testing::identity("me@relay.example"));
  records.emplace_back("identity", Bytes(identity_bytes.view().begin(), identity_bytes.view().end()));
  for (auto& [name, bytes] : records) {
    bytes.push_back(0);
    bool any = name == "history"    ? decode_history(bytes).has_value()
               : name == "contact"  ? decode_contact(bytes).has_value()
               : name == "settings" ? decode_settings(bytes).has_value()
               : name == "held"     ? decode_held(bytes).has_value()
               : name == "config"   ? decode_config(bytes).has_value()
               : name == "outgoing" ? decode_outgoing(bytes).has_value()
                                    : decode_identity(bytes).has_value();
    EXPECT_FALSE(any) << name;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_messages
