#include "desktop/peers/ostrel_messages/relay_url.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_messages {
namespace {

TEST(RelayAddress, AcceptsSecureOrLocalRelays) {
  struct Case {
    std::string typed;
    std::string want;  // the accepted address, or the text shown
  };
  std::string hint(kRelayHint), wss(kUseWss);
  std::vector<Case> cases = {
      {"  wss://Relay.Example.org/v1\n", "wss://Relay.Example.org/v1"},
      {"\xC2\xA0wss://relay.example.org:8443\xE3\x80\x80", "wss://relay.example.org:8443"},
      {"WSS://10.0.0.1/v1", "WSS://10.0.0.1/v1"},
      {"ws://localhost:8080/v1", "ws://localhost:8080/v1"},
      {"ws://127.0.0.1/v1", "ws://127.0.0.1/v1"},
      {"ws://127.1.2.3/", "ws://127.1.2.3/"},
      {"ws://0x7f.1/", "ws://0x7f.1/"},
      {"ws://100.64.0.0/", "ws://100.64.0.0/"},
      {"ws://100.127.255.255/", "ws://100.127.255.255/"},
      {"ws://relay.example.ts.net/v1", "ws://relay.example.ts.net/v1"},
      {"ws://[::1]:9000/v1", "ws://[::1]:9000/v1"},
      {"ws://[0:0::1]/", "ws://[0:0::1]/"},
      {"ws://100.128.0.1/", wss},
      {"ws://10.0.0.1/", wss},
      {"ws://192.168.1.2/", wss},
      {"ws://relay.example.org/", wss},
      {"ws://ts.net/", wss},
      {"ws://[::2]/", wss},
      {"ws://relay.example.org/" + std::string(600, 'a'), wss},
      {"wss://relay.example.org/" + std::string(600, 'a'), hint},
      {"wss://relay.example.org/" + std::string(512 - 24, 'a'), "wss://relay.example.org/" + std::string(488, 'a')},
      {"https://relay.example.org/v1", hint},
      {"http://localhost/", hint},
      {"relay.example.org", hint},
      {"wss://", hint},
      {"wss://r\xC3\xA9lay.example.org/", hint},
      {"ws://256.0.0.1/", hint},
      {"", hint},
  };
  for (const auto& c : cases) {
    auto got = check_relay_url(c.typed);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.typed;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_messages
