// The requests of a sign-in or grant to the account service, built in one
// place: the authorization address opened in the browser (and the
// identity-provider page that wraps it), the dynamic client registration,
// the password sign-in, the code exchange, the token revocation, the user
// information and the silent tools-grant request.
//
// Bodies that carry a secret (password, code, verifier, token) live in
// wipe-on-release buffers; bearer tokens travel only in the Authorization
// header. Nothing here sends anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/account/http_client.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/session.h"

namespace ostrel::ostrel_account {

inline constexpr char kInvalidAuthorizationEndpointText[] = "Invalid authorization endpoint";
inline constexpr char kInvalidGoogleEndpointText[] = "Invalid Google endpoint";
inline constexpr char kGoogleProvider[] = "google";

// The address's path and its query (without "?", empty when it has none);
// nothing when the address does not parse.
std::optional<std::pair<std::string, std::string>> path_and_query(const std::string& address);

// The issuer's "/oauth/authorize" with client_id, redirect_uri,
// response_type, scope, resource, state, code_challenge and
// code_challenge_method, in this order, form-encoded.
std::expected<std::string, std::string> authorization_url(std::string_view issuer, std::string_view client_id,
                                                          std::string_view redirect_uri, std::string_view scope,
                                                          std::string_view resource, std::string_view state,
                                                          std::string_view verifier);

// The address to open: for the hint "google" only, the issuer's
// identity-provider page with `returnTo` set to the authorization request's
// path and query; otherwise the authorization address unchanged.
std::expected<std::string, std::string> browser_sign_in_url(std::string_view issuer,
                                                            const std::string& authorization,
                                                            const std::optional<std::string>& provider);

// POST "/api/oauth/register": a public client for the loopback redirect.
HttpRequest registration_request(const ServiceAddresses& a, std::string_view redirect_uri, std::string_view scope);

// POST "/api/auth/desktop/sign-in": the identifier without its surrounding
// white space, the password exactly as given.
HttpRequest password_sign_in_request(const ServiceAddresses& a, std::string_view client_id,
                                     std::string_view challenge, std::string_view identifier,
                                     std::string_view password, std::string_view redirect_uri);

// POST "/api/oauth/token" with grant_type "authorization_code".
HttpRequest code_exchange_request(const ServiceAddresses& a, std::string_view client_id,
                                  std::string_view redirect_uri, std::string_view code, std::string_view verifier,
                                  std::string_view resource);

// POST "/api/oauth/revoke" for one token.
HttpRequest revocation_request(const ServiceAddresses& a, std::string_view token, std::string_view client_id);

// GET "/api/oauth/userinfo" with the new access token.
HttpRequest user_info_request(const ServiceAddresses& a, std::string_view access_token);

// POST the API base's "/desktop/tools-grant" under the sign-in's token.
HttpRequest tools_grant_request(const ServiceAddresses& a, std::string_view access_token, std::string_view client_id,
                                std::string_view challenge, std::string_view redirect_uri);

// The identity of a user-information answer; nothing when it is not one.
std::optional<Identity> read_identity(const SecretBytes& body);

}  // namespace ostrel::ostrel_account
