// The frame around every local read command, driven as a page drives it:
// the order of its checks, results read under a changed access or account,
// and a read that fails inside.
#include <future>

#include <gtest/gtest.h>

#include "desktop/sources/messages/tests/reader_app.h"

namespace {

using namespace ostrel;
using namespace ostrel::local_messages::testing;
using ostrel::testing::MessagesFixture;
using Message = MessagesFixture::Message;

constexpr char kRefusal[] = "Enable Read only for iMessage before opening conversations";

struct Frame : ::testing::Test {
  ReaderApp app;
  std::unique_ptr<MessagesFixture> messages;

  void with_messages() {
    messages = std::make_unique<MessagesFixture>(app.home.path());
    auto chat = messages->direct_chat(messages->handle("+15550001"));
    messages->message(chat, Message{.text = "hello", .date = 1});
  }
};

TEST_F(Frame, AccessOffRefusesBeforeTheOwnerOrTheDatabase) {
  app.access->set("messages", false);
  for (const char* command : {"imessage_local_chats", "imessage_local_conversation", "imessage_local_attachment"}) {
    EXPECT_EQ(app.error(command, {{"peer", "+15550001"}, {"id", "1"}}), kRefusal) << command;
  }
  EXPECT_EQ(app.access->owner_checks, 0);
  EXPECT_EQ(app.access->readable_checks, 0);
}

TEST_F(Frame, OwnerGuardTextsComeBackUnchanged) {
  struct Case {
    std::string signed_in;
    std::optional<std::string> status_error;
    std::string expected_owner;
    std::string text;
  };
  const Case cases[] = {
      {"owner-1", std::nullopt, "owner-2", "Ostrel account changed"},
      {"", std::nullopt, "owner-1", "Sign in to Ostrel first"},
      {"owner-1", "The account service could not be reached", "owner-1", "The account service could not be reached"},
  };
  for (const auto& c : cases) {
    app.access->signed_in = c.signed_in;
    app.access->status_error = c.status_error;
    EXPECT_EQ(app.error("imessage_local_chats", {{"expectedOwner", c.expected_owner}}), c.text);
  }
  // Nothing was read: the database does not even exist.
  EXPECT_EQ(app.access->readable_checks, 0);
}

TEST_F(Frame, ChangesDuringTheReadDiscardTheResult) {
  with_messages();
  using Change = std::function<void(ScriptedAccess&)>;
  const std::pair<const char*, Change> cases[] = {
      {"access generation moved", [](ScriptedAccess& a) { ++a.access_generation; }},
      {"account changed", [](ScriptedAccess& a) { ++a.account_generation; }},
      {"program stopping", [](ScriptedAccess& a) { a.stopping = true; }},
  };
  for (const auto& [name, change] : cases) {
    bool once = true;
    app.access->on_readable = [&, change](ScriptedAccess& a) {
      if (std::exchange(once, false)) change(a);
    };
    EXPECT_EQ(app.error("imessage_local_conversation", {{"peer", "+15550001"}}), "Message access changed") << name;
    app.access->on_readable = nullptr;
    app.access->stopping = false;
  }
  // Read access withdrawn after the read: the second readable check says no.
  int calls = 0;
  app.access->on_readable = [&](ScriptedAccess& a) {
    if (++calls == 2) a.set("messages", false);
  };
  EXPECT_EQ(app.error("imessage_local_chats", {}), "Message access changed");
}

TEST_F(Frame, AccessWithdrawnBeforeTheReadStartsRefusesInsideTheTask) {
  with_messages();
  app.access->on_readable = [](ScriptedAccess& a) { a.set("messages", false); };
  EXPECT_EQ(app.error("imessage_local_conversation", {{"peer", "+15550001"}}), kRefusal);
}

TEST_F(Frame, AReadThatFailsInsideStopsOnlyThatRead) {
  with_messages();
  app.access->on_readable = [](ScriptedAccess&) { throw std::runtime_error("boom"); };
  EXPECT_EQ(app.error("imessage_local_conversation", {{"peer", "+15550001"}}), "Messages reader stopped");
  app.access->on_readable = nullptr;
  Json conv = app.ok("imessage_local_conversation", {{"peer", "+15550001"}});
  EXPECT_EQ(conv["owner"], "owner-1");
  EXPECT_EQ(conv["messages"][0]["text"], "hello");
}

TEST_F(Frame, ResultsCarryTheExpectedOwner) {
  with_messages();
  app.access->shared = {{"phone:+15550001", "Ada"}};
  app.access->contacts = {{"phone:+15550001", "Ada Lovelace"}};
  Json list = app.ok("imessage_local_chats", {});
  EXPECT_EQ(list["owner"], "owner-1");
  EXPECT_EQ(list["chats"][0]["sharedName"], "Ada");
  // Contacts access is off: Mac Contacts names are left out.
  EXPECT_FALSE(list["chats"][0].contains("contactName"));
  app.access->set("contacts", true);
  EXPECT_EQ(app.ok("imessage_local_chats", {})["chats"][0]["contactName"], "Ada Lovelace");

  Json image = app.ok("imessage_local_attachment", {{"peer", "+15550001"}, {"id", "12345"}});
  EXPECT_EQ(image, Json::parse(R"({"image":null,"owner":"owner-1"})"));
  EXPECT_EQ(app.error("imessage_local_attachment", {{"peer", "+15550001"}, {"id", "x"}}), "Choose an attachment first");
}

TEST_F(Frame, StoreErrorsReachTheInterface) {
  // No Messages app on Linux: the text names the file read and how a copy gets there.
  EXPECT_EQ(app.error("imessage_local_chats", {}),
            "Messages data is unavailable. Ostrel reads ~/Library/Messages/chat.db on this computer: copy chat.db "
            "with its chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages on a "
            "macOS computer into that folder.");
  EXPECT_EQ(app.error("whatsapp_local_chats", {}),
            "WhatsApp data is unavailable. Ostrel reads the folder ~/Library/Group "
            "Containers/group.net.whatsapp.WhatsApp.shared on this computer: copy that folder from a macOS computer "
            "with everything in it (ChatStorage.sqlite with its -wal and -shm files, ContactsV2.sqlite and the media "
            "folders) to the same place here.");
  app.bridge.core->options.home.reset();
  EXPECT_EQ(app.error("imessage_local_chats", {}), "Home directory unavailable");
  EXPECT_EQ(app.error("imessage_local_conversation", {{"peer", 5}}),
            "invalid args `peer` for command `imessage_local_conversation`: invalid type: integer `5`, expected a "
            "string");
}

}  // namespace

