// Requests under purpose grants against the fake account service.
#include "desktop/sign_in/grant_request.h"

#include <gtest/gtest.h>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sign_in/tests/sign_in_fixture.h"
#include "desktop/sign_in/tools_grant.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_account;
using namespace ostrel::sign_in_testing;
using namespace std::chrono_literals;
using json::Json;
using Response = ostrel::testing::FakeAccountService::Response;

const Json kToolCall = {{"jsonrpc", "2.0"}, {"id", "op-1"}, {"method", "tools/call"}};

// A JSON answer of the fake service.
struct FakeJson {
  unsigned status;
  Json body;
  operator Response() const { return ostrel::testing::FakeAccountService::json(status, body); }
};

struct GrantApp : SignInApp {
  GrantApp() { tools_provision().last_success.reset(); }

  void signed_in() { ASSERT_TRUE(connect(main_sign_in())); }
  // A grant of the purpose, as a connection would have saved it.
  Session granted(const std::string& slot, const std::string& resource, const std::string& scope,
                  std::uint64_t expires_at, const std::string& sub = kAda) {
    auto [access, refresh] = oauth.issue(oauth.client_ids().at(0), sub, scope, resource);
    Session s = *this->slot(kUserSlot);
    s.access_token = access;
    s.refresh_token = refresh;
    s.expires_at = expires_at;
    s.granted_scopes = scope_words(scope);
    s.resource = resource;
    s.user.sub = sub;
    EXPECT_TRUE(save_slot(app, slot, s));
    return s;
  }
  std::expected<Json, std::string> request(const std::string& purpose, std::optional<Json> body = kToolCall) {
    std::string owner = kAda;
    std::string name = purpose;
    return run(grant_request(app, owner, name, body));
  }
};

TEST(GrantRequest, SendsTheToolCallWithTheGrantsToken) {
  GrantApp t;
  t.signed_in();
  Session goals = t.granted("ostrel-goals", t.tools(), "openid desktop.actions context.read context.write", now() + 3600);
  t.service.answer("POST", "/api/mcp", FakeJson{200, {{"jsonrpc", "2.0"}, {"result", {{"ok", true}}}}});
  auto answer = t.request("goals");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["result"]["ok"], true);
  auto sent = t.service.requests_to("POST", "/api/mcp").at(0);
  EXPECT_EQ(sent.header("authorization"), "Bearer " + goals.access_token);
  EXPECT_EQ(sent.header("mcp-protocol-version"), kMcpProtocolVersion);
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_EQ(Json::parse(sent.body), kToolCall);
}

TEST(GrantRequest, RenewsAGrantAtSixtySecondsBeforeExpiry) {
  struct Case {
    std::uint64_t margin;
    bool renewed;
  };
  for (const Case c : {Case{60, true}, Case{61, false}}) {
    GrantApp t;
    t.signed_in();
    Session before = t.granted("ostrel-archive", t.api(), "openid archive.read", now() + c.margin);
    t.service.answer("GET", "/api/v1/archive", FakeJson{200, {{"collections", Json::array()}}});
    ASSERT_TRUE(t.request("archive", std::nullopt)) << c.margin;
    auto after = *t.slot("ostrel-archive");
    EXPECT_EQ(after.access_token != before.access_token, c.renewed) << c.margin;
    auto sent = t.service.requests_to("GET", "/api/v1/archive").at(0);
    EXPECT_EQ(sent.header("authorization"), "Bearer " + after.access_token);
    EXPECT_TRUE(sent.body.empty());
    if (c.renewed) {
      auto form = t.service.requests_to("POST", "/api/oauth/token").back().form();
      EXPECT_EQ(form["grant_type"], "refresh_token");
      EXPECT_EQ(form["resource"], t.api());
      EXPECT_EQ(after.granted_scopes, before.granted_scopes);
    }
  }
}

