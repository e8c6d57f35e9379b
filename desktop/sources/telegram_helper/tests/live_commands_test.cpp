// The live Telegram link's commands in the program, against the scripted
// helper: the credentials store and its command, the sign-in steps, the
// status object they all answer with, cancelling, signing out, the chat
// list and pages of messages asked of the live helper. Every wait comes from
// the one shrunk `Timings` value.
#include "desktop/sources/telegram_helper/tests/live_fixture.h"

#include "core/crypto.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace ostrel::telegram_helper::testing;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace hs = ostrel::helper_supervisor;

constexpr char kCredentialsText[] = "Enter the numeric API ID and the 32-character API hash from my.telegram.org";
const std::string kItem = std::string(ostrel::ostrel_account::testing::kIdentifier) + ".telegram-api";
const std::string kItemAccount = ostrel::crypto::sha256_hex(kOwner);

struct CommandApp : LiveApp {
  CommandApp() {
    sign_in();
    EXPECT_TRUE(set_switch(folder, kLiveSwitch, true));
  }
  Json status() {
    auto answer = invoke("telegram_live_status", Json::object());
    EXPECT_TRUE(answer.value) << answer.error;
    return answer.value.value_or(Json());
  }
  bool logged(const std::string& text) {
    for (const auto& line : log()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool step_is(LoginStep step) {
    return wait_until([&] {
      std::lock_guard guard(state.live_lock);
      return state.live.login_step == step;
    }, 5s);
  }
};

TEST(TelegramCredentials, TheStoredFormIsCompactAndOnlyNormalItemsCount) {
  CommandApp t;
  auto saved = t.invoke("telegram_live_set_credentials",
                        {{"apiId", 2'147'483'647}, {"apiHash", "  0123456789ABCDEF0123456789abcdef\t"}});
  ASSERT_TRUE(saved.value) << saved.error;
  EXPECT_EQ((*saved.value)["credentials"], true);
  EXPECT_EQ(t.account.secrets->get(kItem, kItemAccount),
            R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":2147483647})");
  auto found = credentials(t.app, kOwner);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->api_id, 2'147'483'647);

  // Items that were not written in normal form read as no credentials.
  for (const char* stored : {
           R"({"apiHash":"0123456789ABCDEF0123456789abcdef","apiId":5})",
           R"({"apiHash":" 0123456789abcdef0123456789abcdef","apiId":5})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":5.0})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":1.5})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":"5"})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":2147483648})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":0})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef"})",
           R"({"apiHash":"0123456789abcdef0123456789abcdef","apiId":5} x)",
       }) {
    t.account.secrets->put(kItem, kItemAccount, stored);
    EXPECT_FALSE(credentials(t.app, kOwner)) << stored;
    EXPECT_EQ(t.status()["credentials"], false) << stored;
  }
}