namespace {

TEST_F(Frame, WhatsAppCommandsGuardTheirOwnSource) {
  app.access->set("whatsapp", false);
  for (const char* command : {"whatsapp_local_chats", "whatsapp_local_avatar", "whatsapp_local_conversation",
                              "whatsapp_local_media_thumbnail", "whatsapp_local_search"}) {
    EXPECT_EQ(app.error(command, {{"peer", "x"}, {"id", "1"}, {"query", "hello"}}),
              "Enable Read only for WhatsApp before opening chats")
        << command;
  }
  // Messages stays readable meanwhile.
  EXPECT_EQ(app.ok("imessage_local_revision", {}).size(), 2u);
}

TEST_F(Frame, ResultShapesOfEveryCommand) {
  with_messages();
  ostrel::testing::WhatsAppFixture whatsapp(app.home.path());
  whatsapp.chat({.jid = "15550001@s.whatsapp.net"});
  Json revision = app.ok("imessage_local_revision", {});
  EXPECT_EQ(revision.size(), 2u);
  EXPECT_EQ(revision["revision"].get<std::string>().size(), 64u);
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"whatsapp_local_avatar", {{"peer", "15550001@s.whatsapp.net"}}},
           {"whatsapp_local_media_thumbnail", {{"peer", "15550001@s.whatsapp.net"}, {"id", "77"}}},
           {"imessage_local_attachment", {{"peer", "+15550001"}, {"id", "77"}}}}) {
    EXPECT_EQ(app.ok(command, args), Json::parse(R"({"image":null,"owner":"owner-1"})")) << command;
  }
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"whatsapp_local_chats", Json::object()},
           {"whatsapp_local_conversation", {{"peer", "15550001@s.whatsapp.net"}}},
           {"whatsapp_local_search", {{"query", "hello"}}},
           {"imessage_local_search", {{"query", "hello"}}}}) {
    EXPECT_EQ(app.ok(command, args)["owner"], "owner-1") << command;
  }
  EXPECT_EQ(app.error("whatsapp_local_search", {{"query", "x"}}), "Search for 2 to 100 characters");
  EXPECT_EQ(app.error("imessage_local_search", {{"query", " \t "}}), "Search for 2 to 100 characters");
}

