#include "desktop/shell/shared_web_session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "core/base64.h"
#include "core/bytes.h"
#include "core/json.h"
#include "core/uuid.h"
#include "desktop/account/service_addresses.h"
#include "desktop/app/events.h"
#include "desktop/shell/child_view_calls.h"
#include "desktop/shell/shared_web_reports.h"
#include "desktop/shell/shared_web_scripts.h"
#include "desktop/shell/web_address.h"

namespace ostrel::shared_web {

namespace {

constexpr std::string_view kAuthCookie = "ostrel-auth";
constexpr std::string_view kSplitPrefix = "ostrel-auth.";
constexpr std::string_view kValuePrefix = "base64-";

bool auth_cookie(std::string_view name) { return name == kAuthCookie || name.starts_with(kSplitPrefix); }

// The index of a split cookie name: decimal digits after an optional "+",
// within the range of a machine word.
std::optional<std::size_t> split_index(std::string_view name) {
  if (!name.starts_with(kSplitPrefix)) return std::nullopt;
  std::string_view digits = name.substr(kSplitPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t index = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return index;
}

// The whole auth value: the unsplit cookie when there is one, otherwise the
// split cookies joined in index order, which must run 0, 1, 2, ... exactly.
std::optional<std::string> auth_value(const std::vector<app::BrowserCookie>& cookies) {
  for (const auto& cookie : cookies) {
    if (cookie.name == kAuthCookie) {
      if (cookie.value.size() > kMaxAuthValueBytes) return std::nullopt;
      return cookie.value;
    }
  }
  std::vector<std::pair<std::size_t, const std::string*>> parts;
  for (const auto& cookie : cookies) {
    if (auto index = split_index(cookie.name)) parts.emplace_back(*index, &cookie.value);
  }
  if (parts.empty()) return std::nullopt;
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string whole;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].first != i) {
      wipe(whole);
      return std::nullopt;
    }
    if (whole.size() + parts[i].second->size() > kMaxAuthValueBytes) {
      wipe(whole);
      return std::nullopt;
    }
    whole += *parts[i].second;
  }
  return whole;
}

}  // namespace

WebApp web_app(const app::AppHandle& app) {
  auto a = ostrel_account::addresses(app);
  if (auto parsed = web_address::parse(a.issuer); parsed && parsed->host) {
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return {origin, *parsed->host};
  }
  return {a.issuer, a.host};
}

std::string new_nonce() {
  auto id = uuid::random();
  return id ? uuid::hyphenated(*id) : std::string();
}

boost::asio::awaitable<std::expected<void, std::string>> install_cookies(
    app::ChildWebViews& views, const std::string& label, const ostrel_account::WebCredentials& credentials,
    const WebApp& web) {
  auto stored = co_await await_shell<CookieList>([&](auto done) { views.cookies(label, std::nullopt, done); });
  if (!stored) co_return std::unexpected(std::string(kInspectFailedText));
  for (auto& cookie : *stored) {
    if (!auth_cookie(cookie.name)) continue;
    auto removed = co_await await_shell<ViewStatus>([&](auto done) { views.delete_cookie(label, cookie, done); });
    if (!removed) co_return std::unexpected(std::string(kClearFailedText));
  }
  for (auto& cookie : *stored) wipe(cookie.value);
  for (const auto& wanted : credentials.cookies) {
    app::BrowserCookie cookie;
    cookie.name = wanted.name;
    cookie.value = wanted.value;
    cookie.domain = web.host;
    cookie.path = "/";
    // A web app on this computer may be served over plain http, where a
    // secure cookie would never be sent.
    cookie.secure = web.origin.starts_with("https://");
    auto set = co_await await_shell<ViewStatus>([&](auto done) { views.set_cookie(label, cookie, done); });
    wipe(cookie.value);
    if (!set) co_return std::unexpected(std::string(kEstablishFailedText));
  }
  co_return std::expected<void, std::string>();
}

