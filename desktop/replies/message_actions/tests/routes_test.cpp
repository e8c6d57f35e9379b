// Routes, fingerprints and transports read from fixture stores in the
// Messages and WhatsApp applications' own schemas.
#include <gtest/gtest.h>

#include "desktop/replies/message_actions/source_routes.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"

namespace ostrel::message_actions {
namespace {

using namespace ostrel::testing;

constexpr char kAmbiguous[] =
    "Choose one existing direct iMessage conversation; SMS and ambiguous accounts are not supported for sending yet";
constexpr char kComposer[] = "WhatsApp composer needs one direct conversation with an international phone number";

void set_account(MessagesFixture& f, std::int64_t chat, const std::string& account) {
  run_statement(f.db(), "UPDATE chat SET account_id=?1 WHERE ROWID=?2", account, chat);
}

std::string guid_of_chat(MessagesFixture& f, std::int64_t chat) {
  auto stmt = f.db().prepare("SELECT guid FROM chat WHERE ROWID=?1");
  must(stmt->bind(1, chat), "bind");
  (void)stmt->step();
  return stmt->column_text(0);
}

TEST(SendRoute, MessagesNeedsExactlyOneDirectIMessageChat) {
  TempHome home;
  MessagesFixture f(home.path());
  auto one = f.direct_chat(f.handle("+15550001"));
  auto twice = f.handle("+15550002");
  f.direct_chat(twice);
  f.direct_chat(twice);  // the same address under a second account
  f.direct_chat(f.handle("+15550003", "SMS"), "SMS");
  auto a = f.handle("+15550004"), b = f.handle("+15550005");
  f.group_chat({a, b});
  struct Case {
    std::string peer;
    std::string expected;
  } cases[] = {
      {"+15550001", guid_of_chat(f, one)},
      {"+15550002", kAmbiguous},
      {"+15550003", kAmbiguous},  // SMS
      {"+15550004", kAmbiguous},  // only in a group
      {"nobody@example.com", kAmbiguous},
      {"", kInvalidRecipientText},
      {std::string(321, 'a'), kInvalidRecipientText},
      {"tab\there", kInvalidRecipientText},
      {"next\xC2\x85line", kInvalidRecipientText},
  };
  for (const auto& c : cases) {
    auto route = send_route(f.database(), "messages", c.peer);
    EXPECT_EQ(route ? *route : route.error(), c.expected) << c.peer;
  }
  EXPECT_NE(send_route(home.path() / "missing.db", "messages", "+15550001").error().find(
                "copy chat.db with its chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages"),
            std::string::npos);
}

TEST(SendRoute, WhatsAppTakesTheBareInternationalNumber) {
  TempHome home;
  WhatsAppFixture f(home.path());
  f.chat({.jid = "447700900123@s.whatsapp.net"});
  f.chat({.jid = "0447700900@s.whatsapp.net"});
  f.chat({.jid = "123456@s.whatsapp.net"});
  f.chat({.jid = "15550009@s.whatsapp.net"});
  f.chat({.jid = "15550009@s.whatsapp.net"});
  f.chat({.jid = "120363@g.us", .session_type = 1});
  f.chat({.jid = "x", .identifier = "+4915112345678"});
  f.chat({.jid = "y", .identifier = "++4915112345679"});
  const auto db = f.root() / "ChatStorage.sqlite";
  struct Case {
    std::string peer;
    std::string expected;
  } cases[] = {
      {"447700900123@s.whatsapp.net", "447700900123"},
      {"+4915112345678", "4915112345678"},
      {"++4915112345679", "4915112345679"},
      {"0447700900@s.whatsapp.net", kComposer},
      {"123456@s.whatsapp.net", kComposer},
      {"15550009@s.whatsapp.net", kComposer},  // two chats
      {"120363@g.us", kComposer},
      {"447700900999@s.whatsapp.net", kComposer},
  };
  for (const auto& c : cases) {
    auto route = send_route(db, "whatsapp", c.peer);
    EXPECT_EQ(route ? *route : route.error(), c.expected) << c.peer;
  }
}

TEST(SourceFingerprint, FollowsTheFileTheChatAndItsAccount) {
  TempHome home;
  auto f = std::make_unique<MessagesFixture>(home.path());
  auto chat = f->direct_chat(f->handle("+15550001"));
  EXPECT_EQ(source_fingerprint(f->database(), "messages", "+15550001").error(),
            "The iMessage sending account could not be verified");
  set_account(*f, chat, "account-1");
  auto first = source_fingerprint(f->database(), "messages", "+15550001");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(source_fingerprint(f->database(), "messages", "+15550001"), first);
  set_account(*f, chat, "account-2");
  auto second = source_fingerprint(f->database(), "messages", "+15550001");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);

  // The same content under a new inode.
  const auto db = f->database();
  f.reset();
  fs::copy_file(db, db.string() + ".copy");
  fs::rename(db.string() + ".copy", db);
  auto replaced = source_fingerprint(db, "messages", "+15550001");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE(*replaced, *second);
}

TEST(BindTransport, DirectAndHandoffDiffer) {
  const std::string base(64, 'a');
  EXPECT_NE(bind_transport(base, std::nullopt), bind_transport(base, "acct"));
  EXPECT_NE(bind_transport(base, "acct"), bind_transport(base, "other"));
  EXPECT_EQ(whatsapp_route("447700900123", std::nullopt), "447700900123");
  EXPECT_EQ(whatsapp_route("447700900123", "acct"), "direct:447700900123");
}

TEST(Transport, FollowsSourceRouteAndAutomatic) {
  using namespace transport_kind;
  struct Case {
    std::string source, route;
    bool automatic;
    std::expected<Transport, std::string> expected;
  } cases[] = {
      {"messages", "anything", false, IMessage{}},
      {"messages", "iMessage;-;x", true, IMessage{}},
      {"whatsapp", "direct:447700900123", false, WhatsAppDirect{"447700900123"}},
      {"whatsapp", "direct:0447700900123", false, std::unexpected(std::string("Invalid saved WhatsApp route"))},
      {"whatsapp", "447700900123", false, WhatsAppHandoff{}},
      {"whatsapp", "12", false, WhatsAppHandoff{}},
      {"whatsapp", "direct:447700900123", true, std::unexpected(std::string(kAutomaticIMessageOnlyText))},
      {"whatsapp", "447700900123", true, std::unexpected(std::string(kAutomaticIMessageOnlyText))},
      {"telegram", "tg:123456", false, Telegram{"123456"}},
      {"telegram", "tg:abc", false, std::unexpected(std::string("Invalid saved Telegram route"))},
      {"telegram", "tg:123456", true, std::unexpected(std::string(kAutomaticIMessageOnlyText))},
      {"signal", "signal:+15550001234", false, Signal{"+15550001234"}},
      {"signal", "signal:nobody", false, std::unexpected(std::string("Invalid saved Signal route"))},
      {"instagram", "ig:1:2", false, Instagram{}},
      {"instagram", "1:2", false, std::unexpected(std::string("Invalid saved Instagram route"))},
      {"sms", "x", false, std::unexpected(std::string(kAutomaticIMessageOnlyText))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport(c.source, c.route, c.automatic), c.expected) << c.source << " " << c.route << " " << c.automatic;
  }
}

}  // namespace
}  // namespace ostrel::message_actions
