// Cancelling, unlocking and signing out end to end: the desktop back end in
// the command harness against the fake OAuth server.
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app/events.h"
#include "desktop/sign_in/tests/harness_session.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::sign_in_testing;
using namespace std::chrono_literals;
using json::Json;

const Json kAdaIdentity = {{"sub", kAda}, {"email", "ada@example.com"}};
const Json kCancelled = {{"error", "Sign-in cancelled"}};

struct Service {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeOAuth oauth{service};
  Service() {
    oauth.add_account({kAda, "ada@example.com", "ada", kAdaPassword});
    oauth.add_account({kBob, std::nullopt, "bob", "bobs password"});
    oauth.set_browser_account(kAda);
  }
  std::vector<std::string> args(const std::string& browser = "follow") {
    return {"--account-service", service.issuer(), "--browser", browser};
  }
  bool saw(const std::string& method, const std::string& path, std::size_t count = 1) {
    for (int i = 0; i < 500 && service.requests_to(method, path).size() < count; ++i) std::this_thread::sleep_for(10ms);
    return service.requests_to(method, path).size() >= count;
  }
};

bool tools_provisioned(HarnessSession& h) {
  for (int i = 0; i < 500; ++i) {
    if (h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"]["toolsReady"] == true) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void sign_in_ada(HarnessSession& h) {
  ASSERT_EQ(h.call("connect_ostrel_account"), (Json{{"ok", kAdaIdentity}}));
  ASSERT_TRUE(tools_provisioned(h));
}

TEST(SignOutHarness, CancellingASignInInEachPhase) {
  struct Case {
    std::string name;
    std::string method, path;  // the request the sign-in waits for; none: the browser
  };
  const Case cases[] = {
      {"registering the desktop", "POST", "/api/oauth/register"},
      {"waiting for the browser", "", ""},
      {"exchanging the code", "POST", "/api/oauth/token"},
      {"verifying the account", "GET", "/api/oauth/userinfo"},
  };
  for (const auto& c : cases) {
    Service s;
    if (!c.path.empty()) s.oauth.set_delay(c.path, 600ms);
    HarnessSession h(s.args(c.path.empty() ? "hold" : "follow"));
    h.start("sign-in", "connect_ostrel_account");
    if (c.path.empty()) {
      ASSERT_FALSE(h.opened().empty()) << c.name;
    } else {
      ASSERT_TRUE(s.saw(c.method, c.path)) << c.name;
    }
    EXPECT_EQ(h.call("cancel_ostrel_sign_in"), (Json{{"ok", nullptr}})) << c.name;
    Json answer = h.answer("sign-in");
    answer.erase("id");
    EXPECT_EQ(answer, kCancelled) << c.name;
    EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", nullptr}})) << c.name;
    EXPECT_TRUE(h.events(app::events::kAccountChanged).empty()) << c.name;
  }
}

TEST(SignOutHarness, ACancelWithNoSignInOpenStillMovesTheGeneration) {
  Service s;
  HarnessSession h(s.args());
  sign_in_ada(h);
  EXPECT_EQ(h.call("cancel_ostrel_sign_in"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", kAdaIdentity}}));  // nothing saved is undone
}

TEST(SignOutHarness, SignOutClearsAndRevokesEverySlot) {
  Service s;
  HarnessSession h(s.args());
  sign_in_ada(h);
  for (const char* kind : {"mail", "archive", "messages", "avatars"}) {
    ASSERT_EQ(h.call("connect_ostrel_permission", {{"kind", kind}, {"expectedOwner", kAda}}),
              (Json{{"ok", kAdaIdentity}}))
        << kind;
  }
  std::vector<ostrel::testing::FakeOAuth::Token> live;
  for (const auto& t : s.oauth.tokens_of(kAda)) {
    if (!s.oauth.token(t.value)->revoked) live.push_back(t);
  }
  ASSERT_EQ(live.size(), 12u);  // sign-in, tools and four permissions, each a pair

  EXPECT_EQ(h.call("disconnect_ostrel_account"), (Json{{"ok", true}}));
  auto changed = h.events(app::events::kAccountChanged);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed.back()["payload"], nullptr);
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", nullptr}}));
  for (const auto& t : live) EXPECT_TRUE(s.oauth.token(t.value)->revoked) << t.value;

  // Slot by slot, the sign-in first and the grants in their order, refresh
  // token before access token.
  auto revoked = s.oauth.revoked();
  ASSERT_EQ(revoked.size(), 12u);
  auto scope_of = [&](std::size_t i) { return s.oauth.token(revoked[i])->scope; };
  for (std::size_t i = 0; i < revoked.size(); i += 2) {
    EXPECT_TRUE(s.oauth.token(revoked[i])->refresh) << i;
    EXPECT_FALSE(s.oauth.token(revoked[i + 1])->refresh) << i;
    EXPECT_EQ(scope_of(i), scope_of(i + 1)) << i;
  }
  EXPECT_NE(scope_of(0).find("desktop.session"), std::string::npos);
  EXPECT_NE(scope_of(2).find("archive.read"), std::string::npos);
  EXPECT_NE(scope_of(4).find("context.calendar.read"), std::string::npos);
  EXPECT_NE(scope_of(6).find("mail.read"), std::string::npos);
  EXPECT_NE(scope_of(8).find("avatars.write"), std::string::npos);
  EXPECT_NE(scope_of(10).find("messages.write"), std::string::npos);

  // A second sign-out finds nothing to revoke.
  EXPECT_EQ(h.call("disconnect_ostrel_account"), (Json{{"ok", true}}));
  EXPECT_EQ(s.oauth.revoked().size(), 12u);
}

TEST(SignOutHarness, ASignOutTheServiceDoesNotConfirmStillSignsOut) {
  Service s;
  HarnessSession h(s.args());
  sign_in_ada(h);
  s.service.answer("POST", "/api/oauth/revoke", {503, "", {}, {}});
  EXPECT_EQ(h.call("disconnect_ostrel_account"), (Json{{"ok", false}}));
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(h.events(app::events::kAccountChanged).back()["payload"], nullptr);
}

TEST(SignOutHarness, ASignOutEndsAPendingBrowserSignIn) {
  Service s;
  HarnessSession h(s.args());
  sign_in_ada(h);
  h.send({{"browser", "hold"}});
  ASSERT_EQ(h.answer(), (Json{{"ok", nullptr}}));
  h.settle();
  h.start("again", "connect_ostrel_account");
  ASSERT_FALSE(h.opened().empty());
  EXPECT_EQ(h.call("disconnect_ostrel_account"), (Json{{"ok", true}}));
  Json answer = h.answer("again");
  answer.erase("id");
  EXPECT_EQ(answer, kCancelled);
}

TEST(SignOutHarness, UnlockReadsTheSignInOrRefusesWhileTheAccountIsBusy) {
  Service s;
  HarnessSession h(s.args());
  EXPECT_EQ(h.call("unlock_ostrel_account"), (Json{{"ok", nullptr}}));
  sign_in_ada(h);
  EXPECT_EQ(h.call("unlock_ostrel_account"), (Json{{"ok", kAdaIdentity}}));

  // A sign-out holds the account lock across its revocations.
  s.oauth.set_delay("/api/oauth/revoke", 500ms);
  h.start("out", "disconnect_ostrel_account");
  ASSERT_TRUE(s.saw("POST", "/api/oauth/revoke"));
  EXPECT_EQ(h.call("unlock_ostrel_account"), (Json{{"error", "Account access is already in progress"}}));
  EXPECT_EQ(h.answer("out")["ok"], true);
  EXPECT_EQ(h.call("unlock_ostrel_account"), (Json{{"ok", nullptr}}));
}

TEST(SignOutHarness, GmailChatDisconnectionTakesOnlyTheMailGrant) {
  Service s;
  HarnessSession h(s.args());
  sign_in_ada(h);
  ASSERT_EQ(h.call("connect_ostrel_permission", {{"kind", "mail"}, {"expectedOwner", kAda}})["ok"], kAdaIdentity);
  EXPECT_EQ(h.call("disconnect_gmail_chat", {{"expectedOwner", kBob}}), (Json{{"error", "Ostrel account changed"}}));
  EXPECT_EQ(h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"]["mail"], true);
  EXPECT_EQ(h.call("disconnect_gmail_chat", {{"expectedOwner", kAda}}), (Json{{"ok", nullptr}}));
  auto status = h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"];
  EXPECT_EQ(status["mail"], false);
  EXPECT_EQ(status["toolsReady"], true);
  EXPECT_EQ(s.oauth.revoked().size(), 2u);
  EXPECT_EQ(h.call("disconnect_gmail_chat", {{"expectedOwner", kAda}}), (Json{{"ok", nullptr}}));  // nothing left
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", kAdaIdentity}}));
}

// Every secret the service issued or received during a whole account's life
// on the desktop, looked for in everything the program logged and answered.
TEST(SignOutHarness, NoSecretReachesTheLogsOrTheAnswers) {
  Service s;
  HarnessSession h(s.args());
  sign_in_ada(h);
  ASSERT_EQ(h.call("disconnect_ostrel_account")["ok"], true);
  ASSERT_EQ(h.call("sign_in_ostrel_password", {{"identifier", "ada"}, {"password", kAdaPassword}})["ok"],
            kAdaIdentity);
  ASSERT_TRUE(tools_provisioned(h));
  ASSERT_EQ(h.call("connect_ostrel_permission", {{"kind", "mail"}, {"expectedOwner", kAda}})["ok"], kAdaIdentity);
  EXPECT_EQ(h.call("sign_in_ostrel_password", {{"identifier", "ada"}, {"password", "a wrong one"}})["error"],
            "Email, username or password is incorrect.");
  ASSERT_EQ(h.call("disconnect_ostrel_account")["ok"], true);
  std::string logged = h.finish();
  std::string answered;
  for (const auto& line : h.seen()) answered += json::dump(line) + "\n";

  auto secrets = s.oauth.secrets();
  secrets.push_back("a wrong one");
  ASSERT_GT(secrets.size(), 20u);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    EXPECT_EQ(logged.find(secret), std::string::npos) << "logged: " << secret;
    EXPECT_EQ(answered.find(secret), std::string::npos) << "answered: " << secret;
  }
}

}  // namespace
