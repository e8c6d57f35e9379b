// Small records for the store and codec tests.
#pragma once

#include "desktop/peers/ostrel_messages/codec.h"

namespace ostrel::ostrel_messages::testing {

inline msg::Handle handle(std::string_view text) { return *msg::Handle::parse(text); }

inline Id16 id_of(std::uint8_t n) {
  Id16 id{};
  id.fill(n);
  return id;
}

inline msg::LocalIdentity identity(std::string_view name, bool with_account = true) {
  auto& random = msg::system_random();
  Bytes seed(32);
  random.fill(seed);
  auto account = msg::SigningKey::from_seed(seed);
  random.fill(seed);
  auto device_key = msg::SigningKey::from_seed(seed);
  auto pair = msg::KeyPair::generate(random);
  auto cert = msg::DeviceCert::issue(account, handle(name), 1, pair.public_key, device_key.public_key(), 5, 1,
                                     "Ostrel test device");
  return msg::LocalIdentity{{handle(name), 1},
                            with_account ? std::optional(account.clone()) : std::nullopt,
                            account.public_key(),
                            std::move(device_key),
                            std::move(pair),
                            cert};
}

inline HistoryEntry entry(std::uint8_t n, std::string peer, std::int64_t at, bool outgoing = false) {
  return HistoryEntry{id_of(n), std::move(peer), outgoing, at, "text " + std::to_string(n), std::nullopt, false,
                      outgoing};
}

}  // namespace ostrel::ostrel_messages::testing