TEST(GrantRequest, FailuresBeforeTheRequest) {
  struct Case {
    std::string name;
    std::string purpose;
    std::function<void(GrantApp&)> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"unknown purpose", "Mail", [](GrantApp&) {}, kUnknownPermissionText},
      {"empty slot", "mail", [](GrantApp&) {}, kConnectPermissionFirstText},
      {"another owner's grant", "mail",
       [](GrantApp& t) { t.granted("ostrel-mail", t.tools(), "mail.read", now() + 3600, kBob); },
       kForeignPermissionText},
      {"another resource", "mail",
       [](GrantApp& t) { t.granted("ostrel-mail", t.tools() + "/", "mail.read", now() + 3600); },
       kForeignPermissionText},
      {"refused renewal", "mail",
       [](GrantApp& t) {
         t.granted("ostrel-mail", t.tools(), "mail.read", now());
         t.service.answer("POST", "/api/oauth/token", FakeJson{400, {{"error", "invalid_grant"}}});
       },
       kPermissionExpiredText},
      {"social request the mirror does not know", "social",
       [](GrantApp& t) { t.granted("ostrel-social", t.api(), "social.mirror.write", now() + 3600); },
       "Unknown Stories sync request"},
  };
  for (const auto& c : cases) {
    GrantApp t;
    t.signed_in();
    c.arrange(t);
    EXPECT_EQ(error_of(t.request(c.purpose)), c.text) << c.name;
  }
  GrantApp t;
  t.signed_in();
  t.granted("ostrel-mail", t.tools(), "mail.read", now() + 3600);
  EXPECT_EQ(error_of(t.request("mail", std::nullopt)), kMissingRequestText);
  EXPECT_TRUE(t.service.requests_to("POST", "/api/mcp").empty());
}

TEST(GrantRequest, AnswersAreCappedAtTheTransferLimit) {
  for (std::size_t size : {kGrantAnswerLimit, kGrantAnswerLimit + 1}) {
    GrantApp t;
    t.signed_in();
    t.granted("ostrel-mail", t.tools(), "mail.read", now() + 3600);
    std::string body = "\"" + std::string(size - 2, 'x') + "\"";
    t.service.answer("POST", "/api/mcp", Response{200, body, {}, {}});
    auto answer = t.request("mail");
    if (size == kGrantAnswerLimit) {
      EXPECT_TRUE(answer) << error_of(answer);
    } else {
      EXPECT_EQ(error_of(answer), kResponseTooLargeText);
    }
  }
}

TEST(GrantRequest, ServiceRefusalsBecomeTheirReasons) {
  GrantApp t;
  t.signed_in();
  t.granted("ostrel-mail", t.tools(), "mail.read", now() + 3600);
  t.service.answer("POST", "/api/mcp", Response{500, "not json", {}, {}});
  EXPECT_EQ(error_of(t.request("mail")),
            "Ostrel returned HTTP 500. The service could not complete the request. Preserve the saved request before "
            "retrying.");
  t.service.answer("POST", "/api/mcp", Response{200, "not json", {}, {}});
  EXPECT_EQ(error_of(t.request("mail")), kInvalidOstrelResponseText);
}

TEST(GrantRequest, ASignOutWhileTheAnswerArrivesDiscardsIt) {
  GrantApp t;
  t.signed_in();
  t.granted("ostrel-mail", t.tools(), "mail.read", now() + 3600);
  Response slow = FakeJson{200, {{"result", 1}}};
  slow.delay = 300ms;
  t.service.answer("POST", "/api/mcp", slow);
  std::string owner = kAda, purpose = "mail";
  std::optional<Json> body = kToolCall;
  auto running = t.start(grant_request(t.app, owner, purpose, body));
  ASSERT_TRUE(t.wait_for_request("POST", "/api/mcp"));
  t.account().generation.fetch_add(1);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(error_of(running.get()), kAccountChangedText);
}

TEST(GrantRequest, AToolsGrantThatCanBeRepairedIsProvisionedAndTriedOnceMore) {
  GrantApp t;
  t.signed_in();
  const Json invalid_token = {{"error", {{"data", {{"code", "invalid_token"}}}}}};
  int calls = 0;
  t.service.on("POST", "/api/mcp", [&](const auto& r) {
    ++calls;
    auto token = t.oauth.token(r.header("authorization").substr(7));
    return token && token->client_id != t.slot(kUserSlot)->client_id ? FakeJson{200, {{"result", "done"}}}
                                                                      : FakeJson{401, invalid_token};
  });
  // An empty tools slot: the first attempt fails, provisioning repairs it.
  auto answer = t.request("tools");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["result"], "done");
  EXPECT_EQ(calls, 1);  // the first attempt never reached the endpoint
  EXPECT_TRUE(t.slot("ostrel-tools"));

  // When the service offers no tools grant, the first failure is the answer.
  GrantApp u;
  u.signed_in();
  u.oauth.set_tools_grant_status(404);
  EXPECT_EQ(error_of(u.request("tools")), kConnectPermissionFirstText);

  // A failure that a new grant cannot repair is answered at once.
  GrantApp v;
  v.signed_in();
  v.granted("ostrel-tools", v.tools(), kToolsScope, now() + 3600);
  v.service.answer("POST", "/api/mcp", Response{200, "not json", {}, {}});
  EXPECT_EQ(error_of(v.request("tools")), kInvalidOstrelResponseText);
  EXPECT_TRUE(v.service.requests_to("POST", "/api/v1/desktop/tools-grant").empty());
}

}  // namespace
