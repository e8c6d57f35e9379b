#include "desktop/sign_in/sign_in_requests.h"

#include <gtest/gtest.h>

#include "desktop/sign_in/loopback_callback.h"
#include "desktop/sign_in/pkce.h"
#include "desktop/sign_in/tests/task_runner.h"

namespace {

using namespace ostrel::ostrel_account;

constexpr char kIssuer[] = "https://accounts.example";
constexpr char kVerifier[] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

std::string authorization() {
  return authorization_url(kIssuer, "ostrel_client_abcdefghijklmnop", "http://127.0.0.1:5123/oauth/callback",
                           "openid email desktop.session", "https://accounts.example/api/v1", "st4te", kVerifier)
      .value();
}

TEST(SignInRequests, AuthorizationAddressCarriesItsEightParametersInOrder) {
  EXPECT_EQ(authorization(),
            "https://accounts.example/oauth/authorize"
            "?client_id=ostrel_client_abcdefghijklmnop"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123%2Foauth%2Fcallback"
            "&response_type=code"
            "&scope=openid+email+desktop.session"
            "&resource=https%3A%2F%2Faccounts.example%2Fapi%2Fv1"
            "&state=st4te"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256");
  EXPECT_EQ(ostrel::sign_in_testing::error_of(authorization_url("not an address", "c", "r", "s", "x", "st", kVerifier)),
            kInvalidAuthorizationEndpointText);
}

TEST(SignInRequests, OnlyTheGoogleHintWrapsTheAuthorizationInItsPage) {
  std::string plain = authorization();
  for (std::optional<std::string> hint : {std::optional<std::string>(), std::optional<std::string>("Google"),
                                          std::optional<std::string>(""), std::optional<std::string>("github")}) {
    EXPECT_EQ(browser_sign_in_url(kIssuer, plain, hint).value(), plain);
  }
  std::string google = browser_sign_in_url(kIssuer, plain, std::string("google")).value();
  ASSERT_TRUE(google.starts_with("https://accounts.example/api/auth/google?returnTo="));
  auto parts = path_and_query(google).value();
  auto pairs = parse_form(parts.second);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, "returnTo");
  EXPECT_EQ(pairs[0].second, plain.substr(std::string(kIssuer).size()));
}

TEST(SignInRequests, BodiesOfTheSignInCalls) {
  ServiceAddresses a = service_addresses(std::string(kIssuer));
  auto registration = registration_request(a, "http://127.0.0.1:1/oauth/callback", "openid mail.read");
  EXPECT_EQ(registration.url, "https://accounts.example/api/oauth/register");
  EXPECT_EQ(registration.body.text(),
            R"({"client_name":"Ostrel","grant_types":["authorization_code","refresh_token"],)"
            R"("redirect_uris":["http://127.0.0.1:1/oauth/callback"],"scope":"openid mail.read",)"
            R"("token_endpoint_auth_method":"none"})");

  auto password = password_sign_in_request(a, "cid", "chal", "  ada@example.com\t", " pass word ", "r");
  EXPECT_EQ(password.url, "https://accounts.example/api/auth/desktop/sign-in");
  EXPECT_EQ(password.content_type, "application/json");
  EXPECT_EQ(password.body.text(), R"({"client_id":"cid","code_challenge":"chal","identifier":"ada@example.com",)"
                                  R"("password":" pass word ","redirect_uri":"r"})");

  auto exchange = code_exchange_request(a, "cid", "http://127.0.0.1:9/oauth/callback", "c o+de", "v", "res");
  EXPECT_EQ(exchange.url, "https://accounts.example/api/oauth/token");
  EXPECT_EQ(exchange.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(exchange.body.text(),
            "grant_type=authorization_code&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Foauth%2Fcallback"
            "&code=c+o%2Bde&code_verifier=v&resource=res");

  auto revoke = revocation_request(a, "tok", "cid");
  EXPECT_EQ(revoke.url, "https://accounts.example/api/oauth/revoke");
  EXPECT_EQ(revoke.body.text(), "token=tok&client_id=cid");

  auto info = user_info_request(a, "at");
  EXPECT_EQ(info.method, "GET");
  EXPECT_EQ(info.url, "https://accounts.example/api/oauth/userinfo");
  EXPECT_EQ(info.bearer, "at");

  auto tools = tools_grant_request(a, "at", "cid", "chal", "r");
  EXPECT_EQ(tools.url, "https://accounts.example/api/v1/desktop/tools-grant");
  EXPECT_EQ(tools.bearer, "at");
  EXPECT_EQ(tools.body.text(), R"({"client_id":"cid","code_challenge":"chal","redirect_uri":"r"})");
}

}  // namespace
