#include "desktop/shell/deep_links.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/ascii.h"
#include "desktop/account/service_addresses.h"
#include "desktop/shell/deep_link_state.h"
#include "desktop/shell/web_address.h"

namespace ostrel::deep_links {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;

struct PageRow {
  std::string_view segment;
  std::string_view page;
};

constexpr std::array<PageRow, 12> kPages{{
    {"home", "today"},
    {"inbox", "inbox"},
    {"contacts", "contacts"},
    {"calendar", "calendar"},
    {"timeline", "timeline"},
    {"e", "web"},
    {"chat", "web"},
    {"notes", "web"},
    {"saved", "web"},
    {"moments", "web"},
    {"memories", "web"},
    {"my-people", "web"},
}};

// Query keys that could carry a sign-in, a redirect or a token into a page.
constexpr std::array<std::string_view, 10> kRefusedKeys{
    "code", "next", "state", "token", "id_token", "redirect", "redirect_to", "access_token", "redirect_uri",
    "refresh_token"};

std::optional<std::string_view> page_of(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string_view rest = path.substr(1);
  std::string_view first = rest.substr(0, rest.find('/'));
  if (first == "integrations") {
    if (path == "/integrations" || path == "/integrations/") return "integrations";
    if (path == "/integrations/import") return "web";
    return std::nullopt;
  }
  for (const auto& row : kPages) {
    if (row.segment == first) return row.page;
  }
  return std::nullopt;
}

// Whether the address is on the web app: its public https form (its host,
// or www. in front, port 443), or the service's own origin exactly, as a
// service served plain on this computer writes its links
// ("http://localhost:44863/calendar").
bool on_web_app(const web_address::Address& address, std::string_view web_host, std::string_view origin) {
  if (!address.host) return false;
  std::string www = "www." + std::string(web_host);
  bool public_form = address.scheme == "https" && (*address.host == web_host || *address.host == www) &&
                     address.effective_port() == 443;
  bool own_origin = false;
  if (auto own = origin.empty() ? std::nullopt : web_address::parse(origin); own && own->host) {
    own_origin = (own->scheme == "https" || own->scheme == "http") && address.scheme == own->scheme &&
                 *address.host == *own->host && address.effective_port() == own->effective_port();
  }
  return public_form || own_origin;
}

bool refused_key(std::string_view key) {
  std::string lowered = ascii_lower(key);
  return std::find(kRefusedKeys.begin(), kRefusedKeys.end(), lowered) != kRefusedKeys.end();
}

// The one query pair of an opener address (`ostrel://open?<key>=...`), with
// nothing else in it.
std::optional<std::pair<std::string, std::string>> opener_pair(std::string_view text) {
  if (text.size() > kMaxOpenedAddressBytes) return std::nullopt;
  auto address = web_address::parse(text);
  if (!address || address->scheme != "ostrel" || address->host != "open") return std::nullopt;
  if (!address->path.empty() && address->path != "/") return std::nullopt;
  if (!address->username.empty() || !address->password.empty() || address->port || address->fragment) {
    return std::nullopt;
  }
  if (!address->query) return std::nullopt;
  auto pairs = web_address::form_decode(*address->query);
  if (pairs.size() != 1) return std::nullopt;
  return std::move(pairs[0]);
}

// The link inside an opener address, or the address itself.
std::optional<std::string> opened_link(std::string_view text) {
  if (text.size() > kMaxOpenedAddressBytes) return std::nullopt;
  auto address = web_address::parse(text);
  if (!address) return std::nullopt;
  if (address->scheme == "https" || address->scheme == "http") return std::string(text);
  auto pair = opener_pair(text);
  if (!pair || pair->first != "url") return std::nullopt;
  return std::move(pair->second);
}

// Whether the address is a workspace link, whatever page it names.
bool workspace_link(std::string_view text) {
  auto pair = opener_pair(text);
  return pair && pair->first == "path";
}

void set_pending(const app::AppHandle& app, const Destination& destination) {
  auto& state = app.state<DeepLinkState>();
  {
    std::lock_guard lock(state.pending.lock);
    state.pending.value = to_json(destination);
  }
  // The newest link is the one the window hears of: a refusal before it is
  // no longer news.
  state.refused.store(Refusal::None);
}

}  // namespace

json::Json to_json(const Destination& destination) {
  json::Json out = json::Json::object();
  out["page"] = destination.page;
  out["path"] = destination.path;
  return out;
}

std::optional<Destination> destination(std::string_view link, std::string_view web_host) {
  return destination(link, web_host, "");
}

