// Two owners on the loopback relay through the real commands: setup, a
// message request accepted into a thread, delivery, seen marks, safety
// numbers, blocking and declining, and a relay that goes away.
#include <date/date.h>
#include <gtest/gtest.h>

#include "desktop/peers/ostrel_messages/friendly.h"
#include "desktop/peers/ostrel_messages/tests/messaging_app.h"
#include "testing/bin_dir.h"
#include "testing/fake_events.h"
#include "testing/msg_relay/msg_relay.h"

namespace ostrel::ostrel_messages {
namespace {

using json::Json;
using testing::MessagingApp;

class OstrelMessagesRoad : public ::testing::Test {
 protected:
  ostrel::testing::FakeAccountService accounts;
  ostrel::testing::FakeEvents alice_calendar{accounts, "owner-alice"};
  msg::testing::MsgRelay relay;
  MessagingApp alice{accounts, "owner-alice", ostrel::testing::bin_dir()};
  MessagingApp bob{accounts, "owner-bob"};
};

TEST_F(OstrelMessagesRoad, SetupGivesOneAccountPerComputerInItsCanonicalForm) {
  auto before = alice.ok(status(alice.t.app, alice.owner));
  EXPECT_EQ(before, Json({{"owner", "owner-alice"}, {"configured", false}}));
  EXPECT_FALSE(std::filesystem::exists(alice.data.path() / "ostrel-messages"));

  // Bad input is reported before the owner is looked at.
  EXPECT_EQ(alice.run(setup(alice.t.app, "someone-else", "no handle", relay.url())).error(), kAddressHint);
  EXPECT_EQ(alice.run(setup(alice.t.app, "someone-else", "a@relay.test", "ws://relay.example.org/v1")).error(),
            "Use wss:// for a relay that isn't on this computer or your tailnet");
  EXPECT_EQ(alice.run(setup(alice.t.app, "someone-else", "a@relay.test", relay.url())).error(), "Ostrel account changed");

  auto made = alice.set_up("  Alice@Relay.Test ", " " + relay.url() + "\n");
  EXPECT_EQ(made["status"]["handle"], "alice@relay.test");
  EXPECT_EQ(made["status"]["relayUrl"], relay.url());
  EXPECT_EQ(made["status"]["connected"], true);
  EXPECT_EQ(made["status"]["error"], nullptr);
  EXPECT_EQ(alice.run(setup(alice.t.app, alice.owner, "other@relay.test", relay.url())).error(), kAlreadySetUp);

  // A taken handle leaves no identity: the next setup runs and replaces the configuration.
  EXPECT_EQ(bob.run(setup(bob.t.app, bob.owner, "alice@relay.test", relay.url())).error(),
            "Your home relay refused this (handle taken).");
  EXPECT_EQ(bob.ok(status(bob.t.app, bob.owner))["configured"], false);
  EXPECT_EQ(bob.set_up("bob@relay.test", relay.url())["status"]["handle"], "bob@relay.test");

  // Reopened from disk after the service was dropped.
  alice.close();
  auto reopened = alice.ok(status(alice.t.app, alice.owner));
  EXPECT_EQ(reopened["status"]["handle"], "alice@relay.test");
  EXPECT_EQ(reopened["status"]["connected"], true);
}

TEST_F(OstrelMessagesRoad, ARequestAcceptedBecomesAThreadOnBothSides) {
  alice.set_up("alice@relay.test", relay.url());
  bob.set_up("bob@relay.test", relay.url());

  auto sent = alice.ok(send(alice.t.app, alice.owner, "bob@relay.test", "  hello bob  "));
  EXPECT_EQ(sent["message"]["text"], "hello bob");
  EXPECT_EQ(sent["message"]["outgoing"], true);
  EXPECT_EQ(sent["message"]["delivery"], "sent");
  const std::string first_id = sent["message"]["id"];

  auto lists = bob.until([&] { return bob.lists(); }, [](const Json& l) { return l["requests"].size() == 1; },
                         "the request");
  EXPECT_EQ(lists["requests"][0], Json({{"peer", "alice@relay.test"}, {"name", "alice"}, {"messages", 1},
                                        {"preview", "hello bob"}, {"lastAt", lists["requests"][0]["lastAt"]}}));
  EXPECT_EQ(lists["status"]["requests"], 1);
  EXPECT_EQ(bob.thread_of("alice@relay.test")["state"], "request");
  EXPECT_EQ(bob.thread_of("alice@relay.test")["messages"], Json::array());

  auto accepted = bob.ok(request_action(bob.t.app, bob.owner, "Alice@relay.test", "accept", false));
  EXPECT_EQ(accepted["thread"]["state"], "accepted");
  ASSERT_EQ(accepted["thread"]["messages"].size(), 1u);
  EXPECT_EQ(accepted["thread"]["messages"][0]["id"], first_id);
  EXPECT_EQ(accepted["thread"]["messages"][0]["delivery"], nullptr);
  EXPECT_EQ(bob.lists()["conversations"][0]["unread"], 1);
  bob.ok(mark_seen(bob.t.app, bob.owner, "alice@relay.test"));
  EXPECT_EQ(bob.lists()["conversations"][0]["unread"], 0);

  // The release of the request tells Alice her message arrived.
  alice.until([&] { return alice.thread_of("bob@relay.test"); },
              [](const Json& t) { return t["messages"].size() == 1 && t["messages"][0]["delivery"] == "delivered"; },
              "the delivery");

  auto reply = bob.ok(send(bob.t.app, bob.owner, "alice@relay.test", "hi alice"));
  EXPECT_EQ(reply["message"]["delivery"], "sent");
  auto theirs = alice.until([&] { return alice.thread_of("bob@relay.test"); },
                            [](const Json& t) { return t["messages"].size() == 2; }, "the reply");
  EXPECT_EQ(theirs["messages"][1]["text"], "hi alice");
  EXPECT_EQ(theirs["messages"][1]["outgoing"], false);

  auto a_number = alice.thread_of("bob@relay.test")["safetyNumber"];
  auto b_number = bob.thread_of("alice@relay.test")["safetyNumber"];
  ASSERT_TRUE(a_number.is_string());
  EXPECT_EQ(a_number, b_number);
  EXPECT_EQ(a_number.get<std::string>().size(), 12u * 5 + 11);

  auto conversations_of_alice = alice.lists()["conversations"];
  ASSERT_EQ(conversations_of_alice.size(), 1u);
  EXPECT_EQ(conversations_of_alice[0]["preview"], "hi alice");
  EXPECT_EQ(conversations_of_alice[0]["lastFromMe"], false);
}

TEST_F(OstrelMessagesRoad, SendingRefusalsBlockingAndDeclining) {
  alice.set_up("alice@relay.test", relay.url());
  bob.set_up("bob@relay.test", relay.url());
  struct Case {
    const char* name;
    std::string peer, text, error;
  };
  const Case cases[] = {
      {"not a handle", "bob", "hi", std::string(kAddressHint)},
      {"only spaces", "bob@relay.test", "   ", "Write a message first"},
      {"too long", "bob@relay.test", std::string(4'001, 'x'), "Messages can be up to 4000 characters"},
      {"own address", "alice@relay.test", "hi", "That's your own address"},
      {"nobody there", "nobody@relay.test", "hi", "Your home relay refused this (no such handle)."},
  };
  for (const auto& c : cases) {
    auto answer = alice.run(send(alice.t.app, alice.owner, c.peer, c.text));
    EXPECT_EQ(answer ? std::string("(sent)") : answer.error(), c.error) << c.name;
  }
  // 4,000 characters of two bytes each still go.
  std::string wide;
  for (int i = 0; i < 4'000; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(alice.run(send(alice.t.app, alice.owner, "bob@relay.test", wide)));

  bob.until([&] { return bob.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the request");
  EXPECT_EQ(bob.run(send(bob.t.app, bob.owner, "alice@relay.test", "hi")).error(),
            "Accept alice's message request before replying.");
  EXPECT_EQ(bob.run(request_action(bob.t.app, bob.owner, "alice@relay.test", "Accept", false)).error(), "Unknown action");

  auto blocked = bob.ok(request_action(bob.t.app, bob.owner, "alice@relay.test", "block", true));
  EXPECT_EQ(blocked["thread"]["state"], "blocked");
  EXPECT_EQ(bob.run(request_action(bob.t.app, bob.owner, "alice@relay.test", "accept", false)).error(),
            "You blocked alice. Unblock them to send.");
  EXPECT_EQ(bob.run(request_action(bob.t.app, bob.owner, "bob@relay.test", "block", false)).error(),
            "Ostrel Messages couldn't do that.");
  EXPECT_EQ(bob.ok(request_action(bob.t.app, bob.owner, "alice@relay.test", "unblock", false))["thread"]["state"], "new");
  EXPECT_EQ(bob.ok(request_action(bob.t.app, bob.owner, "alice@relay.test", "unblock", false))["thread"]["state"], "new");

  EXPECT_EQ(bob.run(request_action(bob.t.app, bob.owner, "alice@relay.test", "decline", false)).error(),
            "There's no message request from that account.");
  alice.ok(send(alice.t.app, alice.owner, "bob@relay.test", "again"));
  bob.until([&] { return bob.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the new request");
  EXPECT_EQ(bob.ok(request_action(bob.t.app, bob.owner, "alice@relay.test", "decline", false))["thread"]["state"], "new");
  EXPECT_EQ(bob.lists()["requests"], Json::array());
  EXPECT_EQ(relay.count(12), 1);  // the one Dismiss

  EXPECT_EQ(bob.run(resend(bob.t.app, bob.owner, "alice@relay.test", "xyz")).error(), "Unknown message");
  EXPECT_EQ(bob.run(resend(bob.t.app, bob.owner, "alice@relay.test", std::string(32, 'a'))).error(),
            "Ostrel Messages couldn't do that.");
  EXPECT_EQ(bob.run(set_agent_mode(bob.t.app, bob.owner, "alice@relay.test", "Ask")).error(), "Unknown agent setting");
  EXPECT_EQ(bob.run(set_agent_mode(bob.t.app, bob.owner, "alice@relay.test", "ask")).error(),
            "Turn on the Ostrel agent only for people whose messages you accepted");
  EXPECT_EQ(bob.ok(set_agent_mode(bob.t.app, bob.owner, "alice@relay.test", "off"))["agentMode"], "off");
}

TEST_F(OstrelMessagesRoad, AChangedAccountKeyPausesSendingUntilTheOwnerChecksIt) {
  // Alice fetches a peer's device list again at every send.
  alice.t.app.state<OstrelMessagesState>().waits.list_check = std::chrono::milliseconds(0);
  alice.set_up("alice@relay.test", relay.url());
  bob.set_up("bob@relay.test", relay.url());
  bob.ok(send(bob.t.app, bob.owner, "alice@relay.test", "hi alice"));
  alice.until([&] { return alice.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the request");
  alice.ok(request_action(alice.t.app, alice.owner, "bob@relay.test", "accept", false));
  const Json first_number = alice.thread_of("bob@relay.test")["safetyNumber"];
  ASSERT_TRUE(first_number.is_string());

  // Bob starts over on another computer: the relay frees his handle and a
  // new account with new keys takes it.
  bob.close();
  relay.forget_account("bob@relay.test");
  MessagingApp again{accounts, "owner-bob"};
  again.set_up("bob@relay.test", relay.url());

  const std::string changed = "bob's safety number changed. Check it with them before sending.";
  EXPECT_EQ(alice.run(send(alice.t.app, alice.owner, "bob@relay.test", "is this you?")).error(), changed);
  const Json paused = alice.thread_of("bob@relay.test");
  EXPECT_EQ(paused["identityChanged"], true);
  EXPECT_EQ(paused["safetyNumber"], first_number);
  ASSERT_EQ(paused["messages"].size(), 1u);  // the refused text was not written
  constexpr std::uint8_t send_tag = 7;  // the tag of `Send` requests
  const int sends = relay.count(send_tag);
  EXPECT_EQ(alice.run(send(alice.t.app, alice.owner, "bob@relay.test", "is this you?")).error(), changed);
  EXPECT_EQ(relay.count(send_tag), sends);  // refused before anything is sealed

  const Json checked = alice.ok(acknowledge_identity(alice.t.app, alice.owner, " Bob@relay.test "))["thread"];
  EXPECT_EQ(checked["identityChanged"], false);
  EXPECT_EQ(checked["safetyNumber"], nullptr);
  alice.ok(send(alice.t.app, alice.owner, "bob@relay.test", "is this you?"));
  again.until([&] { return again.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the new request");
  auto theirs = again.ok(request_action(again.t.app, again.owner, "alice@relay.test", "accept", false))["thread"];
  ASSERT_EQ(theirs["messages"].size(), 1u);
  EXPECT_EQ(theirs["messages"][0]["text"], "is this you?");
  const Json new_number = alice.thread_of("bob@relay.test")["safetyNumber"];
  EXPECT_EQ(new_number, theirs["safetyNumber"]);
  EXPECT_NE(new_number, first_number);
}

TEST_F(OstrelMessagesRoad, WhatAPeerWritesFirstFromANewAccountShowsOnceTheOwnerChecksIt) {
  alice.set_up("alice@relay.test", relay.url());
  bob.set_up("bob@relay.test", relay.url());
  bob.ok(send(bob.t.app, bob.owner, "alice@relay.test", "hi alice"));
  alice.until([&] { return alice.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the request");
  alice.ok(request_action(alice.t.app, alice.owner, "bob@relay.test", "accept", false));

  // Bob starts over under the same handle and writes first.
  bob.close();
  relay.forget_account("bob@relay.test");
  MessagingApp again{accounts, "owner-bob"};
  again.set_up("bob@relay.test", relay.url());
  again.ok(send(again.t.app, again.owner, "alice@relay.test", "new computer, same bob"));

  const Json paused = alice.until([&] { return alice.thread_of("bob@relay.test"); },
                                  [](const Json& t) { return t["identityChanged"] == true; }, "the changed number");
  ASSERT_EQ(paused["messages"].size(), 1u);
  alice.ok(acknowledge_identity(alice.t.app, alice.owner, "bob@relay.test"));
  const Json shown = alice.until([&] { return alice.thread_of("bob@relay.test"); },
                                 [](const Json& t) { return t["messages"].size() == 2; }, "the text that waited");
  EXPECT_EQ(shown["messages"][1]["text"], "new computer, same bob");
  EXPECT_EQ(shown["messages"][1]["outgoing"], false);
  EXPECT_EQ(shown["identityChanged"], false);
  // Bob's new computer hears that it arrived.
  again.until([&] { return again.thread_of("alice@relay.test"); },
              [](const Json& t) { return t["messages"].size() == 1 && t["messages"][0]["delivery"] == "delivered"; },
              "the delivery receipt");
}

TEST_F(OstrelMessagesRoad, WhatWaitsForTheCheckOutlivesARestartAndACheckMadeOffline) {
  auto& waits = alice.t.app.state<OstrelMessagesState>().waits;
  waits.first_retry = std::chrono::milliseconds(10);
  waits.longest_retry = std::chrono::milliseconds(40);
  alice.set_up("alice@relay.test", relay.url());
  bob.set_up("bob@relay.test", relay.url());
  bob.ok(send(bob.t.app, bob.owner, "alice@relay.test", "hi alice"));
  alice.until([&] { return alice.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the request");
  alice.ok(request_action(alice.t.app, alice.owner, "bob@relay.test", "accept", false));
  bob.close();
  relay.forget_account("bob@relay.test");
  MessagingApp again{accounts, "owner-bob"};
  again.set_up("bob@relay.test", relay.url());
  again.ok(send(again.t.app, again.owner, "alice@relay.test", "new computer, same bob"));
  alice.until([&] { return alice.thread_of("bob@relay.test"); },
              [](const Json& t) { return t["identityChanged"] == true && t["waiting"] == 1; }, "the waiting text");

  // Ostrel quits and starts again while the relay lets nobody in.
  alice.close();
  constexpr std::uint8_t authenticate_tag = 2;
  relay.set_script([](const msg::Request& r) -> std::optional<std::vector<msg::testing::MsgRelay::Reply>> {
    if (r.tag() != authenticate_tag) return std::nullopt;
    return std::vector<msg::testing::MsgRelay::Reply>{{{}, true, false}};
  });
  const Json restarted = alice.thread_of("bob@relay.test");
  EXPECT_EQ(alice.ok(status(alice.t.app, alice.owner))["status"]["connected"], false);
  EXPECT_EQ(restarted["identityChanged"], true);
  EXPECT_EQ(restarted["waiting"], 1);
  // "I checked it", offline: the text keeps waiting, then shows once the
  // relay lets Alice in again.
  const Json checked = alice.ok(acknowledge_identity(alice.t.app, alice.owner, "bob@relay.test"))["thread"];
  EXPECT_EQ(checked["identityChanged"], false);
  EXPECT_EQ(checked["messages"].size(), 1u);
  relay.set_script(nullptr);
  const Json shown = alice.until([&] { return alice.thread_of("bob@relay.test"); },
                                 [](const Json& t) { return t["messages"].size() == 2; }, "the text that waited");
  EXPECT_EQ(shown["messages"][1]["text"], "new computer, same bob");
  EXPECT_EQ(shown["waiting"], 0);
  EXPECT_EQ(shown["identityChanged"], false);
}

TEST_F(OstrelMessagesRoad, AnAgentProposalWaitsForTheOwnerAndTheAnswerReachesThePeer) {
  alice.set_up("alice@relay.test", relay.url());
  bob.set_up("bob@relay.test", relay.url());
  EXPECT_EQ(alice.ok(status(alice.t.app, alice.owner))["status"]["agentReady"], true);
  EXPECT_EQ(alice.run(set_agent_mode(alice.t.app, alice.owner, "bob@relay.test", "ask")).error(),
            "Turn on the Ostrel agent only for people whose messages you accepted");
  alice.ok(send(alice.t.app, alice.owner, "bob@relay.test", "hi"));
  bob.until([&] { return bob.lists(); }, [](const Json& l) { return l["requests"].size() == 1; }, "the request");
  bob.ok(request_action(bob.t.app, bob.owner, "alice@relay.test", "accept", false));
  EXPECT_EQ(alice.ok(set_agent_mode(alice.t.app, alice.owner, "bob@relay.test", "ask"))["agentMode"], "ask");
  bob.ok(set_agent_mode(bob.t.app, bob.owner, "alice@relay.test", "ask"));
  EXPECT_EQ(alice.lists()["conversations"][0]["agentMode"], "ask");

  constexpr std::uint64_t kHour = 3'600'000, kDay = 24 * kHour;
  const std::uint64_t day = (msg::now_ms() / kDay + 2) * kDay;
  EXPECT_EQ(alice.run(set_busy(alice.t.app, alice.owner, day, day + 14 * kDay + 1, {})).error(),
            "Choose a smaller calendar window");
  // Alice's own calendar has her busy at 14:00 that day: the agent offers
  // only 09:00 of the two times Bob proposes.
  const std::string day_text = date::format("%F", date::sys_days{date::days{day / kDay}});
  alice_calendar.set_events({ostrel::testing::FakeEvents::event(
      "e-1", "Dentist", day_text, {{"event_time", "14:00"}, {"end_time", "15:00"}, {"timezone", "UTC"}})});

  auto proposed = bob.propose_meeting("alice@relay.test", day);
  ASSERT_TRUE(proposed) << proposed.error();

  auto waiting = alice.until([&] { return alice.ok(needs_you(alice.t.app, alice.owner)); },
                             [](const Json& n) { return n["items"].size() == 1; }, "the waiting item");
  const Json item = waiting["items"][0];
  EXPECT_EQ(item["peer"], "bob@relay.test");
  EXPECT_EQ(item["kind"], "propose_meeting");
  ASSERT_FALSE(item["options"].empty());
  std::vector<std::string> accepts;
  for (const auto& option : item["options"]) {
    const auto label = option["label"].get<std::string>();
    if (label.starts_with("Accept ")) accepts.push_back(label);
  }
  ASSERT_EQ(accepts.size(), 1u) << item["options"].dump();
  EXPECT_NE(accepts[0].find("09:00"), std::string::npos) << accepts[0];
  EXPECT_TRUE(item["options"][0]["label"].get<std::string>().starts_with("Accept "));
  EXPECT_EQ(alice.ok(status(alice.t.app, alice.owner))["status"]["needsYou"], 1);
  EXPECT_EQ(alice.run(resolve(alice.t.app, alice.owner, item["id"], item["options"].size())).error(),
            "That choice isn't available");

  EXPECT_EQ(alice.ok(resolve(alice.t.app, alice.owner, item["id"], 0))["items"], Json::array());
  EXPECT_EQ(alice.run(resolve(alice.t.app, alice.owner, item["id"], 0)).error(), "That request is no longer waiting");
  auto mine = alice.thread_of("bob@relay.test")["messages"];
  EXPECT_TRUE(mine.back()["outgoing"].get<bool>());
  EXPECT_TRUE(mine.back()["agentLabel"].is_string());

  bob.until([&] { return bob.thread_of("alice@relay.test"); },
            [](const Json& t) {
              for (const auto& m : t["messages"]) {
                if (m["text"].get<std::string>().starts_with("Agreed with alice")) return m["agentLabel"] == "Your Ostrel agent";
              }
              return false;
            },
            "the agreement on Bob's side");
}

TEST(OstrelMessagesRelayDown, TheStatusSaysSoAndThePumpKeepsTrying) {
  ostrel::testing::FakeAccountService accounts;
  MessagingApp alice{accounts, "owner-alice"};
  auto& waits = alice.t.app.state<OstrelMessagesState>().waits;
  waits.first_retry = std::chrono::milliseconds(10);
  waits.longest_retry = std::chrono::milliseconds(40);
  msg::testing::MsgRelay relay;
  alice.set_up("alice@relay.test", relay.url());
  relay.go_down();
  auto down = alice.until([&] { return alice.ok(status(alice.t.app, alice.owner)); },
                          [](const Json& s) { return s["status"]["error"] == std::string(kCantReachRelay); },
                          "the relay down");
  EXPECT_EQ(down["status"]["connected"], false);
  EXPECT_EQ(alice.run(send(alice.t.app, alice.owner, "bob@relay.test", "hi")).error(), kCantReachRelay);
  // Each attempt is announced.
  auto changes = [&] {
    int n = 0;
    for (const auto& e : alice.t.shell.events()) n += e.event == kChangedEvent && e.payload["owner"] == "owner-alice";
    return n;
  };
  int seen = changes();
  alice.until([&] { return Json(changes()); }, [&](const Json& n) { return n.get<int>() >= seen + 3; }, "retries");
}

}  // namespace
}  // namespace ostrel::ostrel_messages
