// The rules of the shared account screen that need no child: page
// addresses, the rectangle inside `main`, which addresses load inside the
// child or go to the system, the session callback and the logout token
// read back from the child's cookies.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "desktop/shell/account_web_view.h"
#include "desktop/shell/shared_web_reports.h"
#include "desktop/shell/shared_web_scripts.h"
#include "desktop/shell/tests/shared_web_fixture.h"

namespace ostrel::shared_web {
namespace {

using testing::auth_for;
using testing::auth_value;
using json::Json;

constexpr char kOrigin[] = "https://ostrel.app";
constexpr char kHost[] = "ostrel.app";

TEST(SharedWebPages, AreTheWebAppsOwnSixPages) {
  struct Case {
    const char* page;
    const char* result;
  };
  const Case cases[] = {
      {"today", "https://ostrel.app/home"},     {"inbox", "https://ostrel.app/inbox"},
      {"contacts", "https://ostrel.app/contacts"}, {"calendar", "https://ostrel.app/calendar"},
      {"timeline", "https://ostrel.app/timeline"}, {"integrations", "https://ostrel.app/integrations"},
      {"settings", "Unknown shared Ostrel screen"}, {"Today", "Unknown shared Ostrel screen"},
      {"", "Unknown shared Ostrel screen"},
  };
  for (const auto& c : cases) {
    auto got = page_url(kOrigin, c.page);
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.page;
  }
  EXPECT_EQ(page_url("not an origin", "today").error(), "Invalid Ostrel screen");
}

TEST(SharedWebBounds, StayInsideTheMainWindow) {
  struct Case {
    const char* name;
    app::LogicalRect bounds;
    std::optional<app::LogicalRect> result;  // none: refused
  };
  // 2400 x 1600 pixels at scale 2: 1200 x 800 points.
  const app::WindowMetrics window{2400, 1600, 2};
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"inside", {200, 40, 900, 700}, app::LogicalRect{200, 40, 900, 700}},
      {"past the right and bottom edges", {1000, 700, 500, 300}, app::LogicalRect{1000, 700, 200, 100}},
      {"at the origin, one point", {0, 0, 1, 1}, app::LogicalRect{0, 0, 1, 1}},
      {"x at the window width", {1200, 0, 10, 10}, std::nullopt},
      {"y at the window height", {0, 800, 10, 10}, std::nullopt},
      {"width below one point", {0, 0, 0.5, 10}, std::nullopt},
      {"height below one point", {0, 0, 10, 0}, std::nullopt},
      {"negative y", {0, -1, 10, 10}, std::nullopt},
      {"negative x", {-0.5, 0, 10, 10}, std::nullopt},
      {"infinite width", {0, 0, inf, 10}, std::nullopt},
      {"not a number", {std::nan(""), 0, 10, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = validate_bounds(c.bounds, window);
    if (c.result) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.result) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), "SHARED_WEB_BOUNDS_CHANGED") << c.name;
    }
  }
  EXPECT_FALSE(validate_bounds({0, 0, 10, 10}, {2400, 1600, 0}));  // a window without a scale
}

