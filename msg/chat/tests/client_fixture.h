// The messaging client's tests on the loopback relay: accounts registered
// with their devices' identities and pre-keys, a loop per test body, and
// waits for the events a client hands out. Tests wait for what they expect
// (events, the relay's acknowledgements), never for a quiet while.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "msg/chat/client.h"
#include "msg/signal/tests/seeded_random.h"
#include "testing/msg_relay/memory_chat_store.h"
#include "testing/msg_relay/msg_relay.h"

namespace ostrel::msg::client_testing {

using namespace std::chrono_literals;
using testing::MemoryChatStore;
using testing::MsgRelay;

// Runs one test body on a loop of its own. The body hangs up every client
// before it ends; the loop then stops, dropping what the closed connections
// still wait for.
template <typename T>
T run(std::function<asio::awaitable<T>()> body) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, body(), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out = std::move(value);
    io.stop();
  });
  io.run();
  return std::move(*out);
}

inline Handle handle(const char* text) { return *Handle::parse(text); }

// One device of an account, with its store and client.
struct Device {
  MemoryChatStore store;
  std::unique_ptr<Client> client;
};

// An account registered on the relay with `devices` devices, each with its
// identity and pre-keys stored; the devices' clients are opened, not connected.
struct Account {
  std::vector<std::unique_ptr<Device>> devices;
  Handle name;
  SigningKey account_key;

  Account(MsgRelay& relay, const char* who, int count, std::uint32_t seed, ClientConfig config)
      : name(handle(who)), account_key(SigningKey::from_seed(Bytes(32, static_cast<std::uint8_t>(seed)))) {
    ::ostrel::msg::testing::SeededRandom random(seed);
    std::vector<DeviceCert> certs;
    std::vector<LocalIdentity> identities;
    std::vector<PreKeyState> states;
    std::vector<PreKeyUpload> uploads;
    for (int i = 1; i <= count; ++i) {
      Bytes seed_bytes(32);
      random.fill(seed_bytes);
      auto device_key = SigningKey::from_seed(seed_bytes);
      auto identity = KeyPair::generate(random);
      auto cert = DeviceCert::issue(account_key, name, static_cast<std::uint32_t>(i), identity.public_key,
                                    device_key.public_key(), 1, 1, "Ostrel for Mac");
      auto [state, upload] = PreKeyState::generate(device_key, 5, 2, random);
      certs.push_back(cert);
      identities.push_back(LocalIdentity{{name, static_cast<std::uint32_t>(i)},
                                         i == 1 ? std::optional(account_key.clone()) : std::nullopt,
                                         account_key.public_key(), std::move(device_key), std::move(identity), cert});
      states.push_back(std::move(state));
      uploads.push_back(std::move(upload));
    }
    auto list = DeviceList::issue(account_key, name, 1, 1, certs);
    config.relay_url = relay.url();
    for (int i = 0; i < count; ++i) {
      auto device = std::make_unique<Device>();
      device->store.save_identity(identities[i]);
      device->store.save_prekeys(states[i]);
      device->client = std::move(*Client::open(config, device->store));
      devices.push_back(std::move(device));
    }
    // Register the list and publish each device's pre-keys.
    bool ok = run<bool>([&]() -> asio::awaitable<bool> {
      auto conn = co_await RelayConn::connect(relay.url(), 5s);
      if (!conn) co_return false;
      Request reg{0, req::Register{list, ""}};
      auto registered = co_await (*conn)->request(std::move(reg));
      if (!registered || !std::holds_alternative<resp::Ok>(registered->body)) co_return false;
      for (int i = 0; i < count; ++i) {
        auto& client = *devices[i]->client;
        if (!co_await client.reconnect()) co_return false;
        Request up{0, req::UploadPreKeys{uploads[i]}};
        auto uploaded = co_await client.conn()->request(std::move(up));
        if (!uploaded || !std::holds_alternative<resp::Ok>(uploaded->body)) co_return false;
        client.drop_connection();
      }
      co_return true;
    });
    EXPECT_TRUE(ok) << who;
  }

