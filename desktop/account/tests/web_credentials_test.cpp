#include "desktop/account/web_credentials.h"

#include <gtest/gtest.h>

#include "desktop/account/tests/service_fixture.h"

namespace ostrel::ostrel_account {
namespace {

using json::Json;

TEST(WebCredentials, AreReadFromAnObjectOrAnArray) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {"object", R"({"owner":"o","cookies":[{"name":"ostrel-auth","value":"v"}],"logoutToken":"t","x":1})", true},
      {"arrays", R"(["o",[["ostrel-auth","v"]],"t"])", true},
      {"cookie member skipped", R"({"owner":"o","cookies":[{"name":"n","value":"v","path":"/"}],"logoutToken":"t"})", true},
      {"cookie without value", R"({"owner":"o","cookies":[{"name":"n"}],"logoutToken":"t"})", false},
      {"no logout token", R"({"owner":"o","cookies":[]})", false},
      {"owner not text", R"({"owner":1,"cookies":[],"logoutToken":"t"})", false},
      {"array too long", R"(["o",[],"t","x"])", false},
      {"empty cookies", R"({"owner":"o","cookies":[],"logoutToken":"t"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_web_credentials(*json::parse_strict(c.text)).has_value(), c.readable) << c.name;
  }
}

TEST(WebCredentials, AreUsedOnlyForTheSignedInOwnerWithWellFormedCookies) {
  auto make = [](std::string owner, std::vector<WebCookie> cookies, std::string token) {
    WebCredentials c;
    c.owner = std::move(owner);
    c.cookies = std::move(cookies);
    c.logout_token = std::move(token);
    return c;
  };
  std::vector<WebCookie> good = {{"ostrel-auth", "abc"}, {"ostrel-auth.0", "def"}, {"ostrel-auth.12", "g"}};
  EXPECT_TRUE(valid_web_credentials(make("o", good, "t"), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", good, "t"), "O"));
  EXPECT_FALSE(valid_web_credentials(make("o", {}, "t"), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", good, ""), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", good, std::string(16'384, 't')), "o"));
  EXPECT_FALSE(valid_web_credentials(make("o", std::vector<WebCookie>(17, {"ostrel-auth", "v"}), "t"), "o"));
  for (const char* name : {"ostrel-auth.", "ostrel-auth.x", "other", "ostrel-auth1"}) {
    EXPECT_FALSE(valid_web_credentials(make("o", {{name, "v"}}, "t"), "o")) << name;
  }
  for (std::string value : {std::string(), std::string("a b"), std::string("a;b"), std::string("a\"b"),
                            std::string(8193, 'v')}) {
    EXPECT_FALSE(valid_web_credentials(make("o", {{"ostrel-auth", value}}, "t"), "o")) << value;
  }
}

constexpr char kSessionRoute[] = "/api/v1/desktop/session";

Json credentials_for(const std::string& owner) {
  return Json{{"owner", owner},
              {"cookies", Json::array({Json{{"name", "ostrel-auth.0"}, {"value", "base64-abc"}},
                                       Json{{"name", "ostrel-auth.1"}, {"value", "def"}}})},
              {"logoutToken", "logout-1"}};
}

TEST(WebCredentialsFetch, ExchangesTheDesktopSignInForTheOwnersCredentials) {
  testing::ServiceApp s;
  s.sign_in("owner-1");
  s.service.answer("POST", kSessionRoute, testing::Service::json(200, credentials_for("owner-1")));
  auto got = s.t.run(web_credentials(s.t.app, "owner-1"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->logout_token, "logout-1");
  ASSERT_EQ(got->cookies.size(), 2u);
  EXPECT_EQ(got->cookies[1].name, "ostrel-auth.1");
  auto sent = s.service.requests_to("POST", kSessionRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(sent[0].body, "");
}

TEST(WebCredentialsFetch, FailuresHaveTheirOwnTexts) {
  struct Case {
    const char* name;
    std::optional<std::string> signed_in;  // none: nobody
    std::vector<std::string> scopes;
    unsigned status;
    std::string body;
    std::string error;
    bool sent;
  };
  std::string valid = json::dump(credentials_for("owner-1"));
  const Case cases[] = {
      {"nobody signed in", std::nullopt, {"desktop.session"}, 200, valid, "Connect your Ostrel account first", false},
      {"another owner", "owner-2", {"desktop.session"}, 200, valid, "Ostrel account changed", false},
      {"no desktop scope", "owner-1", {"openid"}, 200, valid, "DESKTOP_SIGN_IN_REQUIRED", false},
      {"scope in other case", "owner-1", {"Desktop.session"}, 200, valid, "DESKTOP_SIGN_IN_REQUIRED", false},
      {"refused 401", "owner-1", {"desktop.session"}, 401, "{}", "DESKTOP_SIGN_IN_REQUIRED", true},
      {"refused 403", "owner-1", {"desktop.session"}, 403, "{}", "DESKTOP_SIGN_IN_REQUIRED", true},
      {"missing route", "owner-1", {"desktop.session"}, 404, "{}", "Ostrel web sign-in is temporarily unavailable", true},
      {"service error", "owner-1", {"desktop.session"}, 500, "{}", "Ostrel web sign-in is temporarily unavailable", true},
      {"not json", "owner-1", {"desktop.session"}, 200, "<html>", "Invalid Ostrel web session", true},
      {"for someone else", "owner-1", {"desktop.session"}, 200, json::dump(credentials_for("owner-2")),
       "Invalid Ostrel web session", true},
  };
  for (const auto& c : cases) {
    testing::ServiceApp s;
    if (c.signed_in) s.sign_in(*c.signed_in, c.scopes);
    s.service.answer("POST", kSessionRoute, {c.status, c.body, {{"content-type", "application/json"}}, {}});
    auto got = s.t.run(web_credentials(s.t.app, "owner-1"));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    EXPECT_EQ(s.service.requests_to("POST", kSessionRoute).size(), c.sent ? 1u : 0u) << c.name;
  }
}

TEST(WebCredentialsFetch, ReadsBodiesUpTo64KiB) {
  std::string body = json::dump(credentials_for("owner-1"));
  for (std::size_t size : {std::size_t{65'536}, std::size_t{65'537}}) {
    testing::ServiceApp s;
    s.sign_in("owner-1");
    std::string padded = body + std::string(size - body.size(), ' ');
    s.service.answer("POST", kSessionRoute, {200, padded, {}, {}});
    auto got = s.t.run(web_credentials(s.t.app, "owner-1"));
    EXPECT_EQ(got.has_value(), size == 65'536) << size;
    if (!got) {
      EXPECT_EQ(got.error(), "Invalid Ostrel web session");
    }
  }
}

TEST(WebCredentialsFetch, RenewsAnExpiringSignInFirstAndChecksItsScopesAgain) {
  testing::ServiceApp s;
  s.sign_in("owner-1", {"desktop.session"}, now() + 10);
  s.service.answer("POST", "/api/oauth/token", testing::Service::tokens("access-2", "refresh-2", 3600, "openid"));
  s.service.answer("POST", kSessionRoute, testing::Service::json(200, credentials_for("owner-1")));
  auto got = s.t.run(web_credentials(s.t.app, "owner-1"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "DESKTOP_SIGN_IN_REQUIRED");
  EXPECT_TRUE(s.service.requests_to("POST", kSessionRoute).empty());

  s.service.answer("POST", "/api/oauth/token",
                   testing::Service::tokens("access-3", "refresh-3", 3600, "openid desktop.session"));
  s.sign_in("owner-1", {"desktop.session"}, now() + 10);
  ASSERT_TRUE(s.t.run(web_credentials(s.t.app, "owner-1")));
  EXPECT_EQ(s.service.requests_to("POST", kSessionRoute)[0].header("authorization"), "Bearer access-3");
}

}  // namespace
}  // namespace ostrel::ostrel_account
