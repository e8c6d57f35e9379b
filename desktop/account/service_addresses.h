// The addresses of the account service. Everything hangs off one origin,
// the issuer (scheme and host, no trailing slash): a setting of the program
// whose default is the built-in address. The hosting alias is a second host
// name of the built-in service, used only by the name resolution.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

inline constexpr char kDefaultIssuer[] = "https://ostrel.app";
inline constexpr char kDefaultHostingAlias[] = "ostrel-app.fly.dev";

struct ServiceAddresses {
  std::string issuer;
  std::string host;                          // the issuer's host name
  std::optional<std::string> hosting_alias;  // only for the built-in issuer

  std::string api_base() const { return issuer + "/api/v1"; }
  std::string tool_endpoint() const { return issuer + "/api/mcp"; }
  std::string personal_tool_endpoint() const { return issuer + "/api/mcp/personal"; }
  std::string token_endpoint() const { return issuer + "/api/oauth/token"; }
  std::string registration_endpoint() const { return issuer + "/api/oauth/register"; }
  std::string userinfo_endpoint() const { return issuer + "/api/oauth/userinfo"; }
  std::string revocation_endpoint() const { return issuer + "/api/oauth/revoke"; }
};

// The addresses for an issuer setting; none gives the built-in service.
ServiceAddresses service_addresses(const std::optional<std::string>& setting);
// The addresses of this application's account service setting.
ServiceAddresses addresses(const app::AppHandle& app);

// An account service the owner names instead of the built-in one (the
// program reads OSTREL_ACCOUNT_SERVICE): an https origin, or an http one on
// this computer (127.0.0.1, localhost or [::1]), such as the local stand-in.
// Gives the issuer without a trailing slash, or why the address is refused.
std::expected<std::string, std::string> named_account_service(std::string_view text);

// The account service that issued a session, from the session's resource:
// its API base, tool endpoint or personal tool endpoint. None when the
// resource is none of these on an origin a service may have (as
// `named_account_service` takes it).
std::optional<std::string> issuing_service(std::string_view resource);

// The host of an address ("https://host:port/path" gives "host", an IPv6
// literal without its brackets); empty when there is none.
std::string host_of(std::string_view url);

}  // namespace ostrel::ostrel_account
