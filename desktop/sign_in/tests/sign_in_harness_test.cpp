// Sign-in end to end: the desktop back end in the command harness, the fake
// OAuth server on 127.0.0.1 and the stand-in browser that follows the
// authorization into the program's own loopback callback.
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app/events.h"
#include "desktop/sign_in/tests/harness_session.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"

namespace {

using namespace ostrel;
using namespace ostrel::sign_in_testing;
using json::Json;

struct Service {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeOAuth oauth{service};
  Service() {
    oauth.add_account({kAda, "ada@example.com", "ada", kAdaPassword});
    oauth.add_account({kBob, std::nullopt, "bob", "bobs password"});
    oauth.add_account({"owner-carol", "carol@example.com", "carol", "carols password", true});
    oauth.set_browser_account(kAda);
  }
  std::vector<std::string> harness_args(const std::string& browser = "follow") {
    return {"--account-service", service.issuer(), "--browser", browser};
  }
};

// Waits for the tools grant that a sign-in provisions in the background.
bool tools_provisioned(HarnessSession& h, const std::string& owner) {
  for (int i = 0; i < 500; ++i) {
    if (h.call("ostrel_permission_status", {{"expectedOwner", owner}})["ok"]["toolsReady"] == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const Json kAdaIdentity = {{"sub", kAda}, {"email", "ada@example.com"}};
constexpr char kRequestId[] = "8c1f2e0a-4b6d-4c3e-9a7f-1d2e3f4a5b6c";

Json password(const std::string& identifier, const std::string& secret) {
  return {{"identifier", identifier}, {"password", secret}};
}

// Signs Ada in through the browser and waits for the tools grant that
// follows, so that later registrations do not meet it.
void sign_in_ada(HarnessSession& h) {
  ASSERT_EQ(h.call("connect_ostrel_account"), (Json{{"ok", kAdaIdentity}}));
  ASSERT_TRUE(tools_provisioned(h, kAda));
}

TEST(SignInHarness, BrowserSignInEndToEnd) {
  Service s;
  HarnessSession h(s.harness_args());
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(h.call("connect_ostrel_account"), (Json{{"ok", kAdaIdentity}}));
  auto changed = h.events(app::events::kAccountChanged);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["payload"], kAdaIdentity);
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", kAdaIdentity}}));
  ASSERT_TRUE(tools_provisioned(h, kAda));

  EXPECT_EQ(h.call("connect_ostrel_account", {{"provider", "google"}}), (Json{{"ok", kAdaIdentity}}));
  EXPECT_EQ(s.oauth.registrations(), 2);  // the sign-in's client and the tools client, each once
  EXPECT_EQ(s.service.requests_to("GET", "/api/auth/google").size(), 1u);
}

TEST(SignInHarness, AProviderOtherThanGoogleIsRefusedBeforeAnythingOpens) {
  Service s;
  HarnessSession h(s.harness_args());
  for (const char* provider : {"Google", "", "github"}) {
    EXPECT_EQ(h.call("connect_ostrel_account", {{"provider", provider}}),
              (Json{{"error", "Unknown sign-in provider"}}));
  }
  EXPECT_EQ(h.call("connect_ostrel_account", {{"provider", nullptr}}), (Json{{"ok", kAdaIdentity}}));
  h.finish();
  for (const auto& line : h.seen()) {
    if (line.contains("opened")) {
      EXPECT_EQ(line["opened"].get<std::string>().find("google"), std::string::npos);
    }
  }
  EXPECT_TRUE(s.service.requests_to("GET", "/api/auth/google").empty());
}

TEST(SignInHarness, PasswordSignInChecksItsArgumentsFirst) {
  Service s;
  HarnessSession h(s.harness_args());
  const Json refused[] = {
      password("   \t ", "secret"),
      password(std::string(321, 'a'), "secret"),
      password("ada", ""),
      password("ada", std::string(4097, 'p')),
  };
  for (const auto& args : refused) {
    EXPECT_EQ(h.call("sign_in_ostrel_password", args), (Json{{"error", "Enter your email or username and password."}}));
  }
  EXPECT_TRUE(s.service.requests_to("POST", "/api/auth/desktop/sign-in").empty());
  // The longest accepted arguments reach the service, which does not know them.
  for (const auto& args : {password(std::string(320, 'a'), "secret"), password("ada", std::string(4096, 'p'))}) {
    EXPECT_EQ(h.call("sign_in_ostrel_password", args), (Json{{"error", "Email, username or password is incorrect."}}));
  }
  EXPECT_EQ(s.service.requests_to("POST", "/api/auth/desktop/sign-in").size(), 2u);
}

TEST(SignInHarness, PasswordSignInEndToEnd) {
  Service s;
  HarnessSession h(s.harness_args());
  EXPECT_EQ(h.call("sign_in_ostrel_password", password("  ada@example.com  ", kAdaPassword)),
            (Json{{"ok", kAdaIdentity}}));
  EXPECT_EQ(h.events(app::events::kAccountChanged).size(), 1u);
  auto sent = s.service.requests_to("POST", "/api/auth/desktop/sign-in").at(0);
  Json body = Json::parse(sent.body);
  EXPECT_EQ(body["identifier"], "ada@example.com");
  EXPECT_EQ(body["password"], kAdaPassword);
  // The loopback address is the redirect of both the sign-in and the exchange.
  auto exchange = s.service.requests_to("POST", "/api/oauth/token").at(0).form();
  EXPECT_TRUE(body["redirect_uri"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(exchange["redirect_uri"], body["redirect_uri"]);
  EXPECT_TRUE(s.service.requests_to("GET", "/oauth/authorize").empty());
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", kAdaIdentity}}));
  h.finish();
  for (const auto& line : h.seen()) EXPECT_FALSE(line.contains("opened")) << line;
}

TEST(SignInHarness, PasswordSignInAnswersOfTheService) {
  using Response = ostrel::testing::FakeAccountService::Response;
  struct Case {
    std::string name;
    Json args;
    std::optional<Response> answer;  // replaces the service's own
    std::string text;
  };
  const Case cases[] = {
      {"wrong password", password("ada", "wrong"), std::nullopt, "Email, username or password is incorrect."},
      {"account that needs the browser", password("carol", "carols password"), std::nullopt,
       "This account requires additional verification. Use Log in."},
      {"401 whatever its body", password("ada", kAdaPassword),
       Response{401, R"({"error":"browser_sign_in_required"})", {}, {}}, "Email, username or password is incorrect."},
      {"429", password("ada", kAdaPassword), Response{429, "{}", {}, {}},
       "Too many sign-in attempts. Wait a few minutes and try again."},
      {"404 without a reason", password("ada", kAdaPassword), Response{404, "{}", {}, {}},
       "Desktop password sign-in is being released. Use Log in for now."},
      {"500 asking for the browser", password("ada", kAdaPassword),
       Response{500, R"({"error":"browser_sign_in_required"})", {}, {}},
       "This account requires additional verification. Use Log in."},
      {"200 that is not JSON", password("ada", kAdaPassword), Response{200, "<html>", {}, {}},
       "Invalid sign-in response"},
      {"200 with an empty code", password("ada", kAdaPassword), Response{200, R"({"code":""})", {}, {}},
       "Invalid sign-in response"},
      {"201", password("ada", kAdaPassword), Response{201, R"({"code":"abc"})", {}, {}},
       "Could not sign in. Check your connection and try again."},
  };
  for (const auto& c : cases) {
    Service s;
    if (c.answer) s.service.answer("POST", "/api/auth/desktop/sign-in", *c.answer);
    HarnessSession h(s.harness_args());
    EXPECT_EQ(h.call("sign_in_ostrel_password", c.args), (Json{{"error", c.text}})) << c.name;
    EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", nullptr}})) << c.name;
  }
}

TEST(SignInHarness, ConnectingAPermissionReportsItsProgress) {
  Service s;
  HarnessSession h(s.harness_args());
  sign_in_ada(h);
  Json mail = {{"kind", "mail"}, {"expectedOwner", kAda}, {"requestId", kRequestId}};
  EXPECT_EQ(h.call("connect_ostrel_permission", mail), (Json{{"ok", kAdaIdentity}}));
  std::vector<std::string> phases;
  for (const auto& e : h.events(app::events::kPermissionProgress)) {
    EXPECT_EQ(e["target"], "main");
    EXPECT_EQ(e["payload"]["requestId"], kRequestId);
    EXPECT_EQ(e["payload"]["kind"], "mail");
    EXPECT_EQ(e["payload"]["owner"], kAda);
    phases.push_back(e["payload"]["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "waiting", "verifying", "saving", "connected"}));
  EXPECT_EQ(h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"]["mail"], true);
  EXPECT_EQ(h.events(app::events::kAccountChanged).size(), 1u);  // only the sign-in's

  EXPECT_EQ(h.call("connect_ostrel_permission", {{"kind", "Mail"}, {"expectedOwner", kAda}}),
            (Json{{"error", "Unknown Ostrel permission"}}));
  EXPECT_EQ(h.call("connect_ostrel_permission", {{"kind", "mail"}, {"expectedOwner", kAda}, {"requestId", "abc"}}),
            (Json{{"error", "Invalid connection request"}}));
  EXPECT_EQ(h.call("connect_ostrel_permission", {{"kind", "mail"}, {"expectedOwner", kBob}}),
            (Json{{"error", "Ostrel account changed"}}));
  s.oauth.set_browser_account(kBob);
  EXPECT_EQ(h.call("connect_ostrel_permission", {{"kind", "archive"}, {"expectedOwner", kAda}}),
            (Json{{"error", "Authorize the same Ostrel account as Desktop"}}));
  EXPECT_EQ(h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"]["archive"], false);
}

TEST(SignInHarness, TheToolsPermissionFallsBackToTheBrowserWhenNotOfferedSilently) {
  Service s;
  HarnessSession h(s.harness_args());
  sign_in_ada(h);
  Json tools = {{"kind", "tools"}, {"expectedOwner", kAda}};
  EXPECT_EQ(h.call("connect_ostrel_permission", tools), (Json{{"ok", kAdaIdentity}}));
  EXPECT_TRUE(h.events(app::events::kPermissionProgress).empty());
  EXPECT_EQ(s.service.requests_to("GET", "/oauth/authorize").size(), 1u);  // the sign-in's only

  s.oauth.set_tools_grant_status(404);
  EXPECT_EQ(h.call("connect_ostrel_permission", tools), (Json{{"ok", kAdaIdentity}}));
  EXPECT_EQ(s.service.requests_to("GET", "/oauth/authorize").size(), 2u);
  EXPECT_EQ(h.events(app::events::kPermissionProgress).size(), 5u);
  EXPECT_EQ(h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"]["toolsReady"], true);
}

TEST(SignInHarness, CancellingAPermissionAttemptKeepsTheSavedGrant) {
  Service s;
  HarnessSession h(s.harness_args());
  sign_in_ada(h);
  ASSERT_EQ(h.call("connect_ostrel_permission", {{"kind", "mail"}, {"expectedOwner", kAda}}),
            (Json{{"ok", kAdaIdentity}}));
  h.send({{"browser", "hold"}});
  ASSERT_EQ(h.answer(), (Json{{"ok", nullptr}}));
  Json again = {{"kind", "mail"}, {"expectedOwner", kAda}, {"requestId", kRequestId}};
  h.settle();
  h.start("connect", "connect_ostrel_permission", again);
  ASSERT_FALSE(h.opened().empty());
  auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(h.call("cancel_ostrel_permission", {{"requestId", kRequestId}, {"expectedOwner", kAda}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(h.answer("connect")["error"], "Ostrel connection cancelled. Your saved link is preserved.");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
  EXPECT_EQ(h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"]["mail"], true);
  // The same request is refused for a while; a new one may start.
  EXPECT_EQ(h.call("connect_ostrel_permission", again)["error"],
            "Ostrel connection cancelled. Your saved link is preserved.");
}

// A cancelled attempt lets go of the program's sign-in at once, though its
// flow still waits for the service's token answer: a new connection need
// not wait for that answer.
TEST(SignInHarness, ACancelledAttemptFreesTheSignInForTheNextConnection) {
  Service s;
  HarnessSession h(s.harness_args());
  sign_in_ada(h);
  const std::size_t exchanges = s.service.requests_to("POST", "/api/oauth/token").size();
  s.oauth.set_delay("/api/oauth/token", std::chrono::milliseconds(4'000));
  h.settle();
  h.start("connect", "connect_ostrel_permission", {{"kind", "mail"}, {"expectedOwner", kAda}, {"requestId", kRequestId}});
  for (int i = 0; i < 1'000 && s.service.requests_to("POST", "/api/oauth/token").size() == exchanges; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(s.service.requests_to("POST", "/api/oauth/token").size(), exchanges + 1);
  EXPECT_EQ(h.call("cancel_ostrel_permission", {{"requestId", kRequestId}, {"expectedOwner", kAda}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(h.answer("connect")["error"], "Ostrel connection cancelled. Your saved link is preserved.");

  s.oauth.set_delay("/api/oauth/token", std::chrono::milliseconds(0));
  EXPECT_EQ(h.call("connect_ostrel_permission", {{"kind", "archive"}, {"expectedOwner", kAda}}),
            (Json{{"ok", kAdaIdentity}}));
  auto status = h.call("ostrel_permission_status", {{"expectedOwner", kAda}})["ok"];
  EXPECT_EQ(status["archive"], true);
  EXPECT_EQ(status["mail"], false);
}

}  // namespace
