// The grant connection flow against the fake OAuth server, with the
// stand-in browser following the authorization into the real loopback
// callback.
#include "desktop/sign_in/grant_connection.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/events.h"
#include "desktop/sign_in/oauth_client.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using namespace ostrel::sign_in_testing;
using namespace std::chrono_literals;
using Mode = ostrel::testing::BrowserOpener::Mode;

constexpr char kMailScope[] = "openid email mail.read offline_access";

TEST(GrantConnection, ABrowserSignInSavesTheSessionAndAnnouncesTheAccount) {
  SignInApp t;
  auto identity = t.connect(t.main_sign_in());
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->sub, kAda);
  EXPECT_EQ(identity->email, "ada@example.com");

  auto saved = t.slot(kUserSlot);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->user, *identity);
  EXPECT_EQ(saved->resource, t.api());
  EXPECT_EQ(saved->granted_scopes,
            (std::vector<std::string>{"openid", "email", "context.read", "desktop.session", "offline_access"}));
  EXPECT_GE(saved->expires_at, now() + 3590);
  EXPECT_EQ(saved->client_id, t.oauth.client_ids().at(0));
  auto token = t.oauth.token(saved->access_token);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->sub, kAda);

  auto changed = t.events_named(app::events::kAccountChanged);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_FALSE(changed[0].target);
  EXPECT_EQ(changed[0].payload, (json::Json{{"sub", kAda}, {"email", "ada@example.com"}}));
  t.browser->wait();
  EXPECT_EQ(t.browser->last_page(), kAcceptedBody);

  // The registration is kept: a second sign-in of the same account reuses it.
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  EXPECT_EQ(t.oauth.registrations(), 1);
  EXPECT_EQ(t.oauth.exchanges(), 2);
  EXPECT_NE(t.slot(kUserSlot)->access_token, saved->access_token);
}

TEST(GrantConnection, TheRegistrationIsKeptInTheCacheFolderOfTheDataFolder) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  const std::filesystem::path folder = t.data / oauth_client::kFolderName;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[0].ends_with(".json")) << files[0];
  EXPECT_EQ(files[1], oauth_client::kLockFileName);

  // A registration kept by an earlier build one folder deeper is still used.
  const std::filesystem::path earlier = folder / oauth_client::kFolderName;
  ASSERT_TRUE(oauth_client::private_dir(earlier));
  std::filesystem::rename(folder / files[0], earlier / files[0]);
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  EXPECT_EQ(t.oauth.registrations(), 1);
  EXPECT_TRUE(std::filesystem::exists(folder / files[0]));
}

TEST(GrantConnection, TheGoogleHintGoesThroughTheIdentityProviderPage) {
  SignInApp t;
  auto c = t.main_sign_in();
  c.mode = BrowserSignIn{std::string("google")};
  ASSERT_TRUE(t.connect(std::move(c)));
  ASSERT_EQ(t.browser->opened().size(), 1u);
  EXPECT_TRUE(t.browser->opened()[0].starts_with(t.service.issuer() + "/api/auth/google?returnTo=%2Foauth%2Fauthorize%3F"));
}

TEST(GrantConnection, AnotherAccountCannotReplaceTheSignedInOne) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  std::string ada_token = t.slot(kUserSlot)->access_token;
  int closings = 0;
  t.neighbours().close_whatsapp_windows = [&](app::AppHandle) -> boost::asio::awaitable<std::expected<void, std::string>> {
    ++closings;
    co_return std::expected<void, std::string>();
  };
  t.oauth.set_browser_account(kBob);
  EXPECT_EQ(error_of(t.connect(t.main_sign_in())), kSignOutFirstText);
  EXPECT_EQ(t.slot(kUserSlot)->access_token, ada_token);
  EXPECT_EQ(closings, 0);

  t.oauth.set_browser_account(kAda);
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  EXPECT_EQ(closings, 1);
}

TEST(GrantConnection, APurposeGrantMustComeFromTheSignedInOwner) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  std::size_t events = t.shell.events().size();

  EXPECT_EQ(error_of(t.connect(t.grant("ostrel-mail", t.tools(), kMailScope, kBob))), kAccountChangedText);
  EXPECT_EQ(t.browser->opened().size(), 1u);  // refused before any browser opened

  t.oauth.set_browser_account(kBob);
  EXPECT_EQ(error_of(t.connect(t.grant("ostrel-mail", t.tools(), kMailScope, kAda))), kSameAccountText);
  EXPECT_FALSE(t.slot("ostrel-mail"));

  t.oauth.set_browser_account(kAda);
  auto granted = t.connect(t.grant("ostrel-mail", t.tools(), kMailScope, kAda));
  ASSERT_TRUE(granted) << granted.error();
  auto mail = t.slot("ostrel-mail");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->resource, t.tools());
  EXPECT_TRUE(mail->has_scope("mail.read"));
  EXPECT_EQ(t.shell.events().size(), events);  // no account event for a purpose grant
}