std::optional<Destination> destination(std::string_view link, std::string_view web_host, std::string_view origin) {
  if (link.size() > kMaxLinkBytes || web_host.empty()) return std::nullopt;
  for (std::size_t i = 0; i < link.size(); ++i) {
    auto b = static_cast<unsigned char>(link[i]);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    // U+0080..U+009F are written C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < link.size()) {
      auto next = static_cast<unsigned char>(link[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  auto address = web_address::parse(link);
  if (!address || !on_web_app(*address, web_host, origin)) return std::nullopt;
  if (!address->username.empty() || !address->password.empty()) return std::nullopt;

  std::string lowered = ascii_lower(link);
  for (std::string_view encoded : {"%2f", "%5c", "%2e"}) {
    if (lowered.find(encoded) != std::string::npos) return std::nullopt;
  }
  for (std::string_view bad : {"\\", "/../", "/./"}) {
    if (link.find(bad) != std::string_view::npos) return std::nullopt;
  }

  auto page = page_of(address->path);
  if (!page) return std::nullopt;

  web_address::FormPairs pairs;
  if (address->query) pairs = web_address::form_decode(*address->query);
  for (const auto& [key, value] : pairs) {
    if (refused_key(key)) return std::nullopt;
  }
  if (address->fragment &&
      address->fragment->find_first_of("=%") != std::string::npos) {
    return std::nullopt;
  }

  web_address::Address normal = *address;
  normal.scheme = "https";
  normal.port.reset();
  normal.host = std::string(web_host);
  normal.query.reset();
  if (!pairs.empty()) normal.query = web_address::form_encode(pairs);
  std::string serialised = normal.serialise();
  std::string public_origin = "https://" + std::string(web_host);
  if (!serialised.starts_with(public_origin)) return std::nullopt;
  std::string path = serialised.substr(public_origin.size());
  if (!path.starts_with('/')) return std::nullopt;
  return Destination{std::string(*page), std::move(path)};
}

std::optional<Destination> destination(const app::AppHandle& app, std::string_view link) {
  auto service = ostrel_account::addresses(app);
  return destination(link, service.host, service.issuer);
}

std::optional<Destination> workspace_destination(std::string_view address) {
  auto pair = opener_pair(address);
  if (!pair || pair->first != "path") return std::nullopt;
  for (std::string_view path : kWorkspacePaths) {
    if (pair->second == path) return Destination{kWorkspacePage, std::string(path)};
  }
  return std::nullopt;
}

std::optional<Destination> opened_destination(const app::AppHandle& app, std::string_view text) {
  if (auto page = workspace_destination(text)) return page;
  auto link = opened_link(text);
  if (!link) return std::nullopt;
  return destination(app, *link);
}

bool carries_sign_in(std::string_view link, std::string_view web_host, std::string_view origin) {
  if (link.size() > kMaxLinkBytes) return false;
  auto address = web_address::parse(link);
  if (!address || !on_web_app(*address, web_host, origin)) return false;
  if (address->query) {
    for (const auto& [key, value] : web_address::form_decode(*address->query)) {
      if (refused_key(key)) return true;
    }
  }
  return address->fragment && address->fragment->find('=') != std::string::npos;
}

namespace {

Refusal refusal_of(const app::AppHandle& app, std::string_view text) {
  if (workspace_link(text)) return Refusal::NotAppPage;
  auto link = opened_link(text);
  auto service = ostrel_account::addresses(app);
  if (link && carries_sign_in(*link, service.host, service.issuer)) return Refusal::SignIn;
  return Refusal::NotAccountPage;
}

}  // namespace

void receive(const app::AppHandle& app, std::vector<std::string> addresses) {
  for (const auto& text : addresses) {
    auto found = opened_destination(app, text);
    // A refused link is not dropped without a word: the window comes forward
    // and, taking the links, is told that one was refused.
    if (found) set_pending(app, *found);
    else app.state<DeepLinkState>().refused.store(refusal_of(app, text));
    auto& shell = app.shell();
    if (shell.has_window(kMainWindow)) {
      shell.show_window(kMainWindow);
      shell.focus_window(kMainWindow);
    }
    app.emit_to(kMainWindow, kOpenLinkEvent, json::Json(nullptr));
  }
}

void register_commands(app::CommandTable& table) {
  table.serve("open_ostrel_link", app::SyncBody([](const CommandCall& call, const Args& args) -> CommandReply {
                std::string url = args.text("url");
                if (!destination(call.app, url)) return json::Json(false);
                receive(call.app, {url});
                return json::Json(true);
              }));
  table.serve("take_ostrel_link", app::SyncBody([](const CommandCall& call, const Args&) -> CommandReply {
                auto& state = call.app.state<DeepLinkState>();
                std::optional<json::Json> taken;
                {
                  std::lock_guard lock(state.pending.lock);
                  taken = std::exchange(state.pending.value, std::nullopt);
                }
                if (taken) return std::move(*taken);
                switch (state.refused.exchange(Refusal::None)) {
                  case Refusal::None: break;
                  case Refusal::NotAccountPage: return json::Json{{"refused", true}, {"reason", "not-account-page"}};
                  case Refusal::SignIn: return json::Json{{"refused", true}, {"reason", "sign-in"}};
                  case Refusal::NotAppPage: return json::Json{{"refused", true}, {"reason", "not-app-page"}};
                }
                return json::Json(nullptr);
              }));
}

}  // namespace ostrel::deep_links
