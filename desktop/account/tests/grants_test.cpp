#include "desktop/account/grants.h"

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"

namespace ostrel::ostrel_account {
namespace {

using testing::AccountApp;
using testing::session_for;

TEST(Grants, EachPurposeHasItsSlotResourceAndScope) {
  auto a = service_addresses(std::string("https://id.example"));
  struct Case {
    const char* purpose;
    const char* slot;
    const char* resource;
    const char* scope;
  };
  const Case cases[] = {
      {"qa", "ostrel-qa", "https://id.example/api/mcp/personal",
       "openid email context.read context.write context.delete offline_access"},
      {"mail", "ostrel-mail", "https://id.example/api/mcp", "openid email mail.read offline_access"},
      {"goals", "ostrel-goals", "https://id.example/api/mcp",
       "openid email desktop.actions context.read context.write offline_access"},
      {"tools", "ostrel-tools", "https://id.example/api/mcp", kToolsScope},
      {"social", "ostrel-social", "https://id.example/api/v1", "openid email social.mirror.write offline_access"},
      {"archive", "ostrel-archive", "https://id.example/api/v1", "openid email archive.read offline_access"},
      {"avatars", "ostrel-avatars", "https://id.example/api/v1", "openid email avatars.write offline_access"},
      {"messages", "ostrel-messages", "https://id.example/api/v1", "openid email messages.write offline_access"},
      {"interactions", "ostrel-interactions", "https://id.example/api/v1", "openid email context.write offline_access"},
  };
  for (const auto& c : cases) {
    auto g = grant(a, c.purpose);
    ASSERT_TRUE(g) << c.purpose;
    EXPECT_EQ(g->slot, c.slot);
    EXPECT_EQ(g->resource, c.resource);
    EXPECT_EQ(g->scope, c.scope);
  }
  for (const char* unknown : {"Mail", " mail", "mail ", "user", ""}) {
    EXPECT_EQ(grant(a, unknown).error(), "Unknown Ostrel permission") << unknown;
  }
}

TEST(Grants, GrantedScopeIsCheckedPerSlot) {
  const std::string extra = "The extra permission was not granted. Reconnect and select it in the browser.";
  struct Case {
    const char* slot;
    std::optional<std::string> scope;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"ostrel-user", "openid desktop.session", ""},
      {"ostrel-user", "openid", "Select Sign in to the full Ostrel app in your browser to finish desktop sign-in."},
      {"ostrel-user", std::nullopt, "Select Sign in to the full Ostrel app in your browser to finish desktop sign-in."},
      {"ostrel-mail", std::nullopt, extra},
      {"ostrel-mail", "mail.read", ""},
      {"ostrel-goals", "desktop.actions context.read",
       "Goal tools currently require explicit life-context read and write consent. Reconnect or keep goal tools "
       "disconnected."},
      {"ostrel-goals", "desktop.actions \t context.read\tcontext.write", ""},
      {"ostrel-qa", "context.read context.write",
       "The full Ostrel tool connection needs explicit read, write and reviewed delete permissions. Keep it "
       "disconnected if you do not want this access."},
      {"ostrel-qa", "context.read context.write context.delete", ""},
      {"ostrel-qa", "context.read", extra},
      {"ostrel-tools", "desktop.actions", ""},
      {"ostrel-anything", "desktop.actions", ""},
      {"ostrel-archive", "archive.readonly", extra},
  };
  for (const auto& c : cases) {
    auto checked = granted_scope_check(c.slot, c.scope);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal) << c.slot << " " << c.scope.value_or("(none)");
  }
}

TEST(Grants, ScopeSetTests) {
  std::vector<std::string> tools = {"desktop.actions", "context.calendar.read", "context.calendar.write",
                                    "context.people.read", "context.people.write", "context.moments.write"};
  EXPECT_TRUE(tools_scopes_complete(tools));
  auto with_read = tools;
  with_read.push_back("context.read");
  EXPECT_FALSE(tools_scopes_complete(with_read));
  auto with_delete = tools;
  with_delete.push_back("context.people.delete");
  EXPECT_FALSE(tools_scopes_complete(with_delete));
  auto short_one = tools;
  short_one.pop_back();
  EXPECT_FALSE(tools_scopes_complete(short_one));
  EXPECT_FALSE(tools_scopes_complete({}));

  EXPECT_TRUE(contact_sync_scopes({"desktop.actions", "context.read", "context.people.write"}));
  EXPECT_TRUE(contact_sync_scopes({"desktop.actions", "context.people.read", "context.write"}));
  EXPECT_FALSE(contact_sync_scopes({"context.read", "context.write"}));
  EXPECT_FALSE(contact_sync_scopes({"desktop.actions", "context.read"}));
}

