// A real OAuth 2.0 authorization server for tests, served by a
// FakeAccountService on 127.0.0.1: dynamic client registration (RFC 7591,
// public clients only), the authorization endpoint with its consent, the
// identity-provider page, the desktop password sign-in, the token endpoint
// (authorization code with a real PKCE S256 check per RFC 7636, refresh
// with rotation), revocation (RFC 7009), user information, the silent tools
// grant and the desktop web session. It knows several test accounts, so
// tests can sign in as one and grant as another.
//
// The "browser" is whoever fetches the authorization address: the consent
// is given at once for the account set with `browser_account`, with the
// scopes `consent` decides. Codes are single-use and bound to their client,
// redirect address, challenge, scope and resource. Everything issued and
// everything secret the service saw is kept, so a test can look for it in
// logs. Routes can still be overridden with FakeAccountService::on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_account_service.h"

namespace ostrel::testing {

class FakeOAuth {
 public:
  struct Account {
    std::string sub;
    std::optional<std::string> email;
    std::string username;
    std::string password;
    bool browser_only = false;  // password sign-in answers "browser_sign_in_required"
  };

  // What the consent screen answers.
  struct Consent {
    bool decline = false;                     // redirect with error=access_denied
    std::optional<std::string> granted_scope; // granted instead of what was asked
    bool omit_scope = false;                  // the token answer carries no scope
  };

  struct Token {
    std::string value;
    std::string client_id;
    std::string sub;
    std::string scope;
    std::string resource;
    bool refresh = false;
    bool revoked = false;
    std::int64_t expires_at = 0;  // Unix seconds of an access token's end; 0: it does not end
  };

  explicit FakeOAuth(FakeAccountService& service);
  // Its routes reach into it, so the service stops serving first.
  ~FakeOAuth() { service_.stop(); }
  FakeOAuth(const FakeOAuth&) = delete;
  FakeOAuth& operator=(const FakeOAuth&) = delete;

  void add_account(Account account);
  void set_browser_account(std::string sub);
  void set_consent(Consent consent);
  void set_expires_in(std::uint64_t seconds);
  // Access tokens issued from now stop working `expires_in` seconds later,
  // as the real service's do; by default they keep working.
  void enforce_expiry(bool on);
  // The answer of the tools-grant request: nothing gives a code, a status
  // (404, 429, ...) answers that status instead.
  void set_tools_grant_status(std::optional<unsigned> status);
  // Scope granted by a silent tools grant.
  void set_tools_scope(std::string scope);
  // Answers of one endpoint (its path) come this much later: a slow service.
  void set_delay(const std::string& path, std::chrono::milliseconds delay);

  std::string api_base() const { return service_.issuer() + "/api/v1"; }
  std::string tool_endpoint() const { return service_.issuer() + "/api/mcp"; }

  // Registered clients, by id: their redirect addresses and scope.
  int registrations();
  std::vector<std::string> client_ids();
  // Tokens in the order they were revoked.
  std::vector<std::string> revoked();
  std::optional<Token> token(const std::string& value);
  // Tokens issued to an account, in order.
  std::vector<Token> tokens_of(const std::string& sub);
  // Every secret issued or received: tokens, codes, verifiers, passwords.
  std::vector<std::string> secrets();
  // Authorization codes that were exchanged.
  int exchanges();

  // The lasting part of the service: registered clients, accounts and the
  // tokens not revoked (codes and web sessions are left out). `restore`
  // takes such a snapshot back and throws when it is malformed.
  json::Json snapshot();
  void restore(const json::Json& state);
  // Called after every answered request, so a holder can keep the snapshot.
  void on_change(std::function<void()> changed);
  // The owner of a web session by its cookie value, while the session lasts.
  std::optional<std::string> web_session_owner(const std::string& cookie);
  // The owner of the access token a request carries, while it is usable.
  std::optional<std::string> bearer_owner(const FakeAccountService::Request& r);
  // The usable access token a request carries ("Authorization: Bearer").
  std::optional<Token> bearer_token(const FakeAccountService::Request& r);

  // Issues a token pair outside any flow, as an earlier sign-in would have.
  std::pair<std::string, std::string> issue(const std::string& client_id, const std::string& sub,
                                            const std::string& scope, const std::string& resource);

 private:
  struct Client {
    std::vector<std::string> redirect_uris;
    std::string scope;
  };
  struct Code {
    std::string client_id, redirect_uri, challenge, scope, resource, sub;
    bool used = false;
  };

  using Request = FakeAccountService::Request;
  using Response = FakeAccountService::Response;

  void route(const std::string& method, const std::string& path, Response (FakeOAuth::*handler)(const Request&));

  Response register_client(const Request& r);
  Response authorize(const Request& r);
  Response google(const Request& r);
  Response password_sign_in(const Request& r);
  Response token_endpoint(const Request& r);
  Response revoke(const Request& r);
  Response user_info(const Request& r);
  Response tools_grant(const Request& r);
  Response web_session(const Request& r);
  Response end_web_session(const Request& r);

  bool redirect_allowed(const Client& client, const std::string& redirect_uri) const;
  std::string new_code(Code code);
  Response issue_pair(const std::string& client_id, const std::string& sub, const std::string& scope,
                      const std::string& resource);
  const Token* bearer(const Request& r);
  std::string random_text(const char* prefix);

  FakeAccountService& service_;
  std::mutex lock_;
  std::map<std::string, Account> accounts_;
  std::optional<std::string> browser_account_;
  Consent consent_;
  std::uint64_t expires_in_ = 3600;
  bool enforce_expiry_ = false;
  std::optional<unsigned> tools_status_;
  std::string tools_scope_;
  std::map<std::string, Client> clients_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> tokens_;
  std::vector<std::string> issued_order_;
  std::vector<std::string> revoked_;
  std::vector<std::string> secrets_;
  std::map<std::string, std::string> logout_tokens_;  // token -> sub
  std::map<std::string, std::string> web_cookies_;    // cookie -> logout token
  std::function<void()> changed_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  int exchanges_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace ostrel::testing
