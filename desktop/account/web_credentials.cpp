#include "desktop/account/web_credentials.h"

#include <algorithm>

#include "core/bytes.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/slots.h"
#include "desktop/account/transport_support.h"

namespace ostrel::ostrel_account {

namespace {

using json::Json;

constexpr std::size_t kMaxLogoutTokenBytes = 16'383;
constexpr std::size_t kMaxCookies = 16;
constexpr std::size_t kMaxCookieValueBytes = 8'192;
constexpr std::string_view kCookieName = "ostrel-auth";

// The members of a record in order, from an object or an array of exactly
// that many values. Nothing when the form is wrong or a member is missing.
std::optional<std::vector<const Json*>> members(const Json& value, std::initializer_list<const char*> names) {
  std::vector<const Json*> out;
  if (value.is_array()) {
    if (value.size() != names.size()) return std::nullopt;
    for (const auto& item : value) out.push_back(&item);
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (const char* name : names) {
    auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    out.push_back(&*it);
  }
  return out;
}

std::optional<WebCookie> read_cookie(const Json& value) {
  auto m = members(value, {"name", "value"});
  if (!m || !(*m)[0]->is_string() || !(*m)[1]->is_string()) return std::nullopt;
  return WebCookie{(*m)[0]->get<std::string>(), (*m)[1]->get<std::string>()};
}

bool cookie_name(std::string_view name) {
  if (name == kCookieName) return true;
  if (!name.starts_with(kCookieName) || name.size() < kCookieName.size() + 2 || name[kCookieName.size()] != '.') {
    return false;
  }
  std::string_view digits = name.substr(kCookieName.size() + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool cookie_value(std::string_view value) {
  if (value.empty() || value.size() > kMaxCookieValueBytes) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 126 && c != '"' && c != ',' && c != ';' && c != '\\';
  });
}

}  // namespace

WebCredentials::~WebCredentials() {
  wipe(logout_token);
  for (auto& cookie : cookies) wipe(cookie.value);
}

std::optional<WebCredentials> read_web_credentials(const Json& value) {
  auto m = members(value, {"owner", "cookies", "logoutToken"});
  if (!m || !(*m)[0]->is_string() || !(*m)[1]->is_array() || !(*m)[2]->is_string()) return std::nullopt;
  WebCredentials credentials;
  credentials.owner = (*m)[0]->get<std::string>();
  for (const auto& item : *(*m)[1]) {
    auto cookie = read_cookie(item);
    if (!cookie) return std::nullopt;
    credentials.cookies.push_back(std::move(*cookie));
  }
  credentials.logout_token = (*m)[2]->get<std::string>();
  return credentials;
}

bool valid_web_credentials(const WebCredentials& c, std::string_view sub) {
  if (c.owner != sub) return false;
  if (c.logout_token.empty() || c.logout_token.size() > kMaxLogoutTokenBytes) return false;
  if (c.cookies.empty() || c.cookies.size() > kMaxCookies) return false;
  return std::all_of(c.cookies.begin(), c.cookies.end(),
                     [](const WebCookie& k) { return cookie_name(k.name) && cookie_value(k.value); });
}

Async<WebCredentials> web_credentials(const app::AppHandle& app, const std::string& expected_owner) {
  using Failure = std::unexpected<std::string>;
  auto stored = load_slot_mode(app, kUserSlot, keychain::Interaction::Never);
  if (!stored) co_return Failure(std::move(stored.error()));
  if (!*stored) co_return Failure(kConnectFirstText);
  Session session = std::move(**stored);
  if (session.user.sub != expected_owner) co_return Failure(kAccountChangedText);
  if (!session.has_scope(kDesktopSessionScope)) co_return Failure(kDesktopSignInRequired);

  auto client = http();
  if (!client) co_return Failure(std::move(client.error()));
  std::shared_ptr<HttpClient> shared = *client;
  app::AppHandle handle = app;
  auto renewed = co_await refresh_session(handle, session, shared);
  if (!renewed) co_return Failure(std::move(renewed.error().text));
  if (!session.has_scope(kDesktopSessionScope)) co_return Failure(kDesktopSignInRequired);

  HttpRequest request = service_request(addresses(app), "POST", addresses(app).api_base() + "/desktop/session");
  request.bearer = session.access_token;
  request.body_limit = kMaxWebCredentialsBytes;
  auto answer = co_await send(handle, shared, std::move(request));
  if (!answer) co_return Failure(kWebSessionUnreachableText);
  if (answer->status == 401 || answer->status == 403) co_return Failure(kDesktopSignInRequired);
  if (answer->status < 200 || answer->status > 299) co_return Failure(kWebSignInUnavailableText);
  if (answer->body_failed) co_return Failure(kUnreadableSignInText);
  if (answer->body_too_large || answer->body.size() > kMaxWebCredentialsBytes) {
    co_return Failure(kInvalidWebSessionText);
  }
  auto parsed = parse_json(answer->body);
  if (!parsed) co_return Failure(kInvalidWebSessionText);
  auto credentials = read_web_credentials(*parsed);
  wipe_strings(*parsed);
  if (!credentials || !valid_web_credentials(*credentials, expected_owner)) co_return Failure(kInvalidWebSessionText);
  co_return std::move(*credentials);
}

}  // namespace ostrel::ostrel_account