TEST(Grants, ToolsGrantStatusTexts) {
  using enum ToolsGrantFault;
  struct Case {
    std::uint16_t status;
    ToolsGrantFault fault;
    const char* text;
  };
  const Case cases[] = {
      {200, Other, ""},
      {204, Other, ""},
      {401, SignInAgain, "Sign in to Ostrel again to use your calendar and contacts in chat."},
      {403, SignInAgain, "Sign in to Ostrel again to use your calendar and contacts in chat."},
      {404, Unavailable, "TOOLS_GRANT_UNAVAILABLE"},
      {405, Unavailable, "TOOLS_GRANT_UNAVAILABLE"},
      {429, Other, "Ostrel is busy setting up calendar access. Try again in a few minutes."},
      {500, Other, "Ostrel could not set up calendar access right now. Try again shortly."},
      {302, Other, "Ostrel could not set up calendar access right now. Try again shortly."},
  };
  for (const auto& c : cases) {
    auto r = tools_grant_status(c.status);
    EXPECT_EQ(r ? std::string() : r.error().text, c.text) << c.status;
    if (!r) {
      EXPECT_EQ(r.error().fault, c.fault) << c.status;
    }
  }
}

TEST(Grants, GrantFailureTexts) {
  std::string thirteen = "[";
  for (int i = 0; i < 13; ++i) thirteen += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  thirteen += "]";
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"invalid token in the detail", 401, R"({"error":{"data":{"code":"invalid_token"}}})",
       "Ostrel returned HTTP 401. invalid_token: the service rejected this connection's authorization. Reconnect "
       "this Ostrel permission."},
      {"error member as code", 400, R"({"error":"USER_ACTION_REQUIRED"})",
       "Ostrel returned HTTP 400. USER_ACTION_REQUIRED: this operation requires action in Ostrel or is not released "
       "for this connector. Reconnecting is not an established fix."},
      {"only valid scope names listed", 403,
       R"({"error":{"data":{"code":"INSUFFICIENT_SCOPE","missing_scopes":["context.write","bad name",7]}}})",
       "Ostrel returned HTTP 403. INSUFFICIENT_SCOPE: missing context.write. Reauthorize only if you want to grant "
       "this access."},
      {"at most twelve names", 403, R"({"code":"insufficient_scope","missing_scopes":)" + thirteen + "}",
       "Ostrel returned HTTP 403. INSUFFICIENT_SCOPE: missing s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11. "
       "Reauthorize only if you want to grant this access."},
      {"no usable list", 403, R"({"code":"INSUFFICIENT_SCOPE","missing_scopes":"x"})",
       "Ostrel returned HTTP 403. INSUFFICIENT_SCOPE: this grant or connector profile does not permit this "
       "operation. Missing scope was not supplied; reconnecting may not resolve a profile restriction."},
      {"401 without code", 401, "{}",
       "Ostrel returned HTTP 401. Authorization was rejected; reconnect this Ostrel permission."},
      {"403 without code", 403, R"({"code":"other"})",
       "Ostrel returned HTTP 403. Access was denied. The service did not supply a recognized reason; do not assume "
       "missing write scope or recommend reconnecting as a proven fix."},
      {"500 not JSON", 500, "<html>",
       "Ostrel returned HTTP 500. The service could not complete the request. Preserve the saved request before "
       "retrying."},
  };
  for (const auto& c : cases) EXPECT_EQ(grant_failure(c.status, c.body), c.text) << c.name;
}

TEST(Grants, ToolsGrantRenewal) {
  EXPECT_TRUE(tools_grant_renewable(grant_failure(403, R"({"code":"INSUFFICIENT_SCOPE","missing_scopes":["context.people.write"]})")));
  EXPECT_FALSE(tools_grant_renewable(grant_failure(403, R"({"code":"INSUFFICIENT_SCOPE","missing_scopes":["mail.read"]})")));
  EXPECT_FALSE(tools_grant_renewable(
      grant_failure(403, R"({"code":"INSUFFICIENT_SCOPE","missing_scopes":["context.people.write","mail.read"]})")));
  EXPECT_TRUE(tools_grant_renewable(grant_failure(401, R"({"code":"invalid_token"})")));
  EXPECT_TRUE(tools_grant_renewable(grant_failure(401, "{}")));
  EXPECT_TRUE(tools_grant_renewable("Connect this Ostrel permission first"));
  EXPECT_FALSE(tools_grant_renewable("invalid_token"));
  EXPECT_FALSE(tools_grant_renewable(grant_failure(500, "")));
}