TEST(SharedWebNavigation, InsideTheChildOnlyTheWebAppAndItsSignInProviders) {
  struct Case {
    const char* url;
    bool internal;
    bool external;
  };
  const Case cases[] = {
      {"https://ostrel.app/inbox?x=1#y", true, true},
      {"https://ostrel.app:443/home", true, true},
      {"https://appleid.apple.com/auth/authorize", true, true},
      {"https://accounts.google.com/o/oauth2", true, true},
      {"https://auth.ostrel.app/callback", true, true},
      {"https://ostrel.app:8443/home", false, true},
      {"http://ostrel.app/home", false, true},
      {"https://user:pw@ostrel.app/home", false, false},
      {"https://evil.ostrel.app.example/home", false, true},
      {"https://example.com/page", false, true},
      {"mailto:ada@example.com", false, true},
      {"tel:+441234567", false, true},
      {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://example.com/x", false, false},
      {"ostrel://open?url=x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal_navigation(c.url, kHost), c.internal) << c.url;
    EXPECT_EQ(external_navigation(c.url), c.external) << c.url;
  }
}

TEST(SharedWebNavigation, APlainHttpWebAppIsInsideOnlyOnThisComputerAndAtItsOwnOrigin) {
  struct Case {
    const char* origin;
    const char* url;
    bool inside;
  };
  const Case cases[] = {
      {"http://localhost:41000", "http://localhost:41000/home", true},
      {"http://localhost:41000", "http://localhost:41000/inbox?x=1", true},
      {"http://localhost:41000", "http://localhost:41001/home", false},
      {"http://localhost:41000", "https://localhost:41000/home", false},
      {"http://localhost:41000", "http://user:pw@localhost:41000/home", false},
      {"http://localhost:41000", "http://localhost.example:41000/home", false},
      {"http://ostrel.example:41000", "http://ostrel.example:41000/home", false},
      {"https://ostrel.app", "https://ostrel.app/home", false},  // the https rule decides there
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_web_app_page(c.url, c.origin), c.inside) << c.origin << " " << c.url;
}

TEST(SharedWebSession, AReportIsOneOfThreeKindsWithItsNonceAndOneOfFourStatuses) {
  using Kind = PageReport::Kind;
  const std::string nonce = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string message;
    std::optional<Kind> kind;  // none: no report
    std::string status;
  };
  const Case cases[] = {
      {R"({"kind":"document-ready"})", Kind::DocumentReady, ""},
      {R"({"kind":"painted","nonce":")" + nonce + R"("})", Kind::Painted, ""},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":"ready"})", Kind::Session, "ready"},
      {R"({"status":"sign-in","kind":"session","nonce":")" + nonce + R"("})", Kind::Session, "sign-in"},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":"mismatch"})", Kind::Session, "mismatch"},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":"error"})", Kind::Session, "error"},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":"Ready"})", std::nullopt, ""},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":""})", std::nullopt, ""},
      {R"({"kind":"session","nonce":")" + nonce + R"("})", std::nullopt, ""},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":"ready","x":1})", std::nullopt, ""},
      {R"({"kind":"session","nonce":"","status":"ready"})", std::nullopt, ""},
      {R"({"kind":"session","nonce":1,"status":"ready"})", std::nullopt, ""},
      {R"({"kind":"painted"})", std::nullopt, ""},
      {R"({"kind":"painted","nonce":")" + nonce + R"(","status":"ready"})", std::nullopt, ""},
      {R"({"kind":"document-ready","nonce":")" + nonce + R"("})", std::nullopt, ""},
      {R"({"kind":"navigate"})", std::nullopt, ""},
      {R"(["document-ready"])", std::nullopt, ""},
      {R"("document-ready")", std::nullopt, ""},
      {"{", std::nullopt, ""},
      {"", std::nullopt, ""},
      {R"({"kind":"session","nonce":")" + nonce + R"(","status":"ready"} x)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = read_report(c.message);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.message;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.message;
    EXPECT_EQ(got->nonce, got->kind == Kind::DocumentReady ? "" : nonce) << c.message;
    EXPECT_EQ(got->status, c.status) << c.message;
  }
  // A message longer than a report can be is not read.
  std::string padded = R"({"kind":"document-ready"})";
  padded.insert(1, std::string(kMaxReportBytes, ' '));
  EXPECT_FALSE(read_report(padded));
}

