#include "desktop/account/ostrel_dns.h"

#include "core/detached_threads.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace ostrel::ostrel_account {

namespace {

// The alias lookup in a thread of its own, abandoned when it overruns.
std::vector<Address> alias_lookup(const std::string& alias, const Lookup& lookup, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<std::vector<Address>>>();
  auto answer = promise->get_future();
  try {
    detached_threads::start([promise, lookup, alias] {
      try {
        promise->set_value(lookup(alias));
      } catch (...) {
        promise->set_value({});
      }
    });
  } catch (const std::system_error&) {
    return {};
  }
  if (answer.wait_for(limit) != std::future_status::ready) return {};
  return answer.get();
}

}  // namespace

std::vector<Address> system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<Address> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      out.push_back({text, false});
    } else if (a->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
      out.push_back({text, true});
    }
  }
  ::freeaddrinfo(found);
  // The system lists an address once per socket type it could serve; keep the first.
  std::vector<Address> unique;
  for (auto& a : out) {
    if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(std::move(a));
  }
  return unique;
}

std::expected<std::vector<Address>, std::string> resolve(const std::string& host, const ServiceNames& names,
                                                         const Lookup& lookup, std::chrono::milliseconds alias_limit) {
  std::vector<Address> answer = lookup(host);
  bool has_v6 = std::any_of(answer.begin(), answer.end(), [](const Address& a) { return a.v6; });
  if (host == names.host && !has_v6 && names.hosting_alias) {
    std::vector<Address> extra;
    for (auto& a : alias_lookup(*names.hosting_alias, lookup, alias_limit)) {
      if (a.v6 && extra.size() < kMaxAliasAddresses) extra.push_back(std::move(a));
    }
    answer.insert(answer.begin(), extra.begin(), extra.end());
  }
  if (answer.empty()) return std::unexpected(std::string(kDnsUnavailableText));
  return answer;
}

}  // namespace ostrel::ostrel_account
