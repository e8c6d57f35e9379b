// The live Telegram link's run control against the scripted helper, playing
// Telegram scenarios: a sign-in through phone, code and password that ends
// logged in and follows with a live run, the exit statuses, the back-off, a
// request nobody answers, and a sign-out that removes the binding and the
// send switch. Every wait comes from the one shrunk `Timings` value.
#include "desktop/sources/telegram_helper/tests/live_fixture.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace ostrel::telegram_helper::testing;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace hs = ostrel::helper_supervisor;

TEST(TelegramRun, SignsInThroughPhoneCodeAndPasswordThenRunsLive) {
  LiveApp t;
  t.scenario({hello(), wait_for(R"("type":"login")"), wait_for(R"("type":"phone")"),
              write({{"type", "login"}, {"state", "code_sent"}, {"via", "app"}}), wait_for(R"("type":"code")"),
              write({{"type", "login"}, {"state", "password_required"}, {"hint", "pet"}}),
              wait_for(R"("type":"password")"), write({{"type", "login"}, {"state", "authorized"}}), connected(),
              Json{{"exit", 0}}});
  t.before_live = [&] {
    t.scenario({hello(), wait_for(R"("type":"start")"), connected(),
                write({{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "42"}, {"name", "Ada"}}}}})});
  };
  ASSERT_EQ(t.start(Mode::Login), std::nullopt);
  {
    auto live = t.live();
    EXPECT_EQ(live.auth_state, "waiting_phone");
    EXPECT_EQ(live.login_step, LoginStep::Phone);
  }
  t.input(LoginStep::Phone, "+15551234567");
  t.input(LoginStep::Code, "12345");
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.live().hint == "pet"; }, 5s));
  t.input(LoginStep::Password, "secret words");
  // The sign-in ends logged in and a live run follows, reporting connected.
  ASSERT_TRUE(t.label_becomes("running"));
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.live().connection == "connected" && t.live().peers.size() == 1; }, 5s));
  EXPECT_EQ(t.state.slot.mode_of(kOwner), hs::Mode::Start);
  EXPECT_TRUE(hs::read_binding(t.folder).state == hs::Binding::State::Bound);
  bool opened_live = false;
  for (const auto& line : t.log()) {
    if (line.find(R"("type":"start")") != std::string::npos) {
      opened_live = line.find(R"("historyFrom":1600000000)") != std::string::npos;
    }
  }
  EXPECT_TRUE(opened_live) << "the live run asks for the archive's history window";
}

TEST(TelegramRun, ASignInWithoutTheArchiveStaysLoggedIn) {
  LiveApp t;
  t.archive.reset();
  t.scenario({hello(), wait_for(R"("type":"phone")"), write({{"type", "login"}, {"state", "authorized"}}), connected(),
              Json{{"exit", 0}}});
  ASSERT_EQ(t.start(Mode::Login), std::nullopt);
  t.input(LoginStep::Phone, "+15551234567");
  ASSERT_TRUE(t.label_becomes("logged_in"));
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.state.slot.idle(); }, 2s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(label(t.app), "logged_in");
  EXPECT_EQ(t.live().auth_state, "authorized");
}

TEST(TelegramRun, ExitStatusesEndTheRunWithTheirLabels) {
  struct Case {
    Mode mode;
    int status;
    const char* label;
  };
  for (const auto& c : {Case{Mode::Start, 77, "relogin_required"}, Case{Mode::Start, 78, "unsupported"},
                        Case{Mode::Start, 64, "protocol_error"}, Case{Mode::Login, 0, "stopped"},
                        Case{Mode::Login, 5, "stopped"}}) {
    LiveApp t;
    t.scenario({hello(), wait_for("apiHash"), Json{{"exit", c.status}}});
    ASSERT_EQ(t.start(c.mode), std::nullopt);
    EXPECT_TRUE(t.label_becomes(c.label)) << c.status;
    EXPECT_TRUE(LiveApp::wait_until([&] { return t.state.slot.idle(); }, 2s));
    EXPECT_FALSE(t.state.slot.input_sender(kOwner)) << "the lanes are cleared";
  }
}