TEST_F(Frame, EveryCommandAdmitsOnceAndRechecksOnceBeforeItAnswers) {
  with_messages();
  ostrel::testing::WhatsAppFixture whatsapp(app.home.path());
  whatsapp.chat({.jid = "15550001@s.whatsapp.net"});
  const Json im_peer = {{"peer", "+15550001"}}, wa_peer = {{"peer", "15550001@s.whatsapp.net"}};
  const std::pair<const char*, Json> commands[] = {
      {"imessage_local_chats", Json::object()},
      {"imessage_local_conversation", im_peer},
      {"imessage_local_attachment", {{"peer", "+15550001"}, {"id", "77"}}},
      {"imessage_local_search", {{"query", "hello"}}},
      {"imessage_local_revision", Json::object()},
      {"whatsapp_local_chats", Json::object()},
      {"whatsapp_local_avatar", wa_peer},
      {"whatsapp_local_conversation", wa_peer},
      {"whatsapp_local_media_thumbnail", {{"peer", "15550001@s.whatsapp.net"}, {"id", "77"}}},
      {"whatsapp_local_search", {{"query", "hello"}}},
  };
  for (const auto& [command, args] : commands) {
    app.access->access_checks = 0;
    app.access->owner_checks = 0;
    app.access->live_checks = 0;
    app.ok(command, args);
    EXPECT_EQ(app.access->access_checks, 1) << command;
    EXPECT_EQ(app.access->owner_checks, 1) << command;
    // Once at admission, once before the result leaves.
    EXPECT_EQ(app.access->live_checks, 2) << command;
  }
}

TEST_F(Frame, WritingSamplesAreEmptyWheneverAnythingFails) {
  with_messages();
  auto chat = messages->direct_chat(messages->handle("+15550009"));
  for (int i = 0; i < 60; ++i) {
    messages->message(chat, Message{.text = "sample number " + std::to_string(i), .from_me = 1, .date = 10 + i});
  }
  auto samples = [&](const std::string& owner, std::size_t count) {
    std::promise<std::vector<std::string>> done;
    auto services = app.access->services();
    auto run = [&]() -> boost::asio::awaitable<void> {
      done.set_value(co_await imessage_view::own_sent_samples(app.bridge.app, services, owner, count));
    };
    app.bridge.app.runtime().spawn(run());
    return done.get_future().get();
  };
  EXPECT_EQ(samples("owner-1", 25).size(), 25u);
  EXPECT_EQ(samples("owner-1", 100).size(), 40u);
  EXPECT_EQ(samples("owner-1", 25).front(), "sample number 59");
  EXPECT_TRUE(samples("someone-else", 25).empty());
  app.access->set("messages", false);
  EXPECT_TRUE(samples("owner-1", 25).empty());
}

}  // namespace
