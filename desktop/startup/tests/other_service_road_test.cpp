// A saved sign-in goes only to the account service that issued it. Two
// stand-in services, each refusing a token it did not issue as the real one
// does, and each keeping every request it received: the harness talks to
// one while its keyring holds an expired sign-in (and an interactions grant)
// issued by the other. The reads, the settings documents, the inbox, the
// timeline and an overnight run, called as the interface calls them, send
// neither the bearer token nor the refresh token anywhere, and ask the
// owner to sign in again; the sign-out revokes them at the service that
// issued them; the same sign-in with its own service is used.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/account/transports.h"
#include "testing/fake_account_service.h"
#include "testing/harness_lines.h"
#include "testing/temp_folder.h"

namespace ostrel::startup {
namespace {

using json::Json;
using ostrel::testing::FakeAccountService;
using ostrel::testing::HarnessLines;
using ostrel::testing::TempFolder;

constexpr char kOwner[] = "owner-1";
constexpr char kAccess[] = "issuer-access-token";
constexpr char kRefresh[] = "issuer-refresh-token";
constexpr char kGrant[] = "issuer-grant-token";

// A service that knows only the tokens it issued: any other bearer is
// answered 401, and so is a refresh token it did not issue.
void refuse_strangers(FakeAccountService& service, const std::string& issued_access, const std::string& issued_refresh) {
  service.otherwise([issued_access](const FakeAccountService::Request& r) {
    if (r.header("authorization") != "Bearer " + issued_access) {
      return FakeAccountService::json(401, {{"error", "invalid_token"}});
    }
    return FakeAccountService::json(404, {{"error", "not_found"}});
  });
  service.on("POST", "/api/oauth/token", [issued_access, issued_refresh](const FakeAccountService::Request& r) {
    if (r.form()["refresh_token"] != issued_refresh) return FakeAccountService::json(400, {{"error", "invalid_grant"}});
    return FakeAccountService::tokens(issued_access, issued_refresh, 3600,
                                      "openid email context.read desktop.session offline_access");
  });
  // RFC 7009: a revocation names the token and its client; any token is
  // answered alike, a request without them is not.
  service.on("POST", "/api/oauth/revoke", [](const FakeAccountService::Request& r) {
    auto form = r.form();
    if (form["token"].empty() || form["client_id"].empty()) return FakeAccountService::json(400, {{"error", "invalid_request"}});
    return FakeAccountService::Response{200, "", {}, {}};
  });
}

Json keyring(const std::string& slot, const ostrel_account::Session& session) {
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", slot},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

Json call(const std::string& command, Json args = Json::object()) { return {{"command", command}, {"args", std::move(args)}}; }

// The sign-in and the interactions grant `issuer` gave, both expired, so
// that each use would first renew them.
std::vector<Json> signed_in_with(const std::string& issuer) {
  const std::string api = issuer + "/api/v1";
  const auto expired = ostrel_account::now() - 60;
  return {
      keyring("ostrel-user",
              ostrel_account::testing::session_for(kOwner, api, {"openid", "email", "context.read", "desktop.session", "offline_access"},
                                                   expired, kAccess, kRefresh)),
      keyring("ostrel-interactions",
              ostrel_account::testing::session_for(kOwner, api, {"context.write"}, expired, kGrant, kRefresh)),
  };
}

// What the interface calls that reaches the service under the sign-in.
std::vector<Json> service_calls() {
  const Json owner = {{"expectedOwner", kOwner}};
  return {call("fetch_ostrel_life_context"),   call("cloud_integrations_status"),
          call("ostrel_inbox_feed", owner),    call("ostrel_timeline", owner),
          call("ostrel_agent_name", owner),    call("ostrel_chat_preferences", owner),
          call("ostrel_ai_usage_sync", owner), call("overnight_run_now", owner),
          call("overnight_status", owner),     call("disconnect_ostrel_account")};
}

// Every token the keyring holds, in any header or body of `requests`.
std::vector<std::string> tokens_seen(const std::vector<FakeAccountService::Request>& requests) {
  std::vector<std::string> seen;
  for (const auto& r : requests) {
    std::string all = r.body + " " + r.query;
    for (const auto& [name, value] : r.headers) all += " " + name + ": " + value;
    for (const char* token : {kAccess, kRefresh, kGrant}) {
      if (all.find(token) != std::string::npos) seen.push_back(r.method + " " + r.path + " carried " + token);
    }
    if (!r.header("authorization").empty()) seen.push_back(r.method + " " + r.path + " had " + r.header("authorization"));
  }
  return seen;
}

TEST(SessionOfAnotherService, NothingOfItIsSentAndTheOwnerIsAskedToSignInAgain) {
  FakeAccountService issuer;
  FakeAccountService other;
  refuse_strangers(issuer, kAccess, kRefresh);
  refuse_strangers(other, "its-own-access", "its-own-refresh");
  TempFolder home{"other-service"};

  HarnessLines h(home, other.issuer(), "");
  std::vector<Json> lines = signed_in_with(issuer.issuer());
  for (auto& line : service_calls()) lines.push_back(std::move(line));
  auto answers = h.send(lines);
  h.finish();
  ASSERT_EQ(answers.size(), lines.size()) << h.stderr_text();

  EXPECT_EQ(tokens_seen(other.requests()), std::vector<std::string>{});
  EXPECT_TRUE(other.requests_to("POST", "/api/oauth/revoke").empty());
  // The reads and documents that need the sign-in say what to do.
  for (std::size_t i = 2; i < 8; ++i) {
    const Json& answer = answers[i];
    ASSERT_TRUE(answer.contains("error")) << lines[i] << " → " << answer;
    EXPECT_EQ(answer["error"], ostrel_account::kOtherServiceText) << lines[i];
  }
  // The overnight run was refused its upload grant as well: nothing went out.
  EXPECT_TRUE(answers[answers.size() - 2].contains("ok")) << answers[answers.size() - 2];
  // Signing out, as the owner is asked to, revokes the tokens at the service
  // that issued them, and only there: its own tokens, refresh token first,
  // each with the client it was issued to. That service confirmed it.
  EXPECT_EQ(answers.back().value("ok", Json()), Json(true)) << answers.back();
  std::vector<std::string> revoked;
  for (const auto& r : issuer.requests()) {
    ASSERT_EQ(r.method + " " + r.path, "POST /api/oauth/revoke");
    EXPECT_TRUE(r.header("authorization").empty());
    auto form = r.form();
    EXPECT_EQ(form["client_id"], "ostrel_client_test");
    revoked.push_back(form["token"]);
  }
  EXPECT_EQ(revoked, (std::vector<std::string>{kRefresh, kAccess, kRefresh, kGrant}));
}

// The same sign-in, with the service that issued it, is renewed and used.
TEST(SessionOfAnotherService, ItsOwnServiceRenewsAndReadsWithIt) {
  FakeAccountService issuer;
  refuse_strangers(issuer, kAccess, kRefresh);
  issuer.answer("GET", "/api/v1/integrations", FakeAccountService::json(200, {{"connections", Json::array()}}));
  TempFolder home{"own-service"};

  HarnessLines h(home, issuer.issuer(), "");
  std::vector<Json> lines = signed_in_with(issuer.issuer());
  lines.push_back(call("cloud_integrations_status"));
  auto answers = h.send(lines);
  h.finish();
  ASSERT_EQ(answers.size(), lines.size()) << h.stderr_text();
  EXPECT_TRUE(answers.back().contains("ok")) << answers.back();
  ASSERT_EQ(issuer.requests_to("POST", "/api/oauth/token").size(), 1u);
  auto reads = issuer.requests_to("GET", "/api/v1/integrations");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].header("authorization"), std::string("Bearer ") + kAccess);
}

}  // namespace
}  // namespace ostrel::startup
