#include "desktop/sign_in/sign_in_requests.h"

#include <vector>

#include <curl/curl.h>

#include "core/bytes.h"
#include "desktop/account/transport_support.h"
#include "desktop/sign_in/pkce.h"
#include "desktop/sign_in/unicode_text.h"

namespace ostrel::ostrel_account {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kJsonType[] = "application/json";

SecretBytes secret_bytes(std::string& text) {
  SecretBytes bytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  wipe(text);
  return bytes;
}

// A form body whose field values are wiped once encoded.
HttpRequest form_post(const ServiceAddresses& a, std::string url, Fields fields) {
  std::string form = form_encode(fields);
  for (auto& field : fields) wipe(field.second);
  HttpRequest request = service_request(a, "POST", std::move(url));
  request.content_type = kFormType;
  request.body = secret_bytes(form);
  return request;
}

// A JSON body whose texts are wiped once written.
HttpRequest json_post(const ServiceAddresses& a, std::string url, json::Json body) {
  HttpRequest request = service_request(a, "POST", std::move(url));
  request.content_type = kJsonType;
  request.body = json_body(body);
  wipe_strings(body);
  return request;
}

bool parses(const std::string& address) { return path_and_query(address).has_value(); }

}  // namespace

std::optional<std::pair<std::string, std::string>> path_and_query(const std::string& address) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> parts;
  if (curl_url_set(handle, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    char* path = nullptr;
    char* query = nullptr;
    if (curl_url_get(handle, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
      CURLUcode q = curl_url_get(handle, CURLUPART_QUERY, &query, 0);
      if (q == CURLUE_OK || q == CURLUE_NO_QUERY) {
        parts.emplace(path, query != nullptr ? query : "");
        if (query != nullptr) wipe(query, std::char_traits<char>::length(query));
      }
    }
    curl_free(path);
    curl_free(query);
  }
  curl_url_cleanup(handle);
  return parts;
}

std::expected<std::string, std::string> authorization_url(std::string_view issuer, std::string_view client_id,
                                                          std::string_view redirect_uri, std::string_view scope,
                                                          std::string_view resource, std::string_view state,
                                                          std::string_view verifier) {
  std::string endpoint = std::string(issuer) + "/oauth/authorize";
  if (!parses(endpoint)) return std::unexpected(std::string(kInvalidAuthorizationEndpointText));
  Fields query = {
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"response_type", "code"},
      {"scope", std::string(scope)},
      {"resource", std::string(resource)},
      {"state", std::string(state)},
      {"code_challenge", challenge(verifier)},
      {"code_challenge_method", "S256"},
  };
  return endpoint + "?" + form_encode(query);
}

std::expected<std::string, std::string> browser_sign_in_url(std::string_view issuer,
                                                            const std::string& authorization,
                                                            const std::optional<std::string>& provider) {
  if (!provider || *provider != kGoogleProvider) return authorization;
  std::string page = std::string(issuer) + "/api/auth/google";
  auto parts = path_and_query(authorization);
  if (!parses(page) || !parts) return std::unexpected(std::string(kInvalidGoogleEndpointText));
  return page + "?" + form_encode({{"returnTo", parts->first + "?" + parts->second}});
}

HttpRequest registration_request(const ServiceAddresses& a, std::string_view redirect_uri, std::string_view scope) {
  json::Json body = {
      {"client_name", "Ostrel"},
      {"grant_types", {"authorization_code", "refresh_token"}},
      {"redirect_uris", {std::string(redirect_uri)}},
      {"scope", std::string(scope)},
      {"token_endpoint_auth_method", "none"},
  };
  return json_post(a, a.registration_endpoint(), std::move(body));
}

HttpRequest password_sign_in_request(const ServiceAddresses& a, std::string_view client_id,
                                     std::string_view challenge, std::string_view identifier,
                                     std::string_view password, std::string_view redirect_uri) {
  json::Json body = {
      {"client_id", std::string(client_id)},
      {"code_challenge", std::string(challenge)},
      {"identifier", std::string(trim_white(identifier))},
      {"password", std::string(password)},
      {"redirect_uri", std::string(redirect_uri)},
  };
  return json_post(a, a.issuer + "/api/auth/desktop/sign-in", std::move(body));
}

HttpRequest code_exchange_request(const ServiceAddresses& a, std::string_view client_id,
                                  std::string_view redirect_uri, std::string_view code, std::string_view verifier,
                                  std::string_view resource) {
  return form_post(a, a.token_endpoint(),
                   {{"grant_type", "authorization_code"},
                    {"client_id", std::string(client_id)},
                    {"redirect_uri", std::string(redirect_uri)},
                    {"code", std::string(code)},
                    {"code_verifier", std::string(verifier)},
                    {"resource", std::string(resource)}});
}

HttpRequest revocation_request(const ServiceAddresses& a, std::string_view token, std::string_view client_id) {
  return form_post(a, a.revocation_endpoint(), {{"token", std::string(token)}, {"client_id", std::string(client_id)}});
}

HttpRequest user_info_request(const ServiceAddresses& a, std::string_view access_token) {
  HttpRequest request = service_request(a, "GET", a.userinfo_endpoint());
  request.bearer = std::string(access_token);
  return request;
}

HttpRequest tools_grant_request(const ServiceAddresses& a, std::string_view access_token, std::string_view client_id,
                                std::string_view challenge, std::string_view redirect_uri) {
  json::Json body = {
      {"client_id", std::string(client_id)},
      {"code_challenge", std::string(challenge)},
      {"redirect_uri", std::string(redirect_uri)},
  };
  HttpRequest request = json_post(a, a.api_base() + "/desktop/tools-grant", std::move(body));
  request.bearer = std::string(access_token);
  return request;
}

std::optional<Identity> read_identity(const SecretBytes& body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::nullopt;
  return identity_from_json(*parsed);
}

}  // namespace ostrel::ostrel_account
