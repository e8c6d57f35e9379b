// The credentials of the account web app's session, as the service hands
// them over: the owner they belong to, the cookies that put the session into
// the embedded window and the logout token that ends it. A record is read
// from an object (other members skipped) or from an array of its values in
// order; it is used only when `valid_web_credentials` accepts it for the
// signed-in owner. The logout token is wiped when the record is dropped.
//
// `web_credentials` exchanges the owner's desktop sign-in for such a record
// at the account service. The record stays in memory: it is never written to
// disk or the keychain, and its tokens are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

inline constexpr char kInvalidWebSessionText[] = "Invalid Ostrel web session";
inline constexpr char kDesktopSignInRequired[] = "DESKTOP_SIGN_IN_REQUIRED";
inline constexpr char kWebSessionUnreachableText[] = "Could not establish your Ostrel web session";
inline constexpr char kWebSignInUnavailableText[] = "Ostrel web sign-in is temporarily unavailable";
inline constexpr char kUnreadableSignInText[] = "Could not read Ostrel sign-in";
inline constexpr char kDesktopSessionScope[] = "desktop.session";
inline constexpr std::size_t kMaxWebCredentialsBytes = 65'536;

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

// The web credentials of the signed-in owner `expected_owner`, fetched with
// the sign-in's access token (renewed first when it is about to expire). The
// caller holds the account lock.
Async<WebCredentials> web_credentials(const app::AppHandle& app, const std::string& expected_owner);

}  // namespace ostrel::ostrel_account
