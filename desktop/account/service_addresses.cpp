#include "desktop/account/service_addresses.h"

namespace ostrel::ostrel_account {

ServiceAddresses service_addresses(const std::optional<std::string>& setting) {
  ServiceAddresses a;
  a.issuer = setting.value_or(kDefaultIssuer);
  while (a.issuer.ends_with('/')) a.issuer.pop_back();
  a.host = host_of(a.issuer);
  if (!setting || *setting == kDefaultIssuer) a.hosting_alias = kDefaultHostingAlias;
  return a;
}

ServiceAddresses addresses(const app::AppHandle& app) { return service_addresses(app.options().account_service); }

std::expected<std::string, std::string> named_account_service(std::string_view text) {
  auto refused = [&](const char* why) {
    return std::unexpected("the account service " + std::string(text) + " " + why);
  };
  bool secure = text.starts_with("https://");
  if (!secure && !text.starts_with("http://")) return refused("is not an http or https address");
  while (text.ends_with('/')) text.remove_suffix(1);
  std::string_view authority = text.substr(text.find("://") + 3);
  if (authority.empty() || authority.find_first_of("/?#@ \t") != std::string_view::npos) {
    return refused("must be an origin: a scheme and a host, with a port at most");
  }
  std::string host = host_of(text);
  if (host.empty()) return refused("names no host");
  if (!secure && host != "127.0.0.1" && host != "localhost" && host != "::1") {
    return refused("uses plain http, which is allowed only on this computer");
  }
  return std::string(text);
}

std::optional<std::string> issuing_service(std::string_view resource) {
  // The longest suffix first: "/api/mcp/personal" also ends the tool endpoint.
  for (std::string_view suffix : {"/api/mcp/personal", "/api/mcp", "/api/v1"}) {
    if (!resource.ends_with(suffix)) continue;
    std::string_view origin = resource.substr(0, resource.size() - suffix.size());
    if (origin.ends_with('/')) return std::nullopt;
    auto named = named_account_service(origin);
    if (!named || *named != origin) return std::nullopt;
    return std::move(*named);
  }
  return std::nullopt;
}

std::string host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close != std::string_view::npos) host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  // Host names compare without regard to case; addresses read from pages
  // come lower-cased, so the configured one is too.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

}  // namespace ostrel::ostrel_account
