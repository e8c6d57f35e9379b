// What the client's tests share: short limits, the peer's scenarios and a
// client on a child that says nothing.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/framing.h"
#include "testing/acp_peer.h"
#include "testing/setup_skip.h"

namespace ostrel::runtimes::acp {

using namespace std::chrono_literals;

inline ClientLimits quick_limits() {
  ClientLimits limits;
  limits.channel = ChannelLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(50)};
  limits.request = 5s;
  limits.session_new = 5s;
  limits.authenticate = 5s;
  limits.steer_wait = 5s;
  limits.settle_wait = 2s;
  limits.earlier_calls = 5s;
  limits.idle = 10s;
  limits.total = 30s;
  return limits;
}

// The modes a runtime offers, by id.
inline json::Json modes(std::initializer_list<const char*> ids) {
  json::Json available = json::Json::array();
  for (const char* id : ids) available.push_back({{"id", id}, {"name", id}});
  return {{"availableModes", available}, {"currentModeId", *ids.begin()}};
}

// A client whose child reads its input and never answers, for the parts
// that only read answers.
inline Client silent_client() {
  process::SpawnOptions options;
  options.argv = {"/bin/sleep", "30"};
  options.new_process_group = true;
  options.discard_stderr = true;
  auto child = process::Child::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  return Client(Channel(std::move(*child), std::nullopt, quick_limits().channel), quick_limits());
}

#define SKIP_WITHOUT_PEER()                                                            \
  if (!testing::AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer"

}  // namespace ostrel::runtimes::acp
