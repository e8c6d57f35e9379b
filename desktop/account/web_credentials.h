// The credentials of the account web app's session, as the service hands
// them over: the owner they belong to, the cookies that put the session into
// the embedded window and the logout token that ends it. A record is read
// from an object (other members skipped) or from an array of its values in
// order; it is used only when `valid_web_credentials` accepts it for the
// signed-in owner. The logout token is wiped when the record is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::ostrel_account {

inline constexpr char kInvalidWebSessionText[] = "Invalid Ostrel web session";

struct WebCookie {
  std::string name;
  std::string value;
};

struct WebCredentials {
  std::string owner;
  std::vector<WebCookie> cookies;
  std::string logout_token;

  WebCredentials() = default;
  WebCredentials(WebCredentials&&) = default;
  WebCredentials& operator=(WebCredentials&&) = default;
  ~WebCredentials();
};

std::optional<WebCredentials> read_web_credentials(const json::Json& value);

bool valid_web_credentials(const WebCredentials& credentials, std::string_view sub);

}  // namespace ostrel::ostrel_account