  Client& client(int i = 0) { return *devices[i]->client; }
  // Connections end before the loop they run on does.
  void hang_up() {
    for (auto& d : devices) d->client->drop_connection();
  }
  MemoryChatStore& store(int i = 0) { return devices[i]->store; }
};

template <typename E>
std::vector<E> only(const std::vector<Event>& events) {
  std::vector<E> out;
  for (const auto& e : events) {
    if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
  }
  return out;
}

// Takes a client's events, handling its pushes, until `done` holds of what
// arrived. The budget is generous: a busy machine slows the relay down, it
// does not change what arrives.
using Until = std::function<bool(const std::vector<Event>&)>;
inline asio::awaitable<std::vector<Event>> events_until(Client& client, const Until& done,
                                                 std::chrono::milliseconds budget = 60s) {
  std::vector<Event> out;
  auto deadline = std::chrono::steady_clock::now() + budget;
  while (!done(out)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the awaited events did not come; " << out.size() << " came";
      break;
    }
    auto next = co_await client.next_event(100ms);
    if (!next) {
      ADD_FAILURE() << to_string(next.error());
      break;
    }
    if (*next) out.push_back(std::move(**next));
  }
  co_return out;
}

template <typename E>
Until at_least(std::size_t n) {
  return [n](const std::vector<Event>& events) { return only<E>(events).size() >= n; };
}

// Connects each client and waits for the pre-key top-up its first status asks for.
inline asio::awaitable<std::string> connect_all(const std::vector<Client*>& clients) {
  for (auto* c : clients) {
    auto up = co_await c->reconnect();
    if (!up) co_return "reconnect: " + to_string(up.error());
    Until uploaded = at_least<event::PreKeysUploaded>(1);
    co_await events_until(*c, uploaded);
  }
  co_return "ok";
}

// Connects every device of `accounts` on a loop of its own, runs `body` and
// hangs every account up: "ok", or why the devices could not connect.
inline std::string connected(const std::vector<Account*>& accounts, const std::function<asio::awaitable<void>()>& body) {
  return run<std::string>([&]() -> asio::awaitable<std::string> {
    std::vector<Client*> all;
    for (auto* account : accounts) {
      for (auto& device : account->devices) all.push_back(device->client.get());
    }
    auto up = co_await connect_all(all);
    if (up == "ok") co_await body();
    for (auto* account : accounts) account->hang_up();
    co_return up;
  });
}

// One line per event, for comparing what a device saw with a table.
inline std::string describe(const Event& e) {
  if (auto* m = std::get_if<event::Message>(&e)) return "Message " + m->from.handle.text() + " " + m->text;
  if (auto* s = std::get_if<event::SyncedSent>(&e)) {
    return "SyncedSent " + std::to_string(s->device_id) + " " + s->to.text() + " " + s->text;
  }
  if (auto* r = std::get_if<event::MessageRequest>(&e)) return "MessageRequest " + r->from.handle.text() + " " + r->preview;
  if (auto* c = std::get_if<event::ContactChanged>(&e)) {
    return "ContactChanged " + c->handle.text() + " " + std::to_string(c->state);
  }
  if (auto* i = std::get_if<event::IdentityChanged>(&e)) return "IdentityChanged " + i->handle.text();
  if (auto* r = std::get_if<event::Rejected>(&e)) return "Rejected " + r->reason;
  if (auto* r = std::get_if<event::Receipt>(&e)) {
    return std::string(r->kind == ReceiptKind::Read ? "Read" : "Delivered") + " receipt from " + r->from.handle.text();
  }
  return "event " + std::to_string(e.index());
}

inline std::vector<std::string> described(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (!std::holds_alternative<event::PreKeysUploaded>(e)) out.push_back(describe(e));
  }
  return out;
}

inline std::uint8_t tag_of(Request::Body body) { return Request{0, std::move(body)}.tag(); }

}  // namespace ostrel::msg::client_testing