TEST(TelegramRun, AFailedLiveRunBacksOffAndStartsAgain) {
  LiveApp t;
  t.scenario({hello(), wait_for("apiHash"), Json{{"exit", 0}}});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.label_becomes("backoff"));
  // Three attempts with waits of 40, 80 and 160 ms, then the cap.
  ASSERT_TRUE(LiveApp::wait_until([&] {
    int starts = 0;
    for (const auto& line : t.log()) starts += line.starts_with("pid ");
    return starts >= 1;
  }, 2s));
  auto began = std::chrono::steady_clock::now();
  int seen = 0;
  ASSERT_TRUE(LiveApp::wait_until([&] {
    auto lines = t.log();  // the log is rewritten by each process; count attempts by label changes instead
    (void)lines;
    static std::string last;
    std::string now = label(t.app);
    if (now == "running" && last != "running") ++seen;
    last = now;
    return seen >= 3;
  }, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 40ms + 80ms);
  // A stop during the wait ends the run at once.
  ASSERT_TRUE(t.label_becomes("backoff"));
  EXPECT_TRUE(t.state.slot.stop_if());
  EXPECT_TRUE(t.label_becomes("stopped", 1s));
}

TEST(TelegramRun, AGateClosedDuringTheWaitEndsOff) {
  LiveApp t;
  t.state.timings.backoff_base = 200ms;
  t.scenario({hello(), wait_for("apiHash"), Json{{"exit", 0}}});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(t.label_becomes("backoff"));
  t.state.gate->store(false);
  EXPECT_TRUE(t.label_becomes("off", 2s));
}

TEST(TelegramRun, RefusalsComeBackAsLabels) {
  LiveApp t;
  t.state.gate->store(false);
  EXPECT_EQ(t.start(Mode::Login), "off");
  t.state.gate->store(true);
  t.archive.reset();
  EXPECT_EQ(t.start(Mode::Start), "archive_not_ready");
  delete_credentials(t.app, kOwner);
  EXPECT_EQ(t.start(Mode::Login), "credentials_missing");
  ::chmod(helper_path(t.app)->c_str(), 0722);
  EXPECT_EQ(t.start(Mode::Login), "helper_missing");
  EXPECT_TRUE(t.state.slot.idle());
}

TEST(TelegramRun, AnUnansweredRequestGivesNothingAndIsForgotten) {
  LiveApp t;
  t.scenario({hello(), wait_for(R"("type":"start")"), connected(), wait_for(R"("type":"view")"),
              write({{"type", "view_result"}, {"id", "00000000-0000-4000-8000-000000000001"}, {"state", "ok"},
                     {"messages", Json::array()}, {"more", false}})});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.live().connection == "connected"; }, 5s));
  auto asked = [&](std::string id) {
    return t.account.run(ask(t.app, kOwner, view_request(std::move(id), "42", "0")));
  };
  auto answer = asked("00000000-0000-4000-8000-000000000001");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["state"], "ok");
  t.silent_helper_waits();
  EXPECT_EQ(asked("00000000-0000-4000-8000-000000000002"), std::nullopt);
  std::lock_guard guard(t.state.pending_lock);
  EXPECT_TRUE(t.state.pending.empty());
}

TEST(TelegramRun, SignOutRemovesTheBindingAndTheSendSwitch) {
  LiveApp t;
  ASSERT_TRUE(hs::write_binding(t.folder, std::string(64, 'b')));
  ASSERT_TRUE(set_send_switch(t.folder, true));
  ASSERT_TRUE(send_switch(t.folder));
  t.scenario({hello(), wait_for(R"("type":"logout")"), write({{"type", "status"}, {"state", "logged_out"}}),
              Json{{"exit", 0}}});
  ASSERT_EQ(t.start(Mode::Logout), std::nullopt);
  ASSERT_TRUE(t.label_becomes("signed_out"));
  // Once the slot is free the files are gone: no pause is needed.
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.state.slot.idle(); }, 5s));
  EXPECT_FALSE(fs::exists(t.folder / hs::kBindingFile));
  EXPECT_FALSE(fs::exists(t.folder / kSendSwitch));
}

TEST(TelegramRun, ShutdownStopsTheRunAndFailsWaitingRequests) {
  LiveApp t;
  t.state.timings.ask = 5s;
  t.scenario({hello(), wait_for(R"("type":"start")"), connected()});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.live().connection == "connected"; }, 5s));
  auto began = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    shutdown(t.app);
  });
  auto answer = t.account.run(ask(t.app, kOwner, view_request("00000000-0000-4000-8000-000000000003", "42", "0")));
  stopper.join();
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_TRUE(LiveApp::wait_until([&] { return label(t.app) == "stopped" || label(t.app) == "off"; }, 2s));
  EXPECT_EQ(t.live().connection, "connected") << "the connection label is kept";
}

}  // namespace