std::optional<std::string> current_logout_token(const std::vector<app::BrowserCookie>& cookies,
                                                std::string_view owner) {
  auto value = auth_value(cookies);
  if (!value) return std::nullopt;
  std::optional<std::string> decoded;
  if (value->size() >= kValuePrefix.size() && value->starts_with(kValuePrefix)) {
    decoded = base64::decode_url(std::string_view(*value).substr(kValuePrefix.size()));
  }
  wipe(*value);
  if (!decoded) return std::nullopt;
  auto parsed = json::parse_strict(*decoded);
  wipe(*decoded);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::optional<std::string> token;
  auto user = parsed->find("user");
  auto access = parsed->find("access_token");
  if (user != parsed->end() && user->is_object() && access != parsed->end() && access->is_string()) {
    auto id = user->find("id");
    const auto& text = access->get_ref<const std::string&>();
    if (id != user->end() && id->is_string() && id->get_ref<const std::string&>() == owner && !text.empty() &&
        text.size() <= kMaxAccessTokenBytes) {
      token = text;
    }
  }
  ostrel_account::wipe_strings(*parsed);
  return token;
}

std::string session_probe(std::string_view origin, std::string_view owner, std::string_view nonce) {
  std::string o = json::dump(json::Json(std::string(origin)));
  std::string who = json::dump(json::Json(std::string(owner)));
  std::string n = json::dump(json::Json(std::string(nonce)));
  std::string channel = json::dump(json::Json(std::string(kReportChannel)));
  return "(function (origin, owner, nonce, channel) {\n"
         "  if (window.location.origin !== origin) return;\n"
         "  if (window.__ostrelSessionProbeNonce === nonce) return;\n"
         "  window.__ostrelSessionProbeNonce = nonce;\n"
         "  if (window.__ostrelSessionTimer) { clearTimeout(window.__ostrelSessionTimer); window.__ostrelSessionTimer = null; }\n"
         "  function post(report) {\n"
         "    try { window.webkit.messageHandlers[channel].postMessage(report); } catch (e) {}\n"
         "  }\n"
         "  function gate() {\n"
         "    if (document.getElementById('__ostrel_session_gate')) return;\n"
         "    var style = document.createElement('style');\n"
         "    style.id = '__ostrel_session_gate';\n"
         "    style.textContent = 'html{visibility:hidden !important;background:#050505 !important}';\n"
         "    (document.head || document.documentElement).appendChild(style);\n"
         "  }\n"
         "  function settle(status) {\n"
         "    if (status === 'ready') {\n"
         "      ['__ostrel_session_splash', '__ostrel_session_gate'].forEach(function (id) {\n"
         "        var node = document.getElementById(id); if (node) node.remove();\n"
         "      });\n"
         "    } else {\n"
         "      try { gate(); } catch (e) {}\n"
         "      if (typeof window.__ostrelShowSplash === 'function') { try { window.__ostrelShowSplash(); } catch (e) {} }\n"
         "    }\n"
         "    post({ kind: 'session', nonce: nonce, status: status });\n"
         "    window.__ostrelSessionTimer = setTimeout(probe, status === 'ready' ? 30000 : 2000);\n"
         "    if (status === 'ready' && !window.__ostrelPaintAsked) {\n"
         "      window.__ostrelPaintAsked = true;\n"
         "      requestAnimationFrame(function () { requestAnimationFrame(function () {\n"
         "        window.__ostrelPaintAsked = false;\n"
         "        post({ kind: 'painted', nonce: nonce });\n"
         "      }); });\n"
         "    }\n"
         "  }\n"
         "  function probe() {\n"
         "    var status = 'error';\n"
         "    var controller = typeof AbortController === 'function' ? new AbortController() : null;\n"
         "    var limit = setTimeout(function () { if (controller) controller.abort(); }, 8000);\n"
         "    var options = { credentials: 'same-origin', cache: 'no-store' };\n"
         "    if (controller) options.signal = controller.signal;\n"
         "    Promise.resolve().then(function () { return fetch(origin + '/api/space/me', options); })\n"
         "      .then(function (answer) {\n"
         "        if (answer.status === 401) { status = 'sign-in'; return null; }\n"
         "        if (!answer.ok) return null;\n"
         "        return answer.json().then(function (body) {\n"
         "          var id = body && body.self && body.self.id;\n"
         "          if (typeof id === 'string') status = id === owner ? 'ready' : 'mismatch';\n"
         "        });\n"
         "      })\n"
         "      .catch(function () {})\n"
         "      .then(function () { clearTimeout(limit); settle(status); });\n"
         "  }\n"
         "  probe();\n"
         "})(" + o + ", " + who + ", " + n + ", " + channel + ");";
}

void session_status(app::Shell& shell, const std::string& owner, const std::string& status) {
  json::Json payload = json::Json::object();
  payload["owner"] = owner;
  payload["status"] = status;
  shell.emit(app::EventTarget::window("main"), app::events::kSharedWebSession, payload);
}

}  // namespace ostrel::shared_web
