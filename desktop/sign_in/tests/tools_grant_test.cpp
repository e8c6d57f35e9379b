// The silent tools grant against the fake OAuth server.
#include "desktop/sign_in/tools_grant.h"

#include <gtest/gtest.h>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using namespace ostrel::sign_in_testing;
using namespace std::chrono_literals;
using Response = ostrel::testing::FakeAccountService::Response;

struct ToolsApp : SignInApp {
  std::chrono::steady_clock::time_point clock_now = std::chrono::steady_clock::now();

  ToolsApp() {
    tools_provision().last_success.reset();
    tools_provision().clock = [this] { return clock_now; };
  }
  ~ToolsApp() { tools_provision().clock = [] { return std::chrono::steady_clock::now(); }; }

  void signed_in(const char* owner = kAda) {
    oauth.set_browser_account(owner);
    ASSERT_TRUE(connect(main_sign_in()));
  }
  std::expected<std::monostate, ToolsGrantFailure> provision(std::string owner = kAda, bool force = false) {
    return run(provision_tools_grant(app, owner, force));
  }
  std::size_t code_requests() { return service.requests_to("POST", "/api/v1/desktop/tools-grant").size(); }
};

TEST(ToolsGrant, ProvisionsTheToolsSlotWithoutABrowser) {
  ToolsApp t;
  t.signed_in();
  std::size_t opened = t.browser->opened().size();
  ASSERT_TRUE(t.provision());
  auto tools = t.slot("ostrel-tools");
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->user.sub, kAda);
  EXPECT_EQ(tools->resource, t.tools());
  EXPECT_TRUE(tools_scopes_complete(tools->granted_scopes));
  EXPECT_NE(tools->client_id, t.slot(kUserSlot)->client_id);
  EXPECT_EQ(t.browser->opened().size(), opened);
  auto code_request = t.service.requests_to("POST", "/api/v1/desktop/tools-grant").at(0);
  EXPECT_EQ(code_request.header("authorization"), "Bearer " + t.slot(kUserSlot)->access_token);
}

TEST(ToolsGrant, ASuccessDebouncesUnforcedRunsForThirtySeconds) {
  ToolsApp t;
  t.signed_in();
  ASSERT_TRUE(t.provision());
  EXPECT_EQ(t.code_requests(), 1u);
  t.clock_now += 29s;
  ASSERT_TRUE(t.provision());
  EXPECT_EQ(t.code_requests(), 1u);
  ASSERT_TRUE(t.provision(kAda, true));  // forced
  EXPECT_EQ(t.code_requests(), 2u);
  t.clock_now += 30s;
  ASSERT_TRUE(t.provision());
  EXPECT_EQ(t.code_requests(), 3u);
  // A success for another owner does not debounce this one.
  tools_provision().last_success.emplace(kBob, t.clock_now);
  ASSERT_TRUE(t.provision());
  EXPECT_EQ(t.code_requests(), 4u);
}

