// The application-wide Linear state, created empty at start and kept for the
// life of the program.
//
// - `generation` moves by one whenever a connection attempt starts, is
//   cancelled or the connection is removed. Every Linear activity captures
//   it when it starts and stops (or refuses to save) once it has moved.
// - `connecting` is held by the one connection attempt that may run.
// - `store` is held around every read-check-write of the saved connection
//   together with its owner and generation checks.
// - `bridges` opens the connection bridge of an attempt; until the
//   program's bridge server is in place nothing opens one, and a connection
//   attempt fails with "Linear bridge unavailable".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"

namespace ostrel::app {
class AppHandle;
}

namespace ostrel::linear {

// An open connection bridge: the loopback endpoint through which a
// "connect" run of the Linear tool server opens the authorization page and
// hands over credentials. Dropping it stops its server.
class ConnectionBridge {
 public:
  virtual ~ConnectionBridge() = default;
  // "http://127.0.0.1:<port>/linear".
  virtual std::string url() const = 0;
  // The bridge's bearer token.
  virtual std::string token() const = 0;
  // A copy of what the tool server stored through "save_credentials"; an
  // empty object when it stored nothing.
  virtual json::Json pending_credentials() const = 0;
};

// Opens a connection bridge for the owner at the given account generation.
using BridgeStart = std::function<std::expected<std::unique_ptr<ConnectionBridge>, std::string>(
    const app::AppHandle& app, const std::string& owner, std::uint64_t account_generation)>;

struct LinearState {
  std::atomic<std::uint64_t> generation{0};
  app::AsyncLock connecting;
  app::AsyncLock store;
  app::Slot<BridgeStart> bridges;
};

}  // namespace ostrel::linear
