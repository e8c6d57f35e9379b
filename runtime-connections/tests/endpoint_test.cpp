#include <gtest/gtest.h>

#include "runtime-connections/loopback_http.h"

namespace ostrel::runtimes::local {
namespace {

TEST(Endpoint, AcceptsLoopbackAddressesInTheirNormalForm) {
  struct Case {
    std::string text, base, host;
  };
  const Case cases[] = {
      {"  http://localhost:11434 \n", "http://localhost:11434/v1", "127.0.0.1:11434"},
      {"http://LOCALHOST:1234", "http://localhost:1234/v1", "127.0.0.1:1234"},
      {"http://[::1]:8080/v1/", "http://[::1]:8080/v1", "[::1]:8080"},
      {"http://::1:8080", "http://[::1]:8080/v1", "[::1]:8080"},
      {"http://127.0.0.1:0080/v1/", "http://127.0.0.1:80/v1", "127.0.0.1:80"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/v1", "127.0.0.1:65535"},
      {"\xE2\x80\x83http://127.0.0.1:1\xC2\xA0", "http://127.0.0.1:1/v1", "127.0.0.1:1"},  // Unicode spaces around
  };
  for (const auto& c : cases) {
    auto e = Endpoint::parse(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->base, c.base) << c.text;
    EXPECT_EQ(e->host_header(), c.host) << c.text;
  }
}

TEST(Endpoint, RefusesEverythingElseWithOneSentence) {
  const std::string refused[] = {
      "",
      "   ",
      "http://127.0.0.1",
      "http://127.0.0.1:0",
      "http://127.0.0.1:65536",
      "http://127.0.0.1:123456",
      "http://127.0.0.1:+80",
      "http://127.0.0.1:11434/api",
      "http://user@127.0.0.1:11434",
      "http://192.168.1.5:11434",
      "https://127.0.0.1:11434",
      "HTTP://127.0.0.1:11434",
      "http://127.0.0.1 :11434",
      "http://127.0.0.1:11434/v1\x01",
      "http://localhost.:11434",
      "http://[::2]:80",
      "http://127.0.0.1:80" + std::string(190, '/'),
  };
  for (const auto& text : refused) {
    auto e = Endpoint::parse(text);
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error(), kLoopbackOnlyText);
  }
  // The length limit applies after trimming: 200 bytes pass the length test.
  std::string at_limit = "http://127.0.0.1:80/v1";
  at_limit = std::string(178, ' ') + at_limit;
  EXPECT_TRUE(Endpoint::parse(at_limit + "   "));
  std::string over = "http://127.0.0.1:80" + std::string(182, '0');
  EXPECT_FALSE(Endpoint::parse(over));
}

}  // namespace
}  // namespace ostrel::runtimes::local
