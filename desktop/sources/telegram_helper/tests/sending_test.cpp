// Telegram sending against the scripted helper: the send switch command,
// the review and its fingerprint, and a send's three outcomes.
#include "desktop/sources/telegram_helper/tests/live_fixture.h"

#include "desktop/sources/telegram_helper/sending.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace ostrel::telegram_helper::testing;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace hs = ostrel::helper_supervisor;

constexpr char kId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

Json peers() {
  return write({{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "42"}, {"name", "Ada"}}}}});
}

struct SendApp : LiveApp {
  SendApp() {
    sign_in();
    EXPECT_TRUE(set_switch(folder, kLiveSwitch, true));
    EXPECT_TRUE(hs::write_binding(folder, account_hash("12345")));
  }
  // A live run with the send switch on, connected, that knows user 42.
  void live_with(std::vector<Json> after) {
    ASSERT_TRUE(set_send_switch(folder, true));
    std::vector<Json> steps{hello(), connected(), peers()};
    steps.insert(steps.end(), after.begin(), after.end());
    scenario(steps);
    ASSERT_EQ(start(Mode::Start), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return direct_send_account(app, kOwner).has_value() && live().peers.contains("42"); },
                           5s));
  }
  std::string send(std::string id, std::string user, std::string text) {
    return account.run(send_text(app, kOwner, std::move(id), std::move(user), std::move(text)));
  }
  std::expected<Review, std::string> review(std::string peer, bool strict) {
    return account.run(send_review(app, kOwner, std::move(peer), strict));
  }
  int sends_logged() {
    int count = 0;
    for (const auto& line : log()) count += line.find("\"type\":\"send\"") != std::string::npos;
    return count;
  }
};

TEST(TelegramSend, AnAnsweredSendIsSubmittedAndItsLineCarriesTheRequest) {
  SendApp t;
  t.live_with({wait_for("\"type\":\"send\""),
               write({{"type", "send_result"}, {"id", "$id"}, {"state", "submitted"}, {"messageId", "7"}})});
  std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_EQ(t.send(upper, "42", "Hello Ada"), "submitted");
  bool seen = false;
  for (const auto& line : t.log()) {
    if (line.find("\"type\":\"send\"") == std::string::npos) continue;
    seen = true;
    EXPECT_NE(line.find(upper), std::string::npos) << line;
    EXPECT_NE(line.find("\"to\":\"42\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"text\":\"Hello Ada\""), std::string::npos) << line;
  }
  EXPECT_TRUE(seen);
}

TEST(TelegramSend, ASilentHelperIsUnknown) {
  SendApp t;
  t.silent_helper_waits();
  t.live_with({wait_for("\"type\":\"send\"")});
  EXPECT_EQ(t.send(kId, "42", "Hello"), "unknown");
  EXPECT_TRUE(LiveApp::wait_until([&] { return t.sends_logged() == 1; }, 5s));
}

