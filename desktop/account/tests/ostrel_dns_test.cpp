#include "desktop/account/ostrel_dns.h"

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::ostrel_account {
namespace {

using namespace std::chrono_literals;

Address v4(std::string ip) { return {std::move(ip), false}; }
Address v6(std::string ip) { return {std::move(ip), true}; }

TEST(OstrelDns, AddsTheHostingAliasIPv6AddressesOnlyForTheServiceHost) {
  std::vector<Address> ten_v6;
  for (int i = 0; i < 10; ++i) ten_v6.push_back(v6("2001:db8::" + std::to_string(i + 1)));
  struct Case {
    const char* name;
    std::map<std::string, std::vector<Address>> answers;
    std::string host;
    std::vector<Address> expected;  // empty: "Ostrel DNS unavailable"
    bool alias_asked;
  };
  const std::vector<Address> alias_mixed = {v4("192.0.2.9"), v6("2001:db8::9")};
  const Case cases[] = {
      {"IPv4 only", {{"svc.test", {v4("192.0.2.1")}}, {"alias.test", alias_mixed}}, "svc.test",
       {v6("2001:db8::9"), v4("192.0.2.1")}, true},
      {"has IPv6 already", {{"svc.test", {v4("192.0.2.1"), v6("2001:db8::1")}}, {"alias.test", alias_mixed}}, "svc.test",
       {v4("192.0.2.1"), v6("2001:db8::1")}, false},
      {"only the alias answers, first eight", {{"alias.test", ten_v6}}, "svc.test",
       std::vector<Address>(ten_v6.begin(), ten_v6.begin() + 8), true},
      {"alias with IPv4 only", {{"svc.test", {v4("192.0.2.1")}}, {"alias.test", {v4("192.0.2.9")}}}, "svc.test",
       {v4("192.0.2.1")}, true},
      {"nothing anywhere", {{"alias.test", {v4("192.0.2.9")}}}, "svc.test", {}, true},
      {"another host", {{"alias.test", ten_v6}}, "other.test", {}, false},
  };
  for (const auto& c : cases) {
    bool alias_asked = false;
    auto lookup = [&](const std::string& host) {
      if (host == "alias.test") alias_asked = true;
      auto it = c.answers.find(host);
      return it == c.answers.end() ? std::vector<Address>{} : it->second;
    };
    auto got = resolve(c.host, ServiceNames{"svc.test", "alias.test"}, lookup);
    if (c.expected.empty()) {
      EXPECT_EQ(got.error(), "Ostrel DNS unavailable") << c.name;
    } else {
      EXPECT_EQ(got.value(), c.expected) << c.name;
    }
    EXPECT_EQ(alias_asked, c.alias_asked) << c.name;
  }
}

TEST(OstrelDns, ASlowAliasLookupIsNotWaitedFor) {
  auto lookup = [](const std::string& host) -> std::vector<Address> {
    if (host == "alias.test") {
      std::this_thread::sleep_for(1s);
      return {v6("2001:db8::9")};
    }
    return {v4("192.0.2.1")};
  };
  auto started = std::chrono::steady_clock::now();
  auto got = resolve("svc.test", ServiceNames{"svc.test", "alias.test"}, lookup, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 800ms);
  EXPECT_EQ(got.value(), std::vector<Address>{v4("192.0.2.1")});
}

TEST(OstrelDns, TheSystemResolverAnswersLiteralsAndLocalNames) {
  EXPECT_EQ(system_lookup("127.0.0.1"), std::vector<Address>{v4("127.0.0.1")});
  EXPECT_EQ(system_lookup("::1"), std::vector<Address>{v6("::1")});
  EXPECT_TRUE(system_lookup("no-such-host.invalid").empty());
  EXPECT_EQ(resolve("no-such-host.invalid", ServiceNames{"svc.test", std::nullopt}).error(), "Ostrel DNS unavailable");
}

}  // namespace
}  // namespace ostrel::ostrel_account
