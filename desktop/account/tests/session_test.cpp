#include "desktop/account/session.h"

#include <limits>

#include <gtest/gtest.h>

namespace ostrel::ostrel_account {
namespace {

constexpr char kApi[] = "https://service.test/api/v1";

TEST(Session, IsWrittenCompactInItsFixedOrder) {
  Session s;
  s.client_id = "c";
  s.access_token = "a";
  s.refresh_token = "r";
  s.expires_at = 1700000000;
  s.resource = kApi;
  s.user = Identity{"owner-1", std::nullopt};
  EXPECT_EQ(write_session(s).text(),
            R"({"client_id":"c","access_token":"a","refresh_token":"r","expires_at":1700000000,)"
            R"("granted_scopes":[],"resource":"https://service.test/api/v1","user":{"sub":"owner-1","email":null}})");
  s.granted_scopes = {"openid", "desktop.session"};
  s.user.email = "o@example.com";
  auto back = read_session(write_session(s).text(), "unused");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->granted_scopes, s.granted_scopes);
  EXPECT_EQ(back->user, s.user);
  EXPECT_EQ(back->expires_at, s.expires_at);
}

TEST(Session, ReadsStrictly) {
  const std::string base = R"("client_id":"c","access_token":"a","refresh_token":"r","expires_at":5)";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"complete", "{" + base + R"(,"granted_scopes":["x"],"resource":"r","user":{"sub":"o","email":"e"}})", true},
      {"defaults for scopes and resource", "{" + base + R"(,"user":{"sub":"o"}})", true},
      {"unknown keys are skipped", "{" + base + R"(,"user":{"sub":"o","extra":1},"later":true})", true},
      {"email null", "{" + base + R"(,"user":{"sub":"o","email":null}})", true},
      {"no user", "{" + base + "}", false},
      {"user without sub", "{" + base + R"(,"user":{"email":"e"}})", false},
      {"fractional expiry", R"({"client_id":"c","access_token":"a","refresh_token":"r","expires_at":1.5,"user":{"sub":"o"}})", false},
      {"negative expiry", R"({"client_id":"c","access_token":"a","refresh_token":"r","expires_at":-1,"user":{"sub":"o"}})", false},
      {"repeated key", "{" + base + R"(,"client_id":"d","user":{"sub":"o"}})", false},
      {"scope of wrong type", "{" + base + R"(,"granted_scopes":[1],"user":{"sub":"o"}})", false},
      {"missing refresh token", R"({"client_id":"c","access_token":"a","expires_at":5,"user":{"sub":"o"}})", false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    auto s = read_session(c.text, kApi);
    EXPECT_EQ(s.has_value(), c.readable) << c.name;
  }
  auto defaults = read_session("{" + base + R"(,"user":{"sub":"o"}})", kApi);
  EXPECT_EQ(defaults->resource, kApi);
  EXPECT_TRUE(defaults->granted_scopes.empty());
  EXPECT_FALSE(defaults->user.email);
}

TEST(Tokens, NeedAccessRefreshAndLifetime) {
  struct Case {
    const char* name;
    const char* body;
    bool readable;
  };
  const Case cases[] = {
      {"complete", R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":"x y","token_type":"Bearer"})", true},
      {"without scope", R"({"access_token":"a","refresh_token":"r","expires_in":60})", true},
      {"without lifetime", R"({"access_token":"a","refresh_token":"r"})", false},
      {"without refresh token", R"({"access_token":"a","expires_in":60})", false},
      {"lifetime as text", R"({"access_token":"a","refresh_token":"r","expires_in":"60"})", false},
      {"scope not text", R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":["x"]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tokens(c.body).has_value(), c.readable) << c.name;
}

TEST(Session, FreshnessKeepsSixtySecondsOfMargin) {
  Session s;
  s.expires_at = 1000;
  EXPECT_FALSE(fresh(s, 940));  // exactly now + 60
  EXPECT_TRUE(fresh(s, 939));   // now + 61
  s.expires_at = 30;
  EXPECT_FALSE(fresh(s, 0));
}

TEST(Session, RenewedTokensReplaceTokensScopesAndExpiry) {
  Session s;
  s.granted_scopes = {"old"};
  auto kept = read_tokens(R"({"access_token":"a2","refresh_token":"r2","expires_in":100})");
  ASSERT_TRUE(apply_tokens(s, *kept, 1000));
  EXPECT_EQ(s.access_token, "a2");
  EXPECT_EQ(s.refresh_token, "r2");
  EXPECT_EQ(s.expires_at, 1100u);
  EXPECT_EQ(s.granted_scopes, std::vector<std::string>{"old"});

  auto widened = read_tokens(R"({"access_token":"a3","refresh_token":"r3","expires_in":1,"scope":" x\t y\u3000z "})");
  ASSERT_TRUE(apply_tokens(s, *widened, 1000));
  EXPECT_EQ(s.granted_scopes, (std::vector<std::string>{"x", "y", "z"}));

  auto endless = read_tokens(R"({"access_token":"a4","refresh_token":"r4","expires_in":18446744073709551615})");
  ASSERT_TRUE(endless);
  EXPECT_FALSE(apply_tokens(s, *endless, 1000)) << "an expiry beyond 64 bits is refused, not wrapped";
  EXPECT_EQ(s.access_token, "a3");
}

TEST(Identity, IsHandedOutAsSubAndEmail) {
  EXPECT_EQ(to_json(Identity{"o", std::nullopt}), json::Json({{"sub", "o"}, {"email", nullptr}}));
  EXPECT_EQ(to_json(Identity{"o", "e"}), json::Json({{"sub", "o"}, {"email", "e"}}));
}

}  // namespace
}  // namespace ostrel::ostrel_account
