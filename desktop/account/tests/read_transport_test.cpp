#include <gtest/gtest.h>

#include "desktop/account/tests/service_fixture.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {
namespace {

using testing::Service;
using testing::ServiceApp;

std::string read_error(ServiceApp& s, ReadRequest r) {
  auto got = s.t.run(read_api(s.t.app, std::move(r)));
  return got ? std::string() : got.error();
}

TEST(ReadTransport, OnlyListedPathsAreRead) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"context", true},
      {"integrations", true},
      {"desktop/events", true},
      {"desktop/profile", true},
      {"desktop/contacts", true},
      {"social/mirror/status", true},
      {"desktop/contacts/0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d", true},
      {"desktop/contacts/0B3C1F0E8A4D4C529E7E2F1D3A4B5C6D", true},
      {"desktop/contacts/{0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d}", true},
      {"desktop/contacts/urn:uuid:0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d", true},
      {"desktop/contacts/not-a-uuid", false},
      {"desktop/contacts/", false},
      {"Context", false},
      {"desktop/profile/", false},
      {"../admin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_path(c.path), c.allowed) << c.path;

  ServiceApp s;
  s.sign_in("owner-1");
  EXPECT_EQ(read_error(s, {"desktop/contacts/x"}), "Unknown Ostrel read");
  EXPECT_TRUE(s.service.requests().empty());
}