TEST(TelegramCredentials, TheCommandRefusesWhatIsNotAnApiIdAndHash) {
  CommandApp t;
  const std::string hash(32, 'c');
  struct Case {
    Json id;
    std::string hash;
  };
  for (const auto& c : {Case{0, hash}, Case{-1, hash}, Case{2'147'483'648LL, hash}, Case{5, std::string(31, 'c')},
                        Case{5, std::string(33, 'c')}, Case{5, std::string(31, 'c') + "g"}}) {
    auto answer = t.invoke("telegram_live_set_credentials", {{"apiId", c.id}, {"apiHash", c.hash}});
    EXPECT_EQ(answer.error, kCredentialsText) << c.id << " " << c.hash;
  }
  EXPECT_EQ(t.account.secrets->get(kItem, kItemAccount),
            R"({"apiHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","apiId":12345})")
      << "a refused save leaves the stored item";
  // A fraction or a string never reaches the command.
  for (const Json& id : {Json(1.5), Json("5")}) {
    auto answer = t.invoke("telegram_live_set_credentials", {{"apiId", id}, {"apiHash", hash}});
    EXPECT_FALSE(answer.value);
    EXPECT_NE(answer.error, kCredentialsText);
    EXPECT_FALSE(answer.error.empty());
  }
  auto saved = t.invoke("telegram_live_set_credentials", {{"apiId", 1}, {"apiHash", hash}});
  EXPECT_TRUE(saved.value) << saved.error;

  auto cleared = t.invoke("telegram_live_clear_credentials", Json::object());
  ASSERT_TRUE(cleared.value) << cleared.error;
  EXPECT_EQ((*cleared.value)["credentials"], false);
  EXPECT_EQ((*cleared.value)["state"], "credentials_missing");
  EXPECT_TRUE(t.invoke("telegram_live_clear_credentials", Json::object()).value) << "clearing nothing still answers";
  EXPECT_EQ(t.invoke("telegram_live_login_start", Json::object()).error, "Save your Telegram API ID and API hash first");
  EXPECT_EQ(label(t.app), "credentials_missing");
}

TEST(TelegramHelperMissing, TheRefusalSaysWhereTheHelperIsLookedFor) {
  CommandApp t;
  auto helper = *helper_path(t.app);
  fs::remove(helper);
  EXPECT_EQ(t.invoke("telegram_live_login_start", Json::object()).error,
            "The Telegram helper is not part of this repository. Ostrel looks for it only at " + helper.string() + ".");
  EXPECT_EQ(label(t.app), "helper_missing");
}

TEST(TelegramSignIn, TheCommandsSignInThroughEveryStepAndTheLiveRunFollows) {
  CommandApp t;
  t.scenario({hello(), wait_for(R"("type":"phone")"),
              write({{"type", "login"}, {"state", "code_sent"}, {"via", "sms"}}), wait_for(R"("type":"code")"),
              write({{"type", "login"}, {"state", "password_required"}, {"hint", "pet"}}),
              wait_for(R"("type":"password")"), write({{"type", "login"}, {"state", "authorized"}}), connected(),
              Json{{"exit", 0}}});
  // The status asks for the archive too; only the live start follows an
  // ended sign-in.
  t.before_live = [&] {
    if (!t.state.slot.idle()) return;
    t.scenario({hello(), wait_for(R"("type":"start")"), connected(),
                write({{"type", "peers"},
                       {"reset", true},
                       {"peers", {{{"id", "9"}, {"name", "Nine"}, {"phone", "+15550000009"}},
                                  {{"id", "10"}, {"name", "Ten"}, {"username", "tenner"}, {"lastAt", 1'700'000'000}}}}}),
                write({{"type", "stats"}, {"emitted", 3}, {"skipped", {{"auto_delete", 2}, {"protected", 5}, {"ineligible", 9}}}}),
                wait_for(R"("type":"view")"),
                write({{"type", "view_result"}, {"id", "$id"}, {"state", "unknown_chat"}})});
  };
  auto started = t.invoke("telegram_live_login_start", Json::object());
  ASSERT_TRUE(started.value) << started.error;
  EXPECT_EQ((*started.value)["mode"], "login");
  EXPECT_EQ((*started.value)["login"]["state"], "waiting_phone");
  EXPECT_EQ((*started.value)["login"]["expect"], "phone");
  // Starting again keeps the sign-in where it is.
  ASSERT_TRUE(t.invoke("telegram_live_login_start", Json::object()).value);
  EXPECT_EQ(t.status()["login"]["expect"], "phone");

  EXPECT_EQ(t.invoke("telegram_live_login_code", {{"code", "12345"}}).error, "Telegram is not waiting for that step");
  auto phoned = t.invoke("telegram_live_login_phone", {{"phone", "+1 (555) 123-4567"}});
  ASSERT_TRUE(phoned.value) << phoned.error;
  // The phone is taken: the answer asks for nothing until the helper says
  // what comes next, or already for the code when the helper was quicker.
  const Json expect = (*phoned.value)["login"]["expect"];
  EXPECT_TRUE(expect.is_null() || expect == "code") << expect;
  EXPECT_EQ(t.invoke("telegram_live_login_phone", {{"phone", "+15551234567"}}).error,
            "Telegram is not waiting for that step");
  ASSERT_TRUE(t.step_is(LoginStep::Code));
  EXPECT_EQ(t.status()["login"]["via"], "sms");
  ASSERT_TRUE(t.invoke("telegram_live_login_code", {{"code", " 12345 "}}).value);
  ASSERT_TRUE(t.step_is(LoginStep::Password));
  EXPECT_EQ(t.status()["login"]["hint"], "pet");
  ASSERT_TRUE(t.invoke("telegram_live_login_password", {{"password", " two words "}}).value);
  EXPECT_TRUE(t.logged(R"("phone":"+15551234567")"));
  EXPECT_TRUE(t.logged(R"("code":"12345")"));
  EXPECT_TRUE(LiveApp::wait_until([&] { return t.logged(R"("password":" two words ")"); }, 2s))
      << "the password goes as typed";

  ASSERT_TRUE(LiveApp::wait_until([&] { return t.status()["peers"] == 2; }, 5s)) << t.status();
  auto status = t.status();
  EXPECT_EQ(status["mode"], "start");
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["connection"], "connected");
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["archiveReady"], true);
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.status()["excluded"]["protected"] == 5; }, 5s));
  EXPECT_EQ(t.status()["excluded"], Json({{"disappearing", 2}, {"protected", 5}}));

  // The chat list, in the order of the ids as text; no worker answers the
  // contact matching, so no chat has a match.
  auto chats = t.invoke("telegram_live_chats", Json::object());
  ASSERT_TRUE(chats.value) << chats.error;
  EXPECT_EQ((*chats.value)["owner"], kOwner);
  const Json& rows = (*chats.value)["chats"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Json({{"peer", "telegram:user:10"}, {"name", "Ten"}, {"lastAt", 1'700'000'000},
                           {"phone", nullptr}, {"username", "tenner"}}));
  EXPECT_EQ(rows[1]["peer"], "telegram:user:9");
  EXPECT_EQ(rows[1]["phone"], "+15550000009");
  EXPECT_FALSE(rows[1].contains("match"));

  // A page the helper answers, then one it leaves unanswered.
  auto page = t.invoke("telegram_live_messages", {{"peer", "telegram:user:9"}});
  ASSERT_TRUE(page.value) << page.error;
  EXPECT_EQ(*page.value, Json({{"owner", kOwner}, {"state", "unknown_chat"}, {"messages", Json::array()},
                               {"more", false}}));
  EXPECT_TRUE(t.logged(R"("before":"0")"));
  t.silent_helper_waits();
  auto unanswered = t.invoke("telegram_live_messages", {{"peer", "telegram:user:9"}, {"before", "77"}});
  ASSERT_TRUE(unanswered.value) << unanswered.error;
  EXPECT_EQ((*unanswered.value)["state"], "not_running");
  std::lock_guard guard(t.state.pending_lock);
  EXPECT_TRUE(t.state.pending.empty());
}

TEST(TelegramSignIn, InputsAreCheckedBeforeTheyReachTheHelper) {
  CommandApp t;
  struct Case {
    const char* command;
    const char* key;
    std::string value;
    const char* error;
  };
  const char* phone_text = "Enter your number in international format, like +15551234567";
  const char* code_text = "Enter the code Telegram sent you";
  const char* password_text = "Enter your Telegram password";
  const char* phone = "telegram_live_login_phone";
  const char* code = "telegram_live_login_code";
  const char* password = "telegram_live_login_password";
  for (const auto& c : {Case{phone, "phone", "+05551234567", phone_text}, Case{phone, "phone", "+1234567", phone_text},
                        Case{phone, "phone", "+1234567890123456", phone_text},
                        Case{phone, "phone", "15551234567", phone_text}, Case{phone, "phone", "+1555\t1234567", phone_text},
                        Case{code, "code", "123", code_text}, Case{code, "code", "123456789", code_text},
                        Case{code, "code", "12 345", code_text}, Case{password, "password", "", password_text},
                        Case{password, "password", std::string(257, 'p'), password_text},
                        Case{password, "password", std::string("a\0b", 3), password_text},
                        // Well formed, but nobody waits for them.
                        Case{password, "password", std::string(256, 'p'), "Telegram is not waiting for that step"},
                        Case{code, "code", "12345678", "Telegram is not waiting for that step"}}) {
    EXPECT_EQ(t.invoke(c.command, {{c.key, c.value}}).error, c.error) << c.command << " " << c.value.size();
  }
  // The step is right but only a live run holds the lane.
  t.scenario({hello(), wait_for(R"("type":"start")"), connected()});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  {
    std::lock_guard guard(t.state.live_lock);
    t.state.live.login_step = LoginStep::Phone;
  }
  EXPECT_EQ(t.invoke(phone, {{"phone", "+15551234567"}}).error, "Start signing in to Telegram first");
}

TEST(TelegramSignIn, CancelMarksTheSignInCancelledAndLeavesALiveRun) {
  CommandApp t;
  t.scenario({hello(), wait_for(R"("type":"start")"), connected()});
  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  auto cancelled = t.invoke("telegram_live_login_cancel", Json::object());
  ASSERT_TRUE(cancelled.value) << cancelled.error;
  EXPECT_EQ((*cancelled.value)["login"], Json({{"state", "cancelled"}, {"via", nullptr}, {"hint", nullptr},
                                               {"code", nullptr}, {"expect", nullptr}}));
  EXPECT_EQ((*cancelled.value)["mode"], "start");

  t.scenario({hello(), wait_for(R"("type":"phone")")});
  ASSERT_TRUE(t.invoke("telegram_live_login_start", Json::object()).value);
  ASSERT_EQ(t.state.slot.mode_of(kOwner), hs::Mode::Login);
  auto stopped = t.invoke("telegram_live_login_cancel", Json::object());
  ASSERT_TRUE(stopped.value);
  EXPECT_EQ((*stopped.value)["running"], false);
  EXPECT_FALSE(t.state.slot.input_sender(kOwner));
  EXPECT_EQ(t.invoke("telegram_live_login_phone", {{"phone", "+15551234567"}}).error,
            "Telegram is not waiting for that step");
}

TEST(TelegramSignIn, SignOutWorksWithTheLiveSwitchOffAndRemovesTheBinding) {
  CommandApp t;
  ASSERT_TRUE(hs::write_binding(t.folder, std::string(64, 'b')));
  ASSERT_TRUE(set_send_switch(t.folder, true));
  ASSERT_TRUE(set_switch(t.folder, kLiveSwitch, false));
  EXPECT_EQ(t.status()["account"], true);
  EXPECT_EQ(t.status()["sendEnabled"], true);
  EXPECT_EQ(t.invoke("telegram_live_login_start", Json::object()).error, "Turn on the Telegram live connection first");
  t.scenario({hello(), wait_for(R"("type":"logout")"), write({{"type", "status"}, {"state", "logged_out"}}),
              Json{{"exit", 0}}});
  auto signed_out = t.invoke("telegram_live_sign_out", Json::object());
  ASSERT_TRUE(signed_out.value) << signed_out.error;
  EXPECT_EQ((*signed_out.value)["sendEnabled"], false) << "the send switch is off at once";
  ASSERT_TRUE(t.label_becomes("signed_out"));
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.status()["account"] == false; }, 2s));
  EXPECT_EQ(t.status()["running"], false);
}

