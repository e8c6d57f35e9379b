// How the shared account screen is signed in as the owner, and only as the
// owner: the web credentials become cookies in the child's private store; a
// probe inside each loaded page asks the web app who is signed in and
// reports back on the child's message channel (shared_web_reports.h),
// carrying the page's nonce; the logout token can be read back
// from the cookies so that a teardown revokes the freshest web session.
//
// Session statuses: "ready" (signed in as the owner), "sign-in" (nobody is
// signed in), "mismatch" (somebody else is) and "error" (no usable answer).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/web_credentials.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/child_web_views.h"

namespace ostrel::shared_web {

inline constexpr char kInspectFailedText[] = "Could not inspect Ostrel web session";
inline constexpr char kClearFailedText[] = "Could not clear previous Ostrel web session";
inline constexpr char kEstablishFailedText[] = "Could not establish Ostrel web session";
inline constexpr std::size_t kMaxAuthValueBytes = 65'536;
inline constexpr std::size_t kMaxAccessTokenBytes = 16'383;

// The account web app: its serialised origin and its host name.
struct WebApp {
  std::string origin;
  std::string host;
};
WebApp web_app(const app::AppHandle& app);

// A fresh probe nonce: a random version-4 UUID, lower-case and hyphenated.
// Empty when no random bytes could be had; an empty nonce matches nothing.
std::string new_nonce();

// Replaces every auth cookie of the child's store with the credentials'
// cookies (session cookies for the web app's host, path "/", Secure unless
// the web app is a plain http one on this computer).
boost::asio::awaitable<std::expected<void, std::string>> install_cookies(
    app::ChildWebViews& views, const std::string& label, const ostrel_account::WebCredentials& credentials,
    const WebApp& web);

// The logout token carried by the auth cookies when they belong to `owner`.
std::optional<std::string> current_logout_token(const std::vector<app::BrowserCookie>& cookies,
                                                std::string_view owner);

// The probe script for one page, for the web app at `origin`.
std::string session_probe(std::string_view origin, std::string_view owner, std::string_view nonce);

// Tells `main` the session status of the shared screen.
void session_status(app::Shell& shell, const std::string& owner, const std::string& status);

}  // namespace ostrel::shared_web
