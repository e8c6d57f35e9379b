// The message actions' state: the reads and sends under way, the access
// table of the message sources with its generation, the lock that keeps
// sends one at a time and the flag set when the program exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"

namespace ostrel::message_actions {

struct MessageState {
  std::mutex reads_lock, sends_lock;
  app::JsonMap reads, sends;
  std::atomic<std::uint64_t> generation{0};  // the access generation
  app::AsyncLock send_lock;
  std::atomic<bool> stop{false};  // set when the program exits
  std::mutex access_lock;
  std::map<std::string, std::string> access;  // source -> "off", "read_only" or "interact"
};

}  // namespace ostrel::message_actions
