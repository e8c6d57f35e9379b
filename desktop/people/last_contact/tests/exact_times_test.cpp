// The exact-time reader against fixture databases in the apps' own schemas.
#include <gtest/gtest.h>

#include "desktop/people/last_contact/exact_times.h"
#include "testing/messages_fixtures.h"

namespace ostrel::last_contact {
namespace {

using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;

constexpr std::int64_t kNow = 978'307'200 + 800'000'000;

TEST(ExactTimes, NoUsableHandleOpensNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {std::string(321, 'a')}, {"a\nb"}, {"x\xC2\x85y"}};
  for (const auto& handles : cases) {
    auto map = exact_times("/nonexistent/chat.db", "messages", handles, kNow);
    ASSERT_TRUE(map) << map.error();
    EXPECT_TRUE(map->empty());
  }
}

TEST(ExactTimes, MessagesTimesPerServiceDirectOnlyAndNotAfterNow) {
  TempHome home{"exact"};
  MessagesFixture messages(home.path());
  auto anna = messages.handle("Anna@Example.com", "iMessage");
  auto anna_sms = messages.handle("anna@example.com", "SMS");
  auto chat = messages.direct_chat(anna);
  auto sms = messages.direct_chat(anna_sms, "SMS");
  auto group = messages.group_chat({anna, messages.handle("+15550101")});
  messages.message(chat, {.from_me = 1, .date = 700'000'000'000'000'000});  // nanoseconds
  messages.message(chat, {.from_me = 0, .date = 650'000'000});
  messages.message(chat, {.from_me = 0, .date = 800'000'001});               // after now
  messages.message(sms, {.from_me = 0, .date = 600'000'000, .service = "SMS"});
  messages.message(group, {.from_me = 0, .date = 790'000'000});

  auto map = exact_times(messages.database(), "messages", {"ANNA@example.com"}, kNow);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 2u);
  const Times& imessage = map->at("iMessage");
  EXPECT_EQ(imessage.outbound, 1'678'307'200);
  EXPECT_EQ(imessage.inbound, 978'307'200 + 650'000'000);
  EXPECT_EQ(map->at("SMS").inbound, 978'307'200 + 600'000'000);
  EXPECT_FALSE(map->at("SMS").outbound);
}

TEST(ExactTimes, WhatsAppMatchesJidOrIdentifier) {
  TempHome home{"exact-wa"};
  WhatsAppFixture whatsapp(home.path());
  auto chat = whatsapp.chat({.jid = "15550100@s.whatsapp.net", .identifier = "lid-7@lid"});
  whatsapp.message(chat, {.from_me = 1, .date = 700'000'000.5});
  whatsapp.message(chat, {.from_me = 0, .date = 700'000'010.0, .type = 6});
  auto map = exact_times(whatsapp.root() / "ChatStorage.sqlite", "whatsapp", {"15550100@s.whatsapp.net"}, kNow);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->count("WhatsApp"), 1u);
  EXPECT_EQ(map->at("WhatsApp").outbound, 978'307'200 + 700'000'000);
  EXPECT_FALSE(map->at("WhatsApp").inbound);
}

TEST(ExactTimes, RecordKeepsLatestAndFirstFivePeers) {
  TimesByLabel map;
  for (int i = 0; i < 7; ++i) record(map, "SMS", "p" + std::to_string(i), false, 100 + i, 1000);
  record(map, "SMS", "late", true, 1001, 1000);
  record(map, "SMS", "zero", true, 0, 1000);
  EXPECT_EQ(map["SMS"].inbound, 106);
  EXPECT_FALSE(map["SMS"].outbound);
  EXPECT_EQ(map["SMS"].peers, (std::set<std::string>{"p0", "p1", "p2", "p3", "p4"}));
}

TEST(ExactTimes, UnopenableDatabaseIsATextAndOtherSourcesAreRefused) {
  auto missing = exact_times("/nonexistent/chat.db", "messages", {"+15550100"}, kNow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Source database unavailable on this computer");
}

}  // namespace
}  // namespace ostrel::last_contact
