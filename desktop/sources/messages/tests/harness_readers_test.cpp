// The local message commands end to end: the command harness started with a
// fixture home folder, an owner signed in through its in-memory keyring and
// access modes set as the settings screen sets them.
#include <fstream>

#include <gtest/gtest.h>

#include "core/process.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/sources/source_avatars/tests/nickname_fixture.h"
#include "testing/bin_dir.h"
#include "testing/fake_account_service.h"
#include "testing/messages_fixtures.h"

namespace {

using namespace ostrel;
using json::Json;
using ostrel::testing::MessagesFixture;
using ostrel::testing::TempHome;
using ostrel::testing::WhatsAppFixture;
namespace fs = std::filesystem;
namespace fx = ostrel::testing;

constexpr char kRefusal[] = "Enable Read only for iMessage before opening conversations";

std::vector<Json> run_harness(const TempHome& home, const std::string& issuer, const std::vector<Json>& lines,
                              const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {::ostrel::testing::bin_dir().string() + "/ostrel-desktop-harness",
                                   "--data-dir", (home.path() / "data").string(), "--home", home.path().string(),
                                   "--account-service", issuer, "--keyring", "memory"};
  argv.insert(argv.end(), options.begin(), options.end());
  auto child = process::Child::spawn({.argv = argv, .environment = {"HOME=" + home.path().string()}});
  EXPECT_TRUE(child);
  std::string input;
  for (const auto& line : lines) input += json::dump(line) + "\n";
  auto deadline = process::Clock::now() + std::chrono::seconds(60);
  EXPECT_TRUE(child->write_stdin(input, deadline));
  child->close_stdin();
  std::vector<Json> out;
  for (;;) {
    auto line = child->read_line(16 << 20, deadline);
    if (line.status != process::LineStatus::Line) break;
    auto value = json::parse_strict(line.line);
    if (value && !value->contains("event")) out.push_back(*value);
  }
  EXPECT_EQ(child->wait(deadline).value_or(-1), 0) << child->stderr_text();
  return out;
}

// The keyring line that signs "owner-1" in with the fake service.
Json sign_in_line(const fx::FakeAccountService& service) {
  auto session = ostrel_account::testing::session_for("owner-1", service.issuer() + "/api/v1", {"desktop.session"},
                                                     ostrel_account::now() + 3600);
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", "ostrel-user"},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

Json call(const std::string& command, Json args, const std::string& owner = "owner-1") {
  args["expectedOwner"] = owner;
  return {{"command", command}, {"args", std::move(args)}};
}

Json access(const std::string& source, const std::string& mode) {
  return {{"access", {{"source", source}, {"mode", mode}}}};
}

TEST(HarnessReaders, FrameOrderAndEveryCommandOnFixtureStores) {
  TempHome home;
  MessagesFixture messages(home.path());
  auto chat = messages.direct_chat(messages.handle("+15550001"));
  auto sms = messages.direct_chat(messages.handle("+15550001", "SMS"), "SMS");
  messages.message(chat, MessagesFixture::Message{.text = "hello from iMessage", .date = 10, .guid = "G1"});
  messages.message(sms, MessagesFixture::Message{.text = "reply by sms", .from_me = 1, .date = 20, .service = "SMS",
                                                 .date_delivered = 21});
  messages.message(chat, MessagesFixture::Message{.from_me = 1, .date = 30, .associated_type = 2001,
                                                  .associated_guid = "p:0/G1"});
  messages.attachment_file("photo.png", fx::tiny_png());
  auto with_photo = messages.message(chat, MessagesFixture::Message{.date = 5});
  auto attachment = messages.attachment(with_photo, {.filename = "~/Library/Messages/Attachments/photo.png",
                                                     .mime_type = "image/png", .transfer_name = "photo.png"});
  // A second photo whose file was not copied with the folder: the entry says so.
  messages.attachment(with_photo, {.filename = "~/Library/Messages/Attachments/gone.jpg", .mime_type = "image/jpeg",
                                   .transfer_name = "gone.jpg"});
  WhatsAppFixture whatsapp(home.path());
  auto wa_chat = whatsapp.chat({.jid = "15550002@s.whatsapp.net", .partner = "Bea"});
  whatsapp.message(wa_chat, WhatsAppFixture::Message{.text = "ciao from whatsapp", .date = 40.0});
  whatsapp.file("Message/Media/p.jpg", fx::tiny_jpeg());
  auto wa_photo = whatsapp.message(wa_chat, WhatsAppFixture::Message{.date = 41.0, .type = 1});
  whatsapp.media(wa_photo, WhatsAppFixture::Media{.local_path = "Media/p.jpg"});
  whatsapp.file("Media/Profile/15550002-1.jpg", fx::tiny_jpeg());

  fx::FakeAccountService service;
  Json sign_in = sign_in_line(service);
  const std::string peer = "+15550001", wa_peer = "15550002@s.whatsapp.net";
  // Signed out: access is checked first, then the owner.
  auto signed_out = run_harness(home, service.issuer(),
                                {
                                    call("imessage_local_chats", Json::object()),
                                    access("messages", "read_only"),
                                    call("imessage_local_chats", Json::object()),
                                });
  ASSERT_EQ(signed_out.size(), 3u);
  EXPECT_EQ(signed_out[0], Json({{"error", kRefusal}}));
  EXPECT_EQ(signed_out[2], Json({{"error", "Sign in to Ostrel first"}}));

  auto out = run_harness(
      home, service.issuer(),
      {
          sign_in,                                                          // 0
          call("imessage_local_chats", Json::object()),                     // 1 access off
          access("messages", "read_only"),                                  // 2
          Json{{"command", "ostrel_account_status"}},                        // 3
          call("imessage_local_chats", Json::object(), "owner-2"),          // 4 another owner
          call("imessage_local_chats", Json::object()),                     // 5
          call("imessage_local_conversation", {{"peer", peer}}),            // 6
          call("imessage_local_attachment", {{"peer", peer}, {"id", std::to_string(attachment)}}),  // 7
          call("imessage_local_search", {{"query", "HELLO"}}),              // 8
          call("imessage_local_revision", Json::object()),                  // 9
          call("whatsapp_local_chats", Json::object()),                     // 10 WhatsApp still off
          access("whatsapp", "interact"),                                   // 11
          call("whatsapp_local_chats", Json::object()),                     // 12
          call("whatsapp_local_conversation", {{"peer", wa_peer}}),         // 13
          call("whatsapp_local_media_thumbnail", {{"peer", wa_peer}, {"id", std::to_string(wa_photo)}}),  // 14
          call("whatsapp_local_avatar", {{"peer", wa_peer}}),               // 15
          call("whatsapp_local_search", {{"query", "ciao"}}),               // 16
          access("messages", "off"),                                        // 17
          call("imessage_local_conversation", {{"peer", peer}}),            // 18
      });
  ASSERT_EQ(out.size(), 19u);
  EXPECT_EQ(out[1], Json({{"error", kRefusal}}));
  EXPECT_EQ(out[4], Json({{"error", "Ostrel account changed"}}));

  const Json& list = out[5]["ok"];
  ASSERT_EQ(list["chats"].size(), 1u) << json::dump(out[5]);
  EXPECT_EQ(list["owner"], "owner-1");
  EXPECT_EQ(list["chats"][0]["services"], Json({"SMS", "iMessage"}));
  EXPECT_EQ(list["chats"][0]["preview"], "reply by sms");

  const Json& conv = out[6]["ok"];
  ASSERT_EQ(conv["messages"].size(), 3u) << json::dump(out[6]);
  EXPECT_EQ(conv["messages"][0]["attachments"][0]["thumbnail"], true);
  EXPECT_FALSE(conv["messages"][0]["attachments"][0].contains("missing"));
  EXPECT_EQ(conv["messages"][0]["attachments"][1]["thumbnail"], false);
  EXPECT_EQ(conv["messages"][0]["attachments"][1]["missing"], "absent");
  EXPECT_EQ(conv["messages"][1]["tapbacks"], Json::parse(R"([{"emoji":null,"fromMe":true,"kind":"like"}])"));
  EXPECT_EQ(conv["messages"][2]["status"], "delivered");

  EXPECT_TRUE(out[7]["ok"]["image"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(out[8]["ok"]["hits"][0]["snippet"], "hello from iMessage");
  EXPECT_EQ(out[9]["ok"]["revision"].get<std::string>().size(), 64u);
  EXPECT_EQ(out[10], Json({{"error", "Enable Read only for WhatsApp before opening chats"}}));

  const Json& wa_list = out[12]["ok"];
  ASSERT_EQ(wa_list["chats"].size(), 1u) << json::dump(out[12]);
  EXPECT_EQ(wa_list["chats"][0]["name"], "Bea");
  EXPECT_EQ(wa_list["chats"][0]["hasAvatar"], true);
  EXPECT_EQ(wa_list["chats"][0]["preview"], "Photo");
  EXPECT_EQ(out[13]["ok"]["messages"][1]["photo"], "photo");
  EXPECT_TRUE(out[14]["ok"]["image"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(out[15]["ok"]["image"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(out[16]["ok"]["hits"][0]["snippet"], "ciao from whatsapp");
  EXPECT_EQ(out[18], Json({{"error", kRefusal}}));
}

TEST(HarnessReaders, ChatsAreNamedFromTheAddressBookThenFromSharedNames) {
  TempHome home;
  MessagesFixture messages(home.path());
  auto ada = messages.direct_chat(messages.handle("+15550001"));
  auto cy = messages.direct_chat(messages.handle("+15550003"));
  messages.message(ada, MessagesFixture::Message{.text = "hi", .date = 10, .guid = "G1"});
  messages.message(cy, MessagesFixture::Message{.text = "yo", .date = 20, .guid = "G2"});
  // Two cards that name +15550003 differently leave it to the shared name.
  fs::path book = home.path() / "book.json";
  std::ofstream(book) << Json{{"status", 3},
                              {"contacts",
                               {{{"phones", {"+1 555 0001"}}, {"given", "Ada"}, {"family", "Byron"}},
                                {{"phones", {"+15550003"}}, {"given", "Cy"}},
                                {{"phones", {"+15550003"}}, {"given", "Cyrus"}}}}}
                              .dump();
  fs::path store = home.path() / "Library/Messages/NickNameCache";
  fs::create_directories(store);
  using source_avatars::fixture::Nickname;
  source_avatars::fixture::write_database(
      store / "nickNameKeyStore.db",
      {{"+15550001", source_avatars::fixture::archive(Nickname{.dn = "Ada B."}, source_avatars::fixture::Form::Text)},
       {"+15550003", source_avatars::fixture::archive(Nickname{.fn = "Cy", .ln = "Young"},
                                                      source_avatars::fixture::Form::Binary)}});

  fx::FakeAccountService service;
  Json sign_in = sign_in_line(service);
  auto out = run_harness(home, service.issuer(),
                         {sign_in, access("messages", "read_only"), access("contacts", "read_only"),
                          call("imessage_local_chats", Json::object()), access("contacts", "off"),
                          call("imessage_local_chats", Json::object())},
                         {"--contacts-book", book.string()});
  ASSERT_EQ(out.size(), 6u);
  auto names = [](const Json& reply) {
    std::map<std::string, std::pair<Json, Json>> by_peer;
    for (const auto& chat : reply["ok"]["chats"]) {
      by_peer[chat["peer"]] = {chat.value("contactName", Json()), chat.value("sharedName", Json())};
    }
    return by_peer;
  };
  using Names = std::map<std::string, std::pair<Json, Json>>;
  EXPECT_EQ(names(out[3]), (Names{{"+15550001", {"Ada Byron", "Ada B."}}, {"+15550003", {nullptr, "Cy Young"}}}))
      << json::dump(out[3]);
  EXPECT_EQ(names(out[5]), (Names{{"+15550001", {nullptr, "Ada B."}}, {"+15550003", {nullptr, "Cy Young"}}}))
      << json::dump(out[5]);
}

}  // namespace