TEST(TelegramSend, AFailedCheckIsNotStartedAndNothingReachesTheHelper) {
  SendApp t;
  t.live_with({});
  const std::string emoji = [] {
    std::string text;
    for (int i = 0; i < 4'096; ++i) text += "\xF0\x9F\x98\x80";
    return text;
  }();
  struct Case {
    std::string id, user, text;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950", "42", "Hi"},    // 35 characters
      {"0f8fad5bd-9cb-469f-a165-70867728950e", "42", "Hi"},   // a hyphen moved
      {kId, "43", "Hi"},                                      // not a peer the connection received
      {kId, "042", "Hi"},                                     // not a user id
      {kId, "42", "   \n"},
      {kId, "42", std::string("a\0b", 3)},
      {kId, "42", std::string(4'097, 'a')},
      {kId, "42", emoji},                                     // 4,096 characters, 16,384 bytes
      {kId, "42", "\xC3"},                                    // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(t.send(c.id, c.user, c.text), "not_started") << c.id << " " << c.user;
  EXPECT_EQ(t.sends_logged(), 0);
  EXPECT_TRUE(valid_send_text(std::string(4'096, 'a')));

  // Without a run nothing can be sent.
  shutdown(t.app);
  EXPECT_EQ(t.send(kId, "42", "Hi"), "not_started");
}

TEST(TelegramSend, TheReviewBindsRouteAccountAndReadiness) {
  SendApp t;
  // No live run: a strict review names the switch, a loose one still answers.
  EXPECT_EQ(t.review("telegram:user:42", true).error(), kSendSwitchText);
  auto unready = t.review("telegram:user:42", false);
  ASSERT_TRUE(unready);
  EXPECT_EQ(unready->route, "tg:42");

  t.live_with({});
  auto ready = t.review("telegram:user:42", true);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->route, "tg:42");
  EXPECT_EQ(ready->fingerprint.size(), 64u);
  EXPECT_NE(ready->fingerprint, unready->fingerprint);
  EXPECT_EQ(t.review("telegram:user:42", false)->fingerprint, ready->fingerprint);
  EXPECT_EQ(ready->fingerprint, review_fingerprint("tg:42", account_hash("12345"), true));

  for (const char* peer : {"telegram:user:43", "telegram:user:", "telegram:user:042", "Telegram:user:42", "tg:42"}) {
    EXPECT_EQ(t.review(peer, true).error(), kRouteText) << peer;
  }
  auto loose = t.review("telegram:user:43", false);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->route, "tg:43");
  EXPECT_EQ(t.review("nobody", false)->route, "tg:");

  EXPECT_EQ(peer_id("telegram:user:42"), "42");
  EXPECT_EQ(peer_id("telegram:user:4x"), std::nullopt);
}

TEST(TelegramSendSwitch, TheCommandChecksWritesAndRestartsTheLiveRun) {
  SendApp t;
  // Each refusal writes nothing.
  fs::remove(t.folder / hs::kBindingFile);
  EXPECT_EQ(t.invoke("telegram_live_set_send", {{"enabled", true}}).error, "Sign in to Telegram first");
  ASSERT_TRUE(hs::write_binding(t.folder, account_hash("12345")));
  ASSERT_TRUE(set_switch(t.folder, kLiveSwitch, false));
  EXPECT_EQ(t.invoke("telegram_live_set_send", {{"enabled", true}}).error, "Turn on the Telegram live connection first");
  ASSERT_TRUE(set_switch(t.folder, kLiveSwitch, true));
  t.app.state<ostrel::source_access::SourceAccess>().set_mode("telegram", "off");
  EXPECT_EQ(t.invoke("telegram_live_set_send", {{"enabled", true}}).error, "Set Telegram to Read only first");
  t.app.state<ostrel::source_access::SourceAccess>().set_mode("telegram", "read_only");
  EXPECT_FALSE(fs::exists(t.folder / kSendSwitch));

  // Off without a marker is fine.
  auto off = t.invoke("telegram_live_set_send", {{"enabled", false}});
  ASSERT_TRUE(off.value) << off.error;
  EXPECT_EQ((*off.value)["sendEnabled"], false);

  // A live run without the send flag is started again with it.
  t.scenario({hello(), connected(), peers()});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_FALSE(t.state.slot.send_flag_of(kOwner));
  auto on = t.invoke("telegram_live_set_send", {{"enabled", true}});
  ASSERT_TRUE(on.value) << on.error;
  EXPECT_EQ((*on.value)["sendEnabled"], true);
  EXPECT_TRUE(t.state.slot.send_flag_of(kOwner));
  EXPECT_TRUE(LiveApp::wait_until([&] { return direct_send_account(t.app, kOwner).has_value(); }, 5s));

  // Off closes the lane at once and restarts without the flag.
  auto back = t.invoke("telegram_live_set_send", {{"enabled", false}});
  ASSERT_TRUE(back.value) << back.error;
  EXPECT_FALSE(t.state.slot.send_flag_of(kOwner));
  EXPECT_FALSE(fs::exists(t.folder / kSendSwitch));
  EXPECT_EQ(t.send(kId, "42", "Hi"), "not_started");
}

}  // namespace
