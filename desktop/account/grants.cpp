#include "desktop/account/grants.h"

#include <algorithm>
#include <array>

#include "core/json.h"
#include "desktop/account/slots.h"

namespace ostrel::ostrel_account {

namespace {

enum class Resource { Api, Tool, PersonalTool };

struct Purpose {
  std::string_view name;
  std::string_view slot;
  Resource resource;
  std::string_view scope;
};

constexpr std::array<Purpose, 9> kPurposes = {{
    {"tools", "ostrel-tools", Resource::Tool, kToolsScope},
    {"mail", "ostrel-mail", Resource::Tool, "openid email mail.read offline_access"},
    {"goals", "ostrel-goals", Resource::Tool, "openid email desktop.actions context.read context.write offline_access"},
    {"qa", "ostrel-qa", Resource::PersonalTool,
     "openid email context.read context.write context.delete offline_access"},
    {"social", "ostrel-social", Resource::Api, "openid email social.mirror.write offline_access"},
    {"archive", "ostrel-archive", Resource::Api, "openid email archive.read offline_access"},
    {"avatars", "ostrel-avatars", Resource::Api, "openid email avatars.write offline_access"},
    {"messages", "ostrel-messages", Resource::Api, "openid email messages.write offline_access"},
    {"interactions", "ostrel-interactions", Resource::Api, "openid email context.write offline_access"},
}};

struct Required {
  std::string_view slot;
  std::string_view scope;
};

constexpr std::array<Required, 9> kRequiredScopes = {{
    {"ostrel-user", "desktop.session"},
    {"ostrel-archive", "archive.read"},
    {"ostrel-interactions", "context.write"},
    {"ostrel-qa", "context.write"},
    {"ostrel-social", "social.mirror.write"},
    {"ostrel-mail", "mail.read"},
    {"ostrel-avatars", "avatars.write"},
    {"ostrel-messages", "messages.write"},
    {"ostrel-goals", "desktop.actions"},
}};

constexpr char kSignInScopeText[] =
    "Select Sign in to the full Ostrel app in your browser to finish desktop sign-in.";
constexpr char kExtraPermissionText[] = "The extra permission was not granted. Reconnect and select it in the browser.";
constexpr char kGoalsText[] =
    "Goal tools currently require explicit life-context read and write consent. Reconnect or keep goal tools "
    "disconnected.";
constexpr char kQaText[] =
    "The full Ostrel tool connection needs explicit read, write and reviewed delete permissions. Keep it "
    "disconnected if you do not want this access.";

constexpr std::size_t kMaxMissingScopes = 12;
constexpr std::size_t kMaxMissingScopeBytes = 80;

bool contains(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string resource_of(const ServiceAddresses& a, Resource r) {
  switch (r) {
    case Resource::Api: return a.api_base();
    case Resource::Tool: return a.tool_endpoint();
    case Resource::PersonalTool: return a.personal_tool_endpoint();
  }
  return {};
}

std::expected<bool, std::string> stored_grant_ready(const app::AppHandle& app, std::string_view owner,
                                                   std::string_view slot, const std::string& resource,
                                                   std::string_view scope) {
  auto session = load_slot_mode(app, slot, keychain::Interaction::Never);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return false;
  const Session& s = **session;
  return s.user.sub == owner && s.resource == resource && s.has_scope(scope);
}

bool scope_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxMissingScopeBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
  });
}

std::string failure_reason(std::uint16_t status, const json::Json& body) {
  const json::Json* detail = &body;
  if (body.is_object()) {
    if (auto error = body.find("error"); error != body.end() && error->is_object()) {
      if (auto data = error->find("data"); data != error->end()) detail = &*data;
    }
  }
  std::optional<std::string> code;
  if (detail->is_object()) {
    if (auto c = detail->find("code"); c != detail->end() && c->is_string()) code = c->get<std::string>();
  }
  if (!code && body.is_object()) {
    if (auto e = body.find("error"); e != body.end() && e->is_string()) code = e->get<std::string>();
  }
  if (code == "invalid_token") {
    return "invalid_token: the service rejected this connection's authorization. Reconnect this Ostrel permission.";
  }
  if (code == "USER_ACTION_REQUIRED") {
    return "USER_ACTION_REQUIRED: this operation requires action in Ostrel or is not released for this connector. "
           "Reconnecting is not an established fix.";
  }
  if (code == "INSUFFICIENT_SCOPE" || code == "insufficient_scope") {
    std::vector<std::string> missing;
    if (detail->is_object()) {
      if (auto list = detail->find("missing_scopes"); list != detail->end() && list->is_array()) {
        for (const auto& item : *list) {
          if (missing.size() == kMaxMissingScopes) break;
          if (item.is_string() && scope_name(item.get_ref<const std::string&>())) {
            missing.push_back(item.get<std::string>());
          }
        }
      }
    }
    if (missing.empty()) {
      return "INSUFFICIENT_SCOPE: this grant or connector profile does not permit this operation. Missing scope "
             "was not supplied; reconnecting may not resolve a profile restriction.";
    }
    std::string joined;
    for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
    return "INSUFFICIENT_SCOPE: missing " + joined + ". Reauthorize only if you want to grant this access.";
  }
  if (status == 401) return "Authorization was rejected; reconnect this Ostrel permission.";
  if (status == 403) {
    return "Access was denied. The service did not supply a recognized reason; do not assume missing write scope "
           "or recommend reconnecting as a proven fix.";
  }
  return "The service could not complete the request. Preserve the saved request before retrying.";
}

}  // namespace

