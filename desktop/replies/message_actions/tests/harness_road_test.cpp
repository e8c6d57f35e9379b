// The reviewed send road as the interface drives it, through the command
// harness with the real worker, a home folder holding a fixture chat.db and
// the scripted Messages automation.
#include <gtest/gtest.h>

#include "core/process.h"
#include "desktop/data/tests/signed_in_harness.h"
#include "testing/harness_lines.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"

namespace ostrel::message_actions {
namespace {

using namespace ostrel_data::testing;
using ostrel::testing::TempFolder;

constexpr char kPeer[] = "+15550001";

// The harness on a home folder of the test's own, with the scripted Messages
// automation and a browser that holds what it is asked to open.
class Harness : public ostrel::testing::HarnessLines {
 public:
  Harness(const TempFolder& home, const Service& service)
      : HarnessLines(home, service.issuer(), "",
                     {"--apple-events", "sent", "--message-waits-ms", "3000", "--browser", "hold"}) {}
};

Json prepare(const std::string& text, const std::string& source = "messages", const std::string& peer = kPeer) {
  return command("prepare_local_message",
                 {{"expectedOwner", kOwner}, {"source", source}, {"peer", peer}, {"text", text}});
}
Json confirm(const Json& prepared) {
  return command("confirm_local_message", {{"expectedOwner", kOwner}, {"id", prepared["ok"]["draft"]["id"]}});
}
// Signed in, both apps set to interact, and one reply prepared in each.
std::vector<Json> reviewed_sends(const Service& service) {
  auto lines = signed_in(service);
  lines.push_back({{"access", {{"source", "messages"}, {"mode", "interact"}}}});
  lines.push_back({{"access", {{"source", "whatsapp"}, {"mode", "interact"}}}});
  lines.push_back(prepare("See you at 7"));
  lines.push_back(prepare("Tea & cake", "whatsapp", "447700900123@s.whatsapp.net"));
  return lines;
}
std::string state_of(const Json& answer) {
  return answer.contains("ok") ? answer["ok"].value("state", std::string("?")) : "error: " + answer.value("error", "");
}

TEST(HarnessRoad, ReviewedSendsThroughTheInterface) {
  TempFolder home{"actions-road"};
  Service service;
  ostrel::testing::MessagesFixture chats(home.path());
  auto chat = chats.direct_chat(chats.handle(kPeer));
  ostrel::testing::run_statement(chats.db(), "UPDATE chat SET account_id='account-1' WHERE ROWID=?1", chat);
  ostrel::testing::WhatsAppFixture whatsapp(home.path());
  whatsapp.chat({.jid = "447700900123@s.whatsapp.net"});

  Harness h(home, service);
  auto lines = reviewed_sends(service);
  auto out = h.send(lines);
  ASSERT_EQ(out.size(), lines.size());
  const Json sent = out[out.size() - 2], composer = out.back();
  ASSERT_EQ(state_of(sent), "prepared") << sent;
  EXPECT_EQ(sent["ok"]["assisted"], false);
  EXPECT_TRUE(h.others.empty()) << "preparing runs no script";

  out = h.send({confirm(sent), confirm(sent), confirm(composer)});
  EXPECT_EQ(state_of(out[0]), "submitted");
  EXPECT_EQ(out[0]["ok"]["receipt"], "Messages accepted the automation request; recipient delivery is unverified");
  EXPECT_EQ(state_of(out[1]), "submitted");
  EXPECT_EQ(state_of(out[2]), "handed_off");
  std::vector<Json> scripts, opened;
  for (const auto& o : h.others) (o.contains("apple_event") ? scripts : opened).push_back(o);
  ASSERT_EQ(scripts.size(), 1u) << "a second confirm sends nothing";
  EXPECT_EQ(scripts[0]["apple_event"]["text"], "See you at 7");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["opened"], "whatsapp://send?phone=447700900123&text=Tea+%26+cake");