TEST(TelegramStatus, WithoutARunTheStatusShowsNothingRunning) {
  CommandApp t;
  ::chmod(helper_path(t.app)->c_str(), 0722);
  auto status = t.status();
  EXPECT_EQ(status, Json({{"owner", kOwner}, {"installed", false}, {"enabled", true}, {"credentials", true},
                          {"running", false}, {"mode", nullptr}, {"state", "off"}, {"connection", nullptr},
                          {"account", false}, {"login", {{"state", nullptr}}}, {"sendEnabled", false},
                          {"sendReady", false}, {"archiveReady", true}, {"peers", 0},
                          {"excluded", {{"disappearing", 0}, {"protected", 0}}}}));
  EXPECT_EQ(excluded_counts({{"auto_delete", 2}, {"self_destruct", 1}, {"chat_auto_delete", 3},
                             {"ephemeral_reaction", 4}, {"protected", 5}, {"unknown", 9}}),
            Json({{"disappearing", 10}, {"protected", 5}}));
  EXPECT_EQ(t.invoke("telegram_live_status", {{"expectedOwner", "someone-else"}}).error, "Ostrel account changed");
}

TEST(TelegramMessages, ABadChatOrPageIsRefusedAndAccessIsCheckedFirst) {
  CommandApp t;
  for (const auto& [peer, before] : std::vector<std::pair<std::string, Json>>{
           {"telegram:user:", nullptr}, {"telegram:user:042", nullptr}, {"42", nullptr},
           {"telegram:user:42", ""}, {"telegram:user:42", "012"}}) {
    Json args = {{"peer", peer}};
    if (!before.is_null()) args["before"] = before;
    EXPECT_EQ(t.invoke("telegram_live_messages", args).error, "Choose a Telegram chat") << peer << before;
  }
  auto idle = t.invoke("telegram_live_messages", {{"peer", "telegram:user:42"}});
  ASSERT_TRUE(idle.value) << idle.error;
  EXPECT_EQ((*idle.value)["state"], "not_running");
  auto chats = t.invoke("telegram_live_chats", Json::object());
  ASSERT_TRUE(chats.value);
  EXPECT_EQ((*chats.value)["chats"], Json::array());

  t.app.state<ostrel::source_access::SourceAccess>().set_mode("telegram", "off");
  EXPECT_EQ(t.invoke("telegram_live_messages", {{"peer", "nope"}}).error, "Telegram is set to Off");
}

}  // namespace
