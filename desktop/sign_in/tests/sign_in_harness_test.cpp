// Sign-in end to end: the desktop back end in the command harness, the fake
// OAuth server on 127.0.0.1 and the stand-in browser that follows the
// authorization into the program's own loopback callback.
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
    oauth.set_browser_account(kAda);
  }
  std::vector<std::string> harness_args(const std::string& browser = "follow") {
    return {"--account-service", service.issuer(), "--browser", browser};
  }
};

const Json kAdaIdentity = {{"sub", kAda}, {"email", "ada@example.com"}};

TEST(SignInHarness, BrowserSignInEndToEnd) {
  Service s;
  HarnessSession h(s.harness_args());
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(h.call("connect_ostrel_account"), (Json{{"ok", kAdaIdentity}}));
  auto changed = h.events(app::events::kAccountChanged);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["payload"], kAdaIdentity);
  EXPECT_EQ(h.call("ostrel_account_status"), (Json{{"ok", kAdaIdentity}}));

  EXPECT_EQ(h.call("connect_ostrel_account", {{"provider", "google"}}), (Json{{"ok", kAdaIdentity}}));
  EXPECT_EQ(s.oauth.registrations(), 1);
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
    if (line.contains("opened")) EXPECT_EQ(line["opened"].get<std::string>().find("google"), std::string::npos);
  }
  EXPECT_TRUE(s.service.requests_to("GET", "/api/auth/google").empty());
}

}  // namespace