  // A mode change between preparation and confirmation; a record from 601 s ago.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  out = h.send({prepare("after a change"), {{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
                {{"access", {{"source", "messages"}, {"mode", "interact"}}}}, {{"message_clock", now - 601}},
                prepare("too old"), {{"message_clock", nullptr}}});
  ASSERT_EQ(out.size(), 6u);
  auto changed = out[0], old = out[4];
  out = h.send({confirm(changed), confirm(old)});
  EXPECT_EQ(out[0], Json({{"error", "Review this message again after access or account changes"}}));
  EXPECT_EQ(state_of(out[1]), "cancelled");

  // Two at once while the script hangs, then a send while it still runs.
  out = h.send({{{"apple_events", "hang"}}, prepare("one"), prepare("two"), prepare("three")});
  ASSERT_EQ(out.size(), 4u);
  Json first = confirm(out[1]), second = confirm(out[2]);
  first["id"] = 1;
  second["id"] = 2;
  const Json third = confirm(out[3]);
  out = h.send({first, second});
  std::vector<std::string> states;
  for (const auto& o : out) states.push_back(state_of(o));
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"error: Another reviewed message is being processed", "unknown"}));
  out = h.send({third});
  EXPECT_EQ(state_of(out[0]), "not_started");
  EXPECT_EQ(out[0]["ok"]["receipt"], "A previous iMessage send is still finishing. Check Messages before trying again.");
  h.finish();
}

// The local conversation panel's read as the interface asks for it: a
// message whose stored time is missing, and one without its from-me flag,
// are listed with the others, the first without a time, the second as
// received.
TEST(HarnessRoad, TheLocalThreadKeepsAMessageWithoutItsTime) {
  TempFolder home{"actions-thread"};
  Service service;
  ostrel::testing::MessagesFixture chats(home.path());
  auto chat = chats.direct_chat(chats.handle(kPeer));
  chats.message(chat, {.text = std::string("dated"), .date = 700'000'000});
  chats.message(chat, {.text = std::string("undated"), .date = std::nullopt});
  chats.message(chat, {.text = std::string("no flag"), .from_me = std::nullopt, .date = 700'000'100});

  Harness h(home, service);
  auto lines = signed_in(service);
  lines.push_back({{"access", {{"source", "messages"}, {"mode", "read_only"}}}});
  lines.push_back(command("local_message_thread", {{"expectedOwner", kOwner}, {"source", "messages"}, {"peer", kPeer}}));
  auto out = h.send(lines);
  ASSERT_EQ(out.size(), lines.size());
  const Json& answer = out.back();
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["owner"], kOwner);
  std::vector<Json> shown;
  for (const auto& m : answer["ok"]["thread"]["messages"]) {
    shown.push_back({{"text", m["text"]}, {"sent", m["sent"]}, {"at", m["at"]}});
  }
  EXPECT_EQ(Json(shown), Json({{{"text", "undated"}, {"sent", false}, {"at", nullptr}},
                               {{"text", "dated"}, {"sent", false}, {"at", 978'307'200 + 700'000'000}},
                               {{"text", "no flag"}, {"sent", false}, {"at", 978'307'200 + 700'000'100}}}))
      << answer;
  h.finish();
}

// On Linux the databases are copies brought from a macOS computer: a home
// without them says which copy to bring and where, never to open an app.
TEST(HarnessRoad, AMissingCopyIsNamedWithWhereItGoes) {
  TempFolder home{"actions-no-copies"};
  Service service;
  Harness h(home, service);
  auto lines = reviewed_sends(service);
  auto out = h.send(lines);
  ASSERT_EQ(out.size(), lines.size());
  struct Case {
    Json answer;
    const char* names;
  } cases[] = {
      {out[out.size() - 2], "~/Library/Messages/chat.db on this computer: copy chat.db with its chat.db-wal"},
      {out.back(), "~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared on this computer: copy that folder"},
  };
  for (const auto& c : cases) {
    const std::string error = c.answer.value("error", "");
    EXPECT_NE(error.find(c.names), std::string::npos) << c.answer;
    EXPECT_EQ(error.find("source app"), std::string::npos) << error;
  }
  EXPECT_TRUE(h.others.empty()) << "nothing is opened or sent";
}

}  // namespace
}  // namespace ostrel::message_actions