TEST(SharedWebSession, TheLogoutTokenIsReadBackFromTheOwnersAuthCookies) {
  const std::string whole = auth_for("ada", "renewed-token");
  auto reversed = [](std::vector<app::BrowserCookie> c) {
    std::reverse(c.begin(), c.end());
    return c;
  };
  // The largest value that fits in 64 KiB and the smallest that does not.
  auto padded = [](bool fits) {
    for (std::size_t pad = 49'000;; ++pad) {
      std::string v = auth_value(Json{{"access_token", "t"}, {"pad", std::string(pad, 'p')}, {"user", Json{{"id", "ada"}}}});
      std::string next = auth_value(Json{{"access_token", "t"}, {"pad", std::string(pad + 1, 'p')}, {"user", Json{{"id", "ada"}}}});
      if (v.size() <= 65'536 && next.size() > 65'536) return fits ? v : next;
    }
  };
  auto split = [&](std::vector<std::string> names) {
    std::vector<app::BrowserCookie> out;
    std::size_t part = (whole.size() + names.size() - 1) / names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      out.push_back({names[i], whole.substr(std::min(whole.size(), i * part), part), "ostrel.app"});
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<app::BrowserCookie> cookies;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"unsplit", {{"ostrel-auth", whole, "ostrel.app"}}, "renewed-token"},
      {"split 0 and 1", split({"ostrel-auth.0", "ostrel-auth.1"}), "renewed-token"},
      {"split 0, 1 and 2", split({"ostrel-auth.0", "ostrel-auth.1", "ostrel-auth.2"}), "renewed-token"},
      {"split out of order", reversed(split({"ostrel-auth.0", "ostrel-auth.1"})), "renewed-token"},
      {"plus sign before an index", split({"ostrel-auth.0", "ostrel-auth.+1"}), "renewed-token"},
      {"split 0 and 2", split({"ostrel-auth.0", "ostrel-auth.2"}), std::nullopt},
      {"split 1 and 2", split({"ostrel-auth.1", "ostrel-auth.2"}), std::nullopt},
      {"index given twice", split({"ostrel-auth.0", "ostrel-auth.0"}), std::nullopt},
      {"another owner", {{"ostrel-auth", auth_for("bob", "t"), "ostrel.app"}}, std::nullopt},
      {"unsplit decides even when malformed",
       [&] {
         auto c = split({"ostrel-auth.0", "ostrel-auth.1"});
         c.push_back({"ostrel-auth", "base64-!!", "ostrel.app"});
         return c;
       }(),
       std::nullopt},
      {"with padding", {{"ostrel-auth", auth_value(Json{{"access_token", "t"}, {"user", Json{{"id", "ada"}}}}) + "=",
                         "ostrel.app"}}, std::nullopt},
      {"without the prefix", {{"ostrel-auth", whole.substr(7), "ostrel.app"}}, std::nullopt},
      {"empty access token", {{"ostrel-auth", auth_for("ada", ""), "ostrel.app"}}, std::nullopt},
      {"longest access token", {{"ostrel-auth", auth_for("ada", std::string(16'383, 't')), "ostrel.app"}},
       std::string(16'383, 't')},
      {"access token too long", {{"ostrel-auth", auth_for("ada", std::string(16'384, 't')), "ostrel.app"}},
       std::nullopt},
      {"value of 64 KiB", {{"ostrel-auth", padded(true), "ostrel.app"}}, "t"},
      {"value above 64 KiB", {{"ostrel-auth", padded(false), "ostrel.app"}}, std::nullopt},
      {"no auth cookies", {{"other", "x", "ostrel.app"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(current_logout_token(c.cookies, "ada"), c.token) << c.name;
}

TEST(SharedWebScripts, EmbedEveryValueAsAJsonLiteral) {
  std::string probe = session_probe(kOrigin, "own\"er</script>", "n'once");
  EXPECT_NE(probe.find(R"("own\"er</script>")"), std::string::npos);
  EXPECT_NE(probe.find(R"("n'once")"), std::string::npos);
  EXPECT_NE(probe.find(R"("https://ostrel.app")"), std::string::npos);
  for (const std::string& script : {presentation_script(kOrigin), session_splash_script(kOrigin),
                                    document_ready_script(kOrigin)}) {
    EXPECT_NE(script.find(R"(window.location.origin !== origin)"), std::string::npos);
    EXPECT_NE(script.find(R"("https://ostrel.app")"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrel::shared_web