TEST(GrantConnection, AnAttemptHearsEveryPhaseInOrder) {
  SignInApp t;
  ASSERT_TRUE(t.connect(t.main_sign_in()));
  auto c = t.grant("ostrel-mail", t.tools(), kMailScope, kAda);
  c.attempt = std::make_shared<permission_connect::Attempt>("8c1f2e0a-4b6d-4c3e-9a7f-1d2e3f4a5b6c", kAda, "mail");
  ASSERT_TRUE(t.connect(std::move(c)));
  std::vector<std::string> phases;
  for (const auto& e : t.events_named(app::events::kPermissionProgress)) phases.push_back(e.payload["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "waiting", "verifying", "saving", "connected"}));
}

TEST(GrantConnection, ARefusedScopeRevokesTheNewTokensRefreshFirst) {
  struct Case {
    std::string name;
    bool main;
    const char* granted_scope;  // none: the scope asked for
    bool omit_scope;
    std::string text;
  };
  const Case cases[] = {
      {"mail without mail.read", false, "openid email offline_access", false,
       "The extra permission was not granted. Reconnect and select it in the browser."},
      {"sign-in without desktop.session", true, "openid email context.read", false,
       "Select Sign in to the full Ostrel app in your browser to finish desktop sign-in."},
      {"sign-in answer without scope", true, nullptr, true,
       "Select Sign in to the full Ostrel app in your browser to finish desktop sign-in."},
  };
  for (const auto& c : cases) {
    SignInApp t;
    if (!c.main) {
      ASSERT_TRUE(t.connect(t.main_sign_in()));
    }
    auto before = t.slot(c.main ? kUserSlot : "ostrel-mail");
    ostrel::testing::FakeOAuth::Consent consent;
    if (c.granted_scope != nullptr) consent.granted_scope = c.granted_scope;
    consent.omit_scope = c.omit_scope;
    t.oauth.set_consent(consent);
    auto result = t.connect(c.main ? t.main_sign_in() : t.grant("ostrel-mail", t.tools(), kMailScope, kAda));
    EXPECT_EQ(error_of(result), c.text) << c.name;
    auto issued = t.oauth.tokens_of(kAda);
    ASSERT_GE(issued.size(), 2u) << c.name;
    auto access = issued[issued.size() - 2], refresh = issued.back();
    EXPECT_EQ(t.oauth.revoked(), (std::vector<std::string>{refresh.value, access.value})) << c.name;
    EXPECT_EQ(t.slot(c.main ? kUserSlot : "ostrel-mail").has_value(), before.has_value()) << c.name;
  }
}

TEST(GrantConnection, BrowserFailuresEndTheFlow) {
  SignInApp t;
  t.oauth.set_consent({true, std::nullopt, false});
  EXPECT_EQ(error_of(t.connect(t.main_sign_in())), kDeclinedText);
  t.oauth.set_consent({});
  t.browser->set_mode(Mode::Fail);
  EXPECT_EQ(error_of(t.connect(t.main_sign_in())), kBrowserOpenFailedText);
  EXPECT_FALSE(t.slot(kUserSlot));
}

TEST(GrantConnection, ServiceFailuresHaveTheirOwnTexts) {
  using Response = ostrel::testing::FakeAccountService::Response;
  struct Case {
    std::string method, path;
    Response response;
    std::string text;
  };
  const Case cases[] = {
      {"POST", "/api/oauth/register", {500, "{}", {}, {}}, kRegistrationRefusedText},
      {"POST", "/api/oauth/register", {201, "[]", {}, {}}, kInvalidRegistrationText},
      {"POST", "/api/oauth/register", {201, R"({"client_id":"x","token_endpoint_auth_method":"none"})", {}, {}},
       "Ostrel returned unexpected public client metadata"},
      {"POST", "/api/oauth/token", {400, R"({"error":"invalid_grant"})", {}, {}}, kExchangeRefusedText},
      {"POST", "/api/oauth/token", {200, R"({"access_token":"a","refresh_token":"r"})", {}, {}},
       kInvalidTokenResponseText},
      {"GET", "/api/oauth/userinfo", {401, "{}", {}, {}}, kVerifyFailedText},
      {"GET", "/api/oauth/userinfo", {200, R"({"email":"x"})", {}, {}}, kInvalidIdentityText},
      {"GET", "/api/oauth/userinfo", {200, R"({"sub":""})", {}, {}}, kEmptyIdentityText},
  };
  for (const auto& c : cases) {
    SignInApp t;
    t.service.answer(c.method, c.path, c.response);
    EXPECT_EQ(error_of(t.connect(t.main_sign_in())), c.text) << c.path << " " << c.response.body;
    EXPECT_FALSE(t.slot(kUserSlot)) << c.path;
  }
}

TEST(GrantConnection, AnUnreachableServiceIsReported) {
  SignInApp t;
  app::AppOptions options;
  options.secrets = t.secrets;
  options.account_service = "http://127.0.0.1:9";  // discard port: nothing listens
  options.data_dir = t.data;
  options.link_opener = t.browser;
  auto core = std::make_shared<app::AppCore>(t.shell, std::move(options));
  ostrel::testing::register_program_states(core->states);
  app::AppHandle app(core);
  auto c = t.main_sign_in();
  EXPECT_EQ(error_of(run_task(core->runtime, connect_grant(app, std::move(c)))), kRegistrationUnreachableText);
  core->shut_down();
}

TEST(GrantConnection, OneSignInAtATime) {
  SignInApp t;
  t.browser->set_mode(Mode::Hold);
  GrantConnection held = t.main_sign_in();
  auto first = t.start(connect_grant(t.app, std::move(held)));
  for (int i = 0; i < 500 && t.browser->opened().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(t.browser->opened().size(), 1u);
  auto c = t.grant("ostrel-mail", t.tools(), kMailScope, kAda);
  EXPECT_EQ(error_of(t.connect(std::move(c))), kAnotherSignInText);
  EXPECT_EQ(error_of(t.connect(t.main_sign_in())), kAnotherSignInText);

  // The first one still finishes when the browser comes back.
  std::string page = ostrel::testing::BrowserOpener::visit(t.browser->opened()[0]);
  EXPECT_EQ(page, kAcceptedBody);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());
}

// A moved generation ends the flow at its next check, whatever it waits for.
TEST(GrantConnection, CancellingInEachPhaseSavesNothing) {
  struct Case {
    std::string name;
    std::string method, path;  // the request the flow is waiting for when cancelled
  };
  const Case cases[] = {
      {"registering", "POST", "/api/oauth/register"},
      {"waiting for the browser", "", ""},
      {"exchanging the code", "POST", "/api/oauth/token"},
      {"verifying the identity", "GET", "/api/oauth/userinfo"},
  };
  for (const auto& c : cases) {
    SignInApp t;
    if (c.path.empty()) {
      t.browser->set_mode(Mode::Hold);
    } else {
      t.oauth.set_delay(c.path, 400ms);
    }
    GrantConnection connection = t.main_sign_in();
    auto flow = t.start(connect_grant(t.app, std::move(connection)));
    if (c.path.empty()) {
      for (int i = 0; i < 500 && t.browser->opened().empty(); ++i) std::this_thread::sleep_for(10ms);
    } else {
      ASSERT_TRUE(t.wait_for_request(c.method, c.path)) << c.name;
    }
    auto moved = std::chrono::steady_clock::now();
    t.account().generation.fetch_add(1);
    ASSERT_EQ(flow.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(error_of(flow.get()), kSignInCancelledText) << c.name;
    if (c.path.empty()) {
      EXPECT_LT(std::chrono::steady_clock::now() - moved, 600ms);
    }
    EXPECT_FALSE(t.slot(kUserSlot)) << c.name;
    EXPECT_TRUE(t.events_named(app::events::kAccountChanged).empty()) << c.name;
  }
}

TEST(GrantConnection, TheListenerClosesWhenTheWaitEnds) {
  SignInApp t;
  t.browser->set_mode(Mode::Hold);
  GrantConnection connection = t.main_sign_in();
  auto flow = t.start(connect_grant(t.app, std::move(connection)));
  for (int i = 0; i < 500 && t.browser->opened().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(t.browser->opened().size(), 1u);
  t.account().generation.fetch_add(1);
  ASSERT_EQ(flow.wait_for(10s), std::future_status::ready);
  // The stale tab's redirect no longer reaches anything.
  std::string page = ostrel::testing::BrowserOpener::visit(t.browser->opened()[0]);
  EXPECT_EQ(page, "");
}

}  // namespace