std::expected<Grant, std::string> grant(const ServiceAddresses& addresses, std::string_view purpose) {
  for (const auto& p : kPurposes) {
    if (p.name == purpose) return Grant{std::string(p.slot), resource_of(addresses, p.resource), std::string(p.scope)};
  }
  return std::unexpected(std::string(kUnknownPermissionText));
}

std::expected<void, std::string> granted_scope_check(std::string_view slot,
                                                     const std::optional<std::string>& granted_scope) {
  std::vector<std::string> words = granted_scope ? scope_words(*granted_scope) : std::vector<std::string>{};
  if (slot == "ostrel-user") {
    if (!granted_scope || !contains(words, "desktop.session")) return std::unexpected(std::string(kSignInScopeText));
    return {};
  }
  std::string_view required = "desktop.actions";
  for (const auto& r : kRequiredScopes) {
    if (r.slot == slot) required = r.scope;
  }
  if (!granted_scope || !contains(words, required)) return std::unexpected(std::string(kExtraPermissionText));
  if (slot == "ostrel-goals" && !(contains(words, "context.read") && contains(words, "context.write"))) {
    return std::unexpected(std::string(kGoalsText));
  }
  if (slot == "ostrel-qa" &&
      !(contains(words, "context.read") && contains(words, "context.write") && contains(words, "context.delete"))) {
    return std::unexpected(std::string(kQaText));
  }
  return {};
}

std::expected<bool, std::string> mail_grant_ready(const app::AppHandle& app, std::string_view owner) {
  return stored_grant_ready(app, owner, "ostrel-mail", addresses(app).tool_endpoint(), "mail.read");
}

std::expected<bool, std::string> avatars_grant_ready(const app::AppHandle& app, std::string_view owner) {
  return stored_grant_ready(app, owner, "ostrel-avatars", addresses(app).api_base(), "avatars.write");
}

std::expected<bool, std::string> messages_grant_ready(const app::AppHandle& app, std::string_view owner) {
  return stored_grant_ready(app, owner, "ostrel-messages", addresses(app).api_base(), "messages.write");
}

std::expected<bool, std::string> interaction_grant_ready(const app::AppHandle& app, std::string_view owner) {
  return stored_grant_ready(app, owner, "ostrel-interactions", addresses(app).api_base(), "context.write");
}

bool messages_session_ready(const Session& session, std::string_view owner, std::string_view api_base) {
  return session.user.sub == owner && session.resource == api_base && session.has_scope("messages.write");
}

bool tools_built_in(const std::optional<Session>& session, std::string_view owner) {
  return session && session->user.sub == owner && session->has_scope("desktop.session");
}

bool contact_sync_scopes(const std::vector<std::string>& granted) {
  return contains(granted, "desktop.actions") &&
         (contains(granted, "context.people.read") || contains(granted, "context.read")) &&
         (contains(granted, "context.people.write") || contains(granted, "context.write"));
}

bool tools_scopes_complete(const std::vector<std::string>& granted) {
  for (const auto& name : scope_words(kToolsScope)) {
    if (name == "openid" || name == "email" || name == "offline_access") continue;
    if (!contains(granted, name)) return false;
  }
  return std::none_of(granted.begin(), granted.end(), [](const std::string& name) {
    return name.find("delete") != std::string::npos || name == "mail.read" || name == "context.write" ||
           name == "context.read";
  });
}

std::expected<void, ToolsGrantFailure> tools_grant_status(std::uint16_t status) {
  auto failed = [](ToolsGrantFault fault, const char* text) {
    return std::unexpected(ToolsGrantFailure{fault, text});
  };
  if (status >= 200 && status <= 299) return {};
  if (status == 401 || status == 403) {
    return failed(ToolsGrantFault::SignInAgain, "Sign in to Ostrel again to use your calendar and contacts in chat.");
  }
  if (status == 404 || status == 405) return failed(ToolsGrantFault::Unavailable, kToolsGrantUnavailableText);
  if (status == 429) {
    return failed(ToolsGrantFault::Other, "Ostrel is busy setting up calendar access. Try again in a few minutes.");
  }
  return failed(ToolsGrantFault::Other, "Ostrel could not set up calendar access right now. Try again shortly.");
}

std::string grant_failure(std::uint16_t status, std::string_view body) {
  auto parsed = json::parse_strict(body);
  json::Json value = parsed ? std::move(*parsed) : json::Json(nullptr);
  return "Ostrel returned HTTP " + std::to_string(status) + ". " + failure_reason(status, value);
}

bool tools_grant_renewable(std::string_view error) {
  for (std::string_view marker : {"Connect this Ostrel permission first", "Permission belongs to another account or resource",
                                  "Ostrel permission expired or revoked", "invalid_token:", "Authorization was rejected"}) {
    if (error.find(marker) != std::string_view::npos) return true;
  }
  constexpr std::string_view kMissing = "INSUFFICIENT_SCOPE: missing ";
  auto start = error.find(kMissing);
  if (start == std::string_view::npos) return false;
  std::string_view rest = error.substr(start + kMissing.size());
  if (auto again = rest.find(kMissing); again != std::string_view::npos) rest = rest.substr(0, again);
  if (auto stop = rest.find(". "); stop != std::string_view::npos) rest = rest.substr(0, stop);
  auto tools = scope_words(kToolsScope);
  while (true) {
    auto comma = rest.find(", ");
    std::string_view piece = rest.substr(0, comma);
    if (!contains(tools, piece)) return false;
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 2);
  }
}

}  // namespace ostrel::ostrel_account