TEST(ReadTransport, QueryParametersFollowThePathAndTheirOrder) {
  const std::string base = "https://s.test/api/v1";
  struct Case {
    ReadRequest request;
    std::string url;
  };
  const Case cases[] = {
      {{"desktop/events"}, base + "/desktop/events?scope=all"},
      {{"desktop/events", std::nullopt, std::pair<std::string, std::string>{"2024-01-01", "2024-01-31"}},
       base + "/desktop/events?from=2024-01-01&to=2024-01-31"},
      {{"context"}, base + "/context?display=avatars"},
      {{"context", std::string("people,places")}, base + "/context?sections=people%2Cplaces"},
      {{"desktop/events", std::nullopt, std::pair<std::string, std::string>{"a", "b"}, ReadPage{"c 1", "t"}},
       base + "/desktop/events?from=a&to=b&cursor=c+1&as_of=t"},
      {{"integrations", std::nullopt, std::nullopt, ReadPage{std::nullopt, "t"}}, base + "/integrations?as_of=t"},
      {{"desktop/profile"}, base + "/desktop/profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_url(base, c.request), c.url);
}

TEST(ReadTransport, ReadsUnderTheSignInAndWrapsTheAnswer) {
  ServiceApp s;
  EXPECT_EQ(read_error(s, {"context"}), "Connect your Ostrel account first");
  s.sign_in("owner-1");
  s.service.answer("GET", "/api/v1/context", Service::json(200, {{"people", json::Json::array()}}));
  auto before = now();
  auto got = s.t.run(read_api(s.t.app, {"context"}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["owner"], "owner-1");
  EXPECT_EQ((*got)["data"], json::Json({{"people", json::Json::array()}}));
  EXPECT_GE((*got)["fetchedAt"].get<std::uint64_t>(), before);
  auto seen = s.service.requests_to("GET", "/api/v1/context");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(seen[0].query, "display=avatars");
}

TEST(ReadTransport, AnswersBecomeTexts) {
  struct Case {
    Service::Response response;
    const char* text;
  };
  const Case cases[] = {
      {Service::json(401, {}), "Ostrel access needs reconnecting (HTTP 401). Your saved data is preserved."},
      {Service::json(403, {}), "Ostrel access needs reconnecting (HTTP 403). Your saved data is preserved."},
      {Service::json(500, {}), "Ostrel is temporarily unavailable"},
      {Service::json(503, {}), "Ostrel is temporarily unavailable"},
      {Service::json(418, {}), "Ostrel read failed (HTTP 418). Your saved data is preserved."},
      {{200, "<html>", {}, {}}, "Invalid life-context response"},
  };
  for (const auto& c : cases) {
    ServiceApp s;
    s.sign_in("owner-1");
    s.service.answer("GET", "/api/v1/integrations", c.response);
    EXPECT_EQ(read_error(s, {"integrations"}), c.text);
  }
  testing::AccountApp closed("http://127.0.0.1:1");
  closed.store("ostrel-user", testing::session_for("owner-1", "http://127.0.0.1:1/api/v1", {}, now() + 3600));
  auto got = closed.run(read_api(closed.app, {"context"}));
  EXPECT_EQ(got.error(), "Could not reach Ostrel. Check your connection and retry.");
}

TEST(ReadTransport, RenewsTheSignInWithinSixtySecondsOfItsExpiry) {
  ServiceApp s;
  s.sign_in("owner-1", {"desktop.session", "old.scope"}, now() + 60);
  s.service.answer("POST", "/api/oauth/token", Service::tokens("access-2", "refresh-2", 3600));
  s.service.answer("GET", "/api/v1/desktop/profile", Service::json(200, {{"name", "Ada"}}));
  ASSERT_EQ(read_error(s, {"desktop/profile"}), "");

  auto renewals = s.service.requests_to("POST", "/api/oauth/token");
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(renewals[0].body, "grant_type=refresh_token&client_id=ostrel_client_test&refresh_token=refresh-1&resource=" +
                                  url_encode(s.api));
  EXPECT_EQ(s.service.requests_to("GET", "/api/v1/desktop/profile")[0].header("authorization"), "Bearer access-2");
  auto saved = s.slot("ostrel-user");
  EXPECT_EQ(saved->access_token, "access-2");
  EXPECT_EQ(saved->refresh_token, "refresh-2");
  EXPECT_EQ(saved->granted_scopes, (std::vector<std::string>{"desktop.session", "old.scope"}));
  EXPECT_GE(saved->expires_at, now() + 3590);

  ServiceApp later;
  later.sign_in("owner-1", {"desktop.session"}, now() + 120);
  later.service.answer("GET", "/api/v1/desktop/profile", Service::json(200, {}));
  ASSERT_EQ(read_error(later, {"desktop/profile"}), "");
  EXPECT_TRUE(later.service.requests_to("POST", "/api/oauth/token").empty());
}

TEST(ReadTransport, AFailedRenewalStopsTheReadAndKeepsTheSession) {
  struct Case {
    Service::Response response;
    const char* text;
  };
  const Case cases[] = {
      {Service::json(400, {{"error", "invalid_grant"}}), "Ostrel sign-in expired. Reconnect your account."},
      {Service::json(500, {}), "Ostrel sign-in expired. Reconnect your account."},
      {Service::json(200, {{"access_token", "a"}, {"expires_in", 60}}), "Invalid refresh response"},
      {Service::json(200, {{"access_token", "a"}, {"refresh_token", "r"}}), "Invalid refresh response"},
  };
  for (const auto& c : cases) {
    ServiceApp s;
    s.sign_in("owner-1", {"desktop.session"}, now());
    s.service.answer("POST", "/api/oauth/token", c.response);
    EXPECT_EQ(read_error(s, {"context"}), c.text);
    EXPECT_EQ(s.slot("ostrel-user")->access_token, "access-1");
    EXPECT_TRUE(s.service.requests_to("GET", "/api/v1/context").empty());
  }
}

TEST(ReadTransport, FailuresCarryTheKindCallersDecideOn) {
  struct Case {
    const char* name;
    const char* renewal;  // the token answer, when the sign-in is due for renewal
    std::uint16_t status;
    ReadFault fault;
  };
  const Case cases[] = {
      {"server error", nullptr, 503, ReadFault::Unavailable},
      {"refused access", nullptr, 403, ReadFault::Other},
      {"refused renewal", R"({"error":"invalid_grant"})", 200, ReadFault::Other},
  };
  for (const auto& c : cases) {
    ServiceApp s;
    s.sign_in("owner-1", {"desktop.session"}, c.renewal ? now() : now() + 3600);
    if (c.renewal) s.service.answer("POST", "/api/oauth/token", {400, c.renewal, {}, {}});
    s.service.answer("GET", "/api/v1/context", Service::json(c.status, {}));
    auto got = s.t.run(classified_read(s.t.app, {"context"}));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().fault, c.fault) << c.name;
  }
  testing::AccountApp closed("http://127.0.0.1:1");
  closed.store("ostrel-user", testing::session_for("owner-1", "http://127.0.0.1:1/api/v1", {}, now()));
  auto got = closed.run(classified_read(closed.app, {"context"}));
  EXPECT_EQ(got.error(), (ReadFailure{ReadFault::RefreshUnanswered, "Could not refresh Ostrel sign-in"}));
}

TEST(ReadTransport, ASignOutDuringTheReadDropsItsAnswer) {
  ServiceApp s;
  s.sign_in("owner-1");
  auto& generation = s.t.account().generation;
  s.service.on("GET", "/api/v1/context", [&](const Service::Request&) {
    generation.fetch_add(1);
    return Service::json(200, {});
  });
  EXPECT_EQ(read_error(s, {"context"}), "Ostrel account changed");
}

}  // namespace
}  // namespace ostrel::ostrel_account
