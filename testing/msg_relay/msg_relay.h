// A home relay on 127.0.0.1 for the messaging client's tests, speaking the
// real frames over a real WebSocket (ws, or wss with a given certificate).
// It registers accounts first come, first served; checks every challenge
// answer against the registered device list; keeps pre-keys and hands out
// one one-time key per bundle; reports the pre-key stock after
// authentication; delivers envelopes live (`Sent` status 1) or queues them
// (status 2) until the device connects and acknowledges them. Like a relay,
// it closes a connection whose client sends a message or frame over
// 256 KiB.
//
// A test scripts faults: `first_frame` replaces the challenge (empty: say
// nothing), `script` answers a request in place of the relay (frames to
// send, a close, or frames held back until `release_held`).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "msg/proto/frames.h"

namespace ostrel::msg::testing {

struct RelayTls {
  std::string certificate_file;
  std::string key_file;
};

class MsgRelay {
 public:
  struct Reply {
    Bytes frame;        // one binary message
    bool close = false; // close the connection instead
    bool held = false;  // send only when the test calls release_held
  };
  using Script = std::function<std::optional<std::vector<Reply>>(const Request&)>;

  explicit MsgRelay(std::optional<RelayTls> tls = std::nullopt);
  ~MsgRelay();

  // "ws://localhost:PORT/" or "wss://localhost:PORT/".
  std::string url() const;
  std::string domain() const { return "relay.test"; }

  // The first frame applies to later connections, the script to later requests.
  void set_first_frame(std::optional<Bytes> frame);
  void set_script(Script script);
  void release_held();
  // Stops listening and closes every open connection: the relay is gone
  // for its clients. Returns once it is done.
  void go_down();
  // Pushes a raw binary message to every open connection.
  void push_raw(Bytes frame);
  // Drops a handle's account with its devices' pre-keys and queues, as the
  // relay's operator does for an owner who lost their keys and starts over:
  // the handle can be registered again, under a new account key. Returns
  // once it is done.
  void forget_account(const std::string& handle);

  // How many requests of a tag arrived, over all connections.
  int count(std::uint8_t tag) const;
  // Whether an authenticated device acknowledged this envelope id.
  bool acked(const Id16& envelope_id) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Frame helpers for scripts.
Bytes frame_of(const Response& response);

}  // namespace ostrel::msg::testing