TEST(Grants, ReadinessNeedsTheOwnerTheResourceAndTheScopeButNotAFreshToken) {
  AccountApp t("https://id.example");
  const std::string api = "https://id.example/api/v1";
  t.store("ostrel-mail", session_for("owner-1", "https://id.example/api/mcp", {"mail.read"}, 1));
  t.store("ostrel-messages", session_for("owner-1", api, {"messages.write"}, 1));
  t.store("ostrel-avatars", session_for("owner-2", api, {"avatars.write"}, 1));
  t.store("ostrel-interactions", session_for("owner-1", api + "/", {"context.write"}, 1));
  EXPECT_TRUE(mail_grant_ready(t.app, "owner-1").value());
  EXPECT_TRUE(messages_grant_ready(t.app, "owner-1").value());
  EXPECT_FALSE(avatars_grant_ready(t.app, "owner-1").value());
  EXPECT_FALSE(interaction_grant_ready(t.app, "owner-1").value()) << "a trailing slash is another resource";

  AccountApp u("https://id.example");
  u.store("ostrel-mail", session_for("owner-1", api, {"mail.read"}, 1));
  EXPECT_FALSE(mail_grant_ready(u.app, "owner-1").value());
  u.secrets->read_failure = keychain::kInteractionNotAllowed;
  EXPECT_EQ(messages_grant_ready(u.app, "owner-1").error(), "Ostrel saved sign-in requires keyring approval");

  auto messages = session_for("owner-1", api, {"messages.write"}, 1);
  EXPECT_TRUE(messages_session_ready(messages, "owner-1", api));
  EXPECT_FALSE(messages_session_ready(messages, "Owner-1", api));
  EXPECT_TRUE(tools_built_in(session_for("owner-1", "x", {"desktop.session"}, 1), "owner-1"));
  EXPECT_FALSE(tools_built_in(std::nullopt, "owner-1"));
  EXPECT_FALSE(tools_built_in(session_for("owner-1", "x", {"desktop.actions"}, 1), "owner-1"));
}

TEST(ServiceAddresses, TheHostIsTheIssuersInLowerCase) {
  // Pages and links give their hosts lower-cased; an issuer written in
  // capitals must still name the same host.
  const std::pair<const char*, const char*> cases[] = {{"https://ID.Example/", "id.example"},
                                                       {"https://user@Id.Example:8443/x", "id.example"},
                                                       {"http://[::1]:9/", "::1"},
                                                       {"no scheme", ""}};
  for (const auto& [issuer, host] : cases) EXPECT_EQ(service_addresses(std::string(issuer)).host, host) << issuer;
}

TEST(ServiceAddresses, ANamedServiceIsAnHttpsOriginOrPlainHttpOnThisComputer) {
  const std::pair<const char*, const char*> taken[] = {{"https://id.example", "https://id.example"},
                                                       {"https://id.example:8443/", "https://id.example:8443"},
                                                       {"http://127.0.0.1:41000", "http://127.0.0.1:41000"},
                                                       {"http://localhost:41000/", "http://localhost:41000"},
                                                       {"http://[::1]:41000", "http://[::1]:41000"}};
  for (const auto& [named, issuer] : taken) EXPECT_EQ(named_account_service(named), issuer) << named;
  const char* refused[] = {"http://id.example",          "http://127.0.0.2:41000", "ftp://127.0.0.1",
                           "id.example",                 "https://",               "https://id.example/api",
                           "https://user@id.example",    "https://id.example?x=1", "http://localhost.id.example"};
  for (const char* named : refused) EXPECT_FALSE(named_account_service(named)) << named;
}

TEST(ServiceAddresses, ASessionWasIssuedByTheServiceItsResourceNames) {
  const std::pair<const char*, const char*> issued[] = {
      {"https://id.example/api/v1", "https://id.example"},
      {"https://id.example:8443/api/mcp", "https://id.example:8443"},
      {"https://id.example/api/mcp/personal", "https://id.example"},
      {"http://127.0.0.1:41000/api/v1", "http://127.0.0.1:41000"},
      {"http://localhost:41000/api/mcp", "http://localhost:41000"}};
  for (const auto& [resource, issuer] : issued) EXPECT_EQ(issuing_service(resource), issuer) << resource;
  // Nothing is sent where no service could be: plain http away from this
  // computer, a path before the API, another endpoint, user information.
  const char* none[] = {"http://id.example/api/v1",   "https://id.example/x/api/v1", "https://id.example//api/v1",
                        "https://id.example/api/v2",  "https://user@id.example/api/v1", "/api/v1",
                        "https://id.example/api/v1/", ""};
  for (const char* resource : none) EXPECT_EQ(issuing_service(resource), std::nullopt) << resource;
}

}  // namespace
}  // namespace ostrel::ostrel_account