TEST(ToolsGrant, RefusalsBeforeAndFromTheService) {
  struct Case {
    std::string name;
    std::function<void(ToolsApp&)> arrange;
    std::string text;
    bool reaches_service = true;
  };
  const Case cases[] = {
      {"sign-in without desktop.session",
       [](ToolsApp& t) {
         t.signed_in();
         auto s = *t.slot(kUserSlot);
         s.granted_scopes = {"openid", "email"};
         ASSERT_TRUE(save_slot(t.app, kUserSlot, s));
       },
       kSignInAgainText, false},
      {"refused renewal of the sign-in",
       [](ToolsApp& t) {
         auto s = *t.slot(kUserSlot);
         s.expires_at = now();
         ASSERT_TRUE(save_slot(t.app, kUserSlot, s));
         t.service.answer("POST", "/api/oauth/token", Response{400, R"({"error":"invalid_grant"})", {}, {}});
       },
       kSignInAgainText, false},
      {"service without a silent tools grant", [](ToolsApp& t) { t.oauth.set_tools_grant_status(404); },
       kToolsGrantUnavailableText},
      {"busy service", [](ToolsApp& t) { t.oauth.set_tools_grant_status(429); },
       "Ostrel is busy setting up calendar access. Try again in a few minutes."},
      {"refused sign-in", [](ToolsApp& t) { t.oauth.set_tools_grant_status(403); }, kSignInAgainText},
      {"other failure", [](ToolsApp& t) { t.oauth.set_tools_grant_status(500); }, kToolsNotNowText},
      {"code too long",
       [](ToolsApp& t) {
         t.service.answer("POST", "/api/v1/desktop/tools-grant",
                          Response{200, json::dump({{"code", std::string(257, 'c')}}), {}, {}});
       },
       kInvalidOstrelResponseText},
      {"code a number",
       [](ToolsApp& t) {
         t.service.answer("POST", "/api/v1/desktop/tools-grant", Response{200, R"({"code":5})", {}, {}});
       },
       kInvalidOstrelResponseText},
      {"answer without scope", [](ToolsApp& t) { t.oauth.set_consent({false, std::nullopt, true}); },
       kDifferentAccessText},
      {"scope with context.read",
       [](ToolsApp& t) { t.oauth.set_tools_scope(std::string(kToolsScope) + " context.read"); }, kDifferentAccessText},
      {"scope without moments",
       [](ToolsApp& t) {
         t.oauth.set_tools_scope(
             "openid email desktop.actions context.calendar.read context.calendar.write context.people.read "
             "context.people.write offline_access");
       },
       kDifferentAccessText},
      {"another account behind the grant",
       [](ToolsApp& t) {
         t.service.answer("GET", "/api/oauth/userinfo", Response{200, R"({"sub":"owner-bob"})", {}, {}});
       },
       "Authorize the same Ostrel account as Desktop"},
  };
  for (const auto& c : cases) {
    ToolsApp t;
    if (c.name != "sign-in without desktop.session") t.signed_in();
    c.arrange(t);
    auto got = t.provision();
    EXPECT_EQ(error_of(got), c.text) << c.name;
    // The owner is sent the browser's way on these two kinds only.
    auto fault = c.text == kSignInAgainText             ? ToolsGrantFault::SignInAgain
                 : c.text == kToolsGrantUnavailableText ? ToolsGrantFault::Unavailable
                                                        : ToolsGrantFault::Other;
    if (!got) {
      EXPECT_EQ(got.error().fault, fault) << c.name;
    }
    EXPECT_EQ(t.code_requests() > 0, c.reaches_service) << c.name;
    EXPECT_FALSE(t.slot("ostrel-tools")) << c.name;
  }
}

TEST(ToolsGrant, ASignOutDuringTheExchangeKeepsTheOldGrant) {
  ToolsApp t;
  t.signed_in();
  t.oauth.set_delay("/api/oauth/token", 400ms);
  std::string owner = kAda;
  auto running = t.start(provision_tools_grant(t.app, owner, false));
  ASSERT_TRUE(t.wait_for_request("POST", "/api/oauth/token", 2));
  t.account().generation.fetch_add(1);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(error_of(running.get()), kAccountChangedText);
  EXPECT_FALSE(t.slot("ostrel-tools"));
}

TEST(ToolsGrant, APreviousGrantOfAnotherClientIsRetiredRefreshFirst) {
  ToolsApp t;
  t.signed_in();
  auto [old_access, old_refresh] = t.oauth.issue("ostrel_client_oldoldoldoldold01", kAda, kToolsScope, t.tools());
  Session previous = *t.slot(kUserSlot);
  previous.client_id = "ostrel_client_oldoldoldoldold01";
  previous.access_token = old_access;
  previous.refresh_token = old_refresh;
  previous.resource = t.tools();
  ASSERT_TRUE(save_slot(t.app, "ostrel-tools", previous));
  ASSERT_TRUE(t.provision());
  EXPECT_EQ(t.oauth.revoked(), (std::vector<std::string>{old_refresh, old_access}));

  // The next grant comes from the same client: nothing to retire.
  ASSERT_TRUE(t.provision(kAda, true));
  EXPECT_EQ(t.oauth.revoked().size(), 2u);
}

}  // namespace
