#include <gtest/gtest.h>

#include "desktop/account/grant_sessions.h"
#include "desktop/account/tests/service_fixture.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {
namespace {

using testing::Service;
using testing::ServiceApp;

std::expected<WriteReply, std::string> write(ServiceApp& s, const std::string& path, const std::string& owner = "owner-1") {
  return s.t.run(write_api(s.t.app, owner, path, json::Json{{"items", json::Json::array()}}));
}

TEST(WriteTransport, RefusesUnlistedPathsBeforeAnythingElse) {
  ServiceApp s;
  for (const char* path : {"desktop/contacts", "desktop/interactions/", "desktop/person-photo"}) {
    EXPECT_EQ(write(s, path).error(), "Unknown Ostrel write") << path;
  }
  EXPECT_EQ(s.t.run(avatar_write_api(s.t.app, "owner-1", "desktop/interactions", {})).error(), "Unknown Ostrel write");
  EXPECT_TRUE(s.service.requests().empty());
}

TEST(WriteTransport, NeedsTheSignedInOwnersUsableGrant) {
  {
    ServiceApp s;
    EXPECT_EQ(write(s, "desktop/interactions").error(), "Ostrel account changed");
  }
  {
    ServiceApp s;
    s.sign_in("owner-1");
    EXPECT_EQ(write(s, "desktop/interactions").error(), "INTERACTION_GRANT_REQUIRED");
    EXPECT_EQ(write(s, "desktop/interactions", "owner-2").error(), "Ostrel account changed");
  }
  {
    ServiceApp s;
    s.sign_in("owner-1");
    s.grant("ostrel-interactions", "owner-1", {"context.write"}, now(), s.service.issuer() + "/api/mcp");
    EXPECT_EQ(write(s, "desktop/interactions").error(), "INTERACTION_GRANT_REQUIRED");
    EXPECT_TRUE(s.service.requests().empty()) << "a grant for another resource is not renewed";
  }
  {
    ServiceApp s;
    s.sign_in("owner-1");
    s.grant("ostrel-avatars", "owner-1", {"avatars.read"});
    EXPECT_EQ(s.t.run(avatar_write_api(s.t.app, "owner-1", "desktop/source-avatars", {})).error(),
              "AVATARS_GRANT_REQUIRED");
  }
}

TEST(WriteTransport, AnsweredFailuresAreRepliesWithTheirDetails) {
  struct Case {
    const char* name;
    Service::Response response;
    std::uint16_t status;
    std::optional<std::uint64_t> retry_after;
    std::optional<std::string> code;
    bool contact_not_found;
  };
  const Case cases[] = {
      {"accepted", Service::json(200, {{"code", "stored"}}), 200, std::nullopt, "stored", false},
      {"service failure", Service::json(500, {}), 500, std::nullopt, std::nullopt, false},
      {"busy", {429, R"({"code":"rate_limited"})", {{"Retry-After", "120"}}, {}}, 429, 120, "rate_limited", false},
      {"contact gone", Service::json(404, {{"error", "Contact not found."}}), 404, std::nullopt, std::nullopt, true},
      {"contact gone but 410", Service::json(410, {{"error", "Contact not found."}}), 410, std::nullopt, std::nullopt,
       false},
      {"long 404", Service::json(404, {{"error", "Contact not found."}, {"pad", std::string(1100, 'x')}}), 404,
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ServiceApp s;
    s.sign_in("owner-1");
    s.grant("ostrel-interactions", "owner-1", {"context.write"});
    s.service.answer("POST", "/api/v1/desktop/pending-replies", c.response);
    auto reply = write(s, "desktop/pending-replies");
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->retry_after, c.retry_after) << c.name;
    EXPECT_EQ(reply->code, c.code) << c.name;
    EXPECT_EQ(reply->contact_not_found, c.contact_not_found) << c.name;
    EXPECT_FALSE(reply->body) << c.name;
    auto sent = s.service.requests_to("POST", "/api/v1/desktop/pending-replies");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer grant-access");
    EXPECT_EQ(sent[0].body, R"({"items":[]})");
  }
}

TEST(WriteTransport, AvatarWritesReturnABoundedBody) {
  for (std::size_t pad : {100u, 300'000u}) {
    ServiceApp s;
    s.sign_in("owner-1");
    s.grant("ostrel-avatars", "owner-1", {"avatars.write"});
    s.service.answer("POST", "/api/v1/desktop/person-photo", Service::json(200, {{"url", std::string(pad, 'u')}}));
    auto reply = s.t.run(avatar_write_api(s.t.app, "owner-1", "desktop/person-photo", {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body.has_value(), pad < 1000) << pad;
  }
}

TEST(GrantSession, RenewsAnExpiringGrantOrReportsWhyNot) {
  struct Case {
    const char* name;
    Service::Response response;
    std::string error;  // empty: written
  };
  const Case cases[] = {
      {"renewed", Service::tokens("grant-access-2", "grant-refresh-2", 600, "openid context.write"), ""},
      {"service down", Service::json(503, {}), "Ostrel is temporarily unavailable"},
      {"refused", Service::json(401, {}), "INTERACTION_GRANT_REQUIRED"},
      {"bad request", Service::json(400, {}), "INTERACTION_GRANT_REQUIRED"},
      {"unreadable", Service::json(200, {{"access_token", "x"}}), "Invalid permission response"},
      {"renewed without the scope", Service::tokens("a", "r", 600, "openid"), "INTERACTION_GRANT_REQUIRED"},
  };
  for (const auto& c : cases) {
    ServiceApp s;
    s.sign_in("owner-1");
    s.grant("ostrel-interactions", "owner-1", {"context.write"}, now() + 60);
    s.service.answer("POST", "/api/oauth/token", c.response);
    s.service.answer("POST", "/api/v1/desktop/interactions", Service::json(200, {}));
    auto reply = write(s, "desktop/interactions");
    EXPECT_EQ(reply ? std::string() : reply.error(), c.error) << c.name;
    auto renewal = s.service.requests_to("POST", "/api/oauth/token");
    ASSERT_EQ(renewal.size(), 1u) << c.name;
    EXPECT_EQ(renewal[0].form()["resource"], s.api);
    EXPECT_EQ(renewal[0].form()["refresh_token"], "grant-refresh");
    if (c.error.empty()) {
      EXPECT_EQ(s.slot("ostrel-interactions")->access_token, "grant-access-2") << c.name;
      EXPECT_EQ(s.service.requests_to("POST", "/api/v1/desktop/interactions")[0].header("authorization"),
                "Bearer grant-access-2");
    }
  }
}

TEST(MessageTransport, ChecksItsCallAndItsGrant) {
  ServiceApp s;
  std::string key(64, 'a');
  EXPECT_EQ(s.t.run(message_api(s.t.app, "owner-1", message_call::Consent{std::string(63, 'a'), "imessage"})).error(),
            "Unknown Ostrel write");
  EXPECT_EQ(s.t.run(message_api(s.t.app, "owner-1", message_call::Consent{std::string(64, 'A'), "imessage"})).error(),
            "Unknown Ostrel write");
  EXPECT_EQ(s.t.run(message_api(s.t.app, "owner-1", message_call::DeleteSource{"signal"})).error(),
            "Unknown Ostrel write");
  EXPECT_EQ(s.t.run(message_api(s.t.app, "owner-1", message_call::Status{})).error(), "Ostrel account changed");
  s.sign_in("owner-1");
  EXPECT_EQ(s.t.run(message_api(s.t.app, "owner-1", message_call::Status{})).error(), "MESSAGES_GRANT_REQUIRED");
  s.grant("ostrel-messages", "owner-1", {"messages.read"});
  EXPECT_EQ(s.t.run(message_api(s.t.app, "owner-1", message_call::Status{})).error(), "MESSAGES_GRANT_REQUIRED");
  EXPECT_TRUE(s.service.requests().empty());
}

TEST(MessageTransport, SendsEachCallAsItsRequest) {
  ServiceApp s;
  s.sign_in("owner-1");
  s.grant("ostrel-messages", "owner-1", {"messages.write"});
  std::string key(64, 'b');
  s.service.answer("POST", "/api/v1/desktop/messages/consent", Service::json(200, {{"ok", true}}));
  s.service.answer("DELETE", "/api/v1/desktop/messages", Service::json(404, {{"code", "not_found"}}));
  s.service.answer("GET", "/api/v1/desktop/messages/status",
                   Service::json(200, {{"pad", std::string(2'100'000, 'p')}, {"code", "big"}}));

  auto consent = s.t.run(message_api(s.t.app, "owner-1", message_call::Consent{key, "whatsapp"}));
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->body, json::Json({{"ok", true}}));
  auto sent = s.service.requests_to("POST", "/api/v1/desktop/messages/consent");
  EXPECT_EQ(*json::parse_strict(sent[0].body), json::Json({{"source", "whatsapp"}, {"action", "enable"}, {"accountKey", key}}));
  EXPECT_EQ(sent[0].header("authorization"), "Bearer grant-access");

  auto removed = s.t.run(message_api(s.t.app, "owner-1", message_call::DeleteSource{"telegram"}));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 404);
  EXPECT_EQ(removed->code, "not_found");
  EXPECT_FALSE(removed->body);
  EXPECT_EQ(s.service.requests_to("DELETE", "/api/v1/desktop/messages")[0].query, "source=telegram");

  auto status = s.t.run(message_api(s.t.app, "owner-1", message_call::Status{}));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_FALSE(status->code) << "a body over 2 MiB is not parsed";
  EXPECT_FALSE(status->body);
}

TEST(MessageTransport, RenewsItsGrantItself) {
  struct Case {
    Service::Response response;
    std::string error;
  };
  const Case cases[] = {
      {Service::tokens("m-access-2", "m-refresh-2", 600), ""},
      {Service::json(502, {}), "Ostrel is temporarily unavailable"},
      {Service::json(400, {}), "MESSAGES_GRANT_REQUIRED"},
      {Service::json(200, {}), "Invalid permission response"},
  };
  for (const auto& c : cases) {
    ServiceApp s;
    s.sign_in("owner-1");
    s.grant("ostrel-messages", "owner-1", {"messages.write"}, now() + 10);
    s.service.answer("POST", "/api/oauth/token", c.response);
    s.service.answer("GET", "/api/v1/desktop/messages/status", Service::json(200, {}));
    auto reply = s.t.run(message_api(s.t.app, "owner-1", message_call::Status{}));
    EXPECT_EQ(reply ? std::string() : reply.error(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(s.slot("ostrel-messages")->access_token, "m-access-2");
    }
  }
}

TEST(SyncTransport, ReadsAndWritesTheOwnersDocument) {
  ServiceApp s;
  s.sign_in("owner-1", {"openid"});
  auto none = s.t.run(desktop_sync(s.t.app, "owner-1", "desktop/chat-preferences", "chat preferences", std::nullopt));
  EXPECT_EQ(none.value(), std::nullopt);
  EXPECT_TRUE(s.service.requests().empty()) << "without desktop.session nothing is sent";

  struct Case {
    Service::Response response;
    std::string outcome;  // "none", "body" or the error text
  };
  const Case cases[] = {
      {Service::json(200, {{"owner", "owner-1"}, {"mode", "plan"}}), "body"},
      {Service::json(200, {{"owner", "owner-2"}}), "Ostrel account changed"},
      {Service::json(200, {{"mode", "plan"}}), "Ostrel account changed"},
      {{200, "nope", {}, {}}, "Invalid chat preferences response"},
      {Service::json(404, {}), "none"},
      {Service::json(503, {}), "none"},
      {Service::json(500, {}), "Ostrel could not sync chat preferences (HTTP 500)"},
  };
  for (const auto& c : cases) {
    ServiceApp t;
    t.sign_in("owner-1");
    t.service.answer("PUT", "/api/v1/desktop/chat-preferences", c.response);
    auto got = t.t.run(desktop_sync(t.t.app, "owner-1", "desktop/chat-preferences", "chat preferences",
                                    json::Json{{"mode", "plan"}}));
    std::string outcome = !got ? got.error() : (*got ? "body" : "none");
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(t.service.requests_to("PUT", "/api/v1/desktop/chat-preferences")[0].body, R"({"mode":"plan"})");
  }
}

TEST(ClearPermission, RemovesOnlyTheOwnersGrantAndRevokesItsTokens) {
  {
    ServiceApp s;
    EXPECT_EQ(s.t.run(clear_permission(s.t.app, "owner-1", "Mail")).error(), "Unknown Ostrel permission");
    EXPECT_TRUE(s.t.run(clear_permission(s.t.app, "owner-1", "mail")));
    s.grant("ostrel-mail", "owner-2", {"mail.read"});
    EXPECT_TRUE(s.t.run(clear_permission(s.t.app, "owner-1", "mail")));
    EXPECT_TRUE(s.slot("ostrel-mail"));
    EXPECT_TRUE(s.service.requests().empty());
  }
  ServiceApp s;
  s.grant("ostrel-social", "owner-1", {"social.mirror.write"});
  s.service.answer("POST", "/api/oauth/revoke", Service::json(500, {}));
  EXPECT_TRUE(s.t.run(clear_permission(s.t.app, "owner-1", "social")));
  EXPECT_FALSE(s.slot("ostrel-social"));
  auto revoked = s.service.requests_to("POST", "/api/oauth/revoke");
  ASSERT_EQ(revoked.size(), 2u);
  EXPECT_EQ(revoked[0].body, "token=grant-refresh&client_id=ostrel_client_test");
  EXPECT_EQ(revoked[1].body, "token=grant-access&client_id=ostrel_client_test");
}

TEST(RevokeWebSession, TrueOnlyWhenTheServiceConfirms) {
  ServiceApp s;
  s.service.answer("DELETE", "/api/v1/desktop/session", {204, "", {}, {}});
  EXPECT_TRUE(s.t.run(revoke_web_session(s.t.app, "logout-1")));
  EXPECT_EQ(s.service.requests_to("DELETE", "/api/v1/desktop/session")[0].header("authorization"), "Bearer logout-1");
  s.service.answer("DELETE", "/api/v1/desktop/session", Service::json(401, {}));
  EXPECT_FALSE(s.t.run(revoke_web_session(s.t.app, "logout-1")));
  testing::AccountApp closed("http://127.0.0.1:1");
  EXPECT_FALSE(closed.run(revoke_web_session(closed.app, "logout-1")));
}

}  // namespace
}  // namespace ostrel::ostrel_account
