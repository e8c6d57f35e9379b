// The one road to a new session for a slot: the owner's main sign-in
// ("ostrel-user") and every purpose grant.
//
// `connect_grant` registers the desktop as a public client when needed,
// obtains an authorization code through the browser (with PKCE and the
// loopback callback) or through a password sign-in, exchanges it, checks the
// granted scope (revoking the new tokens when it falls short) and the
// identity behind the tokens against the signed-in account, and saves the
// session. A main sign-in also closes the embedded web windows of the old
// session, announces the account with "ostrel-account-changed" and brings
// the window `main` forward.
//
// One sign-in or grant connection runs at a time in the program; a second
// one fails at once. A moved account generation (a cancelled sign-in or a
// sign-out) ends it with "Sign-in cancelled" at its next check. A caller may
// also abandon it at any await point: whatever it holds is released and
// nothing is saved. Tokens, the password, the verifier and the code are
// never logged, shown or returned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/service_addresses.h"
#include "desktop/account/session.h"
#include "desktop/account/transports.h"
#include "desktop/app/app_handle.h"
#include "desktop/shell/permission_connect.h"
#include "desktop/sign_in/loopback_callback.h"

namespace ostrel::ostrel_account {

inline constexpr char kAnotherSignInText[] = "Another sign-in is already open";
inline constexpr char kRegistrationUnreachableText[] = "Could not reach Ostrel sign-in";
inline constexpr char kRegistrationRefusedText[] = "Ostrel did not accept desktop registration";
inline constexpr char kInvalidRegistrationText[] = "Invalid registration response";
inline constexpr char kPasswordUnreachableText[] = "Could not reach Ostrel. Check your connection and try again.";
inline constexpr char kInvalidSignInResponseText[] = "Invalid sign-in response";
inline constexpr char kWrongPasswordText[] = "Email, username or password is incorrect.";
inline constexpr char kTooManyAttemptsText[] = "Too many sign-in attempts. Wait a few minutes and try again.";
inline constexpr char kBrowserRequiredText[] = "This account requires additional verification. Use Log in.";
inline constexpr char kPasswordNotReleasedText[] = "Desktop password sign-in is being released. Use Log in for now.";
inline constexpr char kPasswordFailedText[] = "Could not sign in. Check your connection and try again.";
inline constexpr char kBrowserOpenFailedText[] = "Could not open Ostrel sign-in in your browser";
inline constexpr char kExchangeUnreachableText[] = "Could not complete sign-in";
inline constexpr char kExchangeRefusedText[] = "Ostrel rejected sign-in exchange";
inline constexpr char kInvalidTokenResponseText[] = "Invalid token response";
inline constexpr char kVerifyFailedText[] = "Could not verify your Ostrel account";
inline constexpr char kInvalidIdentityText[] = "Invalid Ostrel identity";
inline constexpr char kEmptyIdentityText[] = "Ostrel returned an empty identity";
inline constexpr char kSignOutFirstText[] = "Sign out before connecting another Ostrel account";
inline constexpr char kSameAccountText[] = "Authorize the same Ostrel account as Desktop";
inline constexpr char kNoRandomText[] = "Could not prepare Ostrel sign-in";

// The main sign-in's scope.
inline constexpr char kSignInScope[] = "openid email context.read desktop.session offline_access";

struct BrowserSignIn {
  std::optional<std::string> provider;  // only "google" changes anything
};

// The password is wiped when the mode is dropped.
struct PasswordSignIn {
  std::string identifier;
  std::string password;

  PasswordSignIn(std::string identifier, std::string password)
      : identifier(std::move(identifier)), password(std::move(password)) {}
  PasswordSignIn(PasswordSignIn&&) = default;
  PasswordSignIn& operator=(PasswordSignIn&&) = default;
  PasswordSignIn(const PasswordSignIn&) = delete;
  PasswordSignIn& operator=(const PasswordSignIn&) = delete;
  ~PasswordSignIn();
};

struct GrantConnection {
  std::string slot;
  std::string resource;
  std::string scope;
  std::variant<BrowserSignIn, PasswordSignIn> mode = BrowserSignIn{};
  std::optional<std::string> expected_owner;                 // the account that must be signed in and grant
  std::shared_ptr<permission_connect::Attempt> attempt;      // receives the phases, when given
  CallbackLimits callback_limits;
};

Async<Identity> connect_grant(app::AppHandle app, GrantConnection connection);

// How a registration answer is judged: the grant connection refuses a
// status from 400 to 599, the tools grant any status outside 200 to 299, and
// their texts for an unanswered request differ.
struct RegistrationRules {
  const char* unreachable;
  bool refuse_any_failure_status;
};
inline constexpr RegistrationRules kGrantRegistration{kRegistrationUnreachableText, false};

// The client id of the desktop for a resource and scope, from the cache in
// the application data folder or from a new registration.
Async<std::string> registered_client(app::AppHandle app, std::shared_ptr<HttpClient> client, std::string resource,
                                     std::string scope, std::string redirect_uri, RegistrationRules rules);

// Revokes a token pair, the refresh token first, waiting for each answer and
// ignoring it; true when both were confirmed.
boost::asio::awaitable<bool> revoke_pair(app::AppHandle app, std::shared_ptr<HttpClient> client,
                                         std::string refresh_token, std::string access_token, std::string client_id);
// The same at the account service `at`, the one that issued the pair.
boost::asio::awaitable<bool> revoke_pair_at(app::AppHandle app, std::shared_ptr<HttpClient> client, ServiceAddresses at,
                                            std::string refresh_token, std::string access_token, std::string client_id);

}  // namespace ostrel::ostrel_account
