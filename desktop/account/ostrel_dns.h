// Name resolution for the account service (`OstrelDns`): host names are
// resolved through the system, and for the account service's own host name
// only, when the system gave no IPv6 address, up to eight IPv6 addresses of
// the hosting alias (looked up within two seconds) are tried first. An empty
// answer is the error "Ostrel DNS unavailable". Keeps nothing between calls.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ostrel_account {

inline constexpr char kDnsUnavailableText[] = "Ostrel DNS unavailable";
inline constexpr std::size_t kMaxAliasAddresses = 8;
inline constexpr std::chrono::milliseconds kAliasLookupLimit{2000};

// The names the resolution treats specially.
struct ServiceNames {
  std::string host;                          // the account service's host name
  std::optional<std::string> hosting_alias;  // a second name of the same service
};

struct Address {
  std::string ip;  // numeric, without brackets
  bool v6 = false;

  bool operator==(const Address&) const = default;
};

// A system lookup: the host's addresses in order; an error counts as none.
using Lookup = std::function<std::vector<Address>(const std::string& host)>;

std::vector<Address> system_lookup(const std::string& host);

std::expected<std::vector<Address>, std::string> resolve(const std::string& host, const ServiceNames& names,
                                                         const Lookup& lookup = system_lookup,
                                                         std::chrono::milliseconds alias_limit = kAliasLookupLimit);

}  // namespace ostrel::ostrel_account
