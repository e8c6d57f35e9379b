// The message actions' state: the access table of the message sources with
// its generation, the registry of prepared messages a confirmation may
// still send, the permit that lets one confirmation run at a time, and the
// flag set when the program exits.
//
// Lock order: `access_lock` before `prepared_lock`; neither is held across
// a wait. The generation is raised while `access_lock` is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"

namespace ostrel::message_actions {

// What the message actions reach outside themselves (the source reviews
// of other areas, the clock, the waits, the iMessage sender); defined in
// desktop/replies/message_actions/roads.h.
struct Roads;

// The registration of one prepared message: whom it was prepared for,
// under which account and access generations, bound to which route.
struct PreparedEntry {
  std::string owner;
  std::uint64_t account_generation = 0;
  std::uint64_t access_generation = 0;
  std::string fingerprint;
};

struct MessageState {
  // Registrations beyond this many empty the registry first.
  static constexpr std::size_t kMaxPrepared = 101;

  std::mutex reads_lock, sends_lock;
  app::JsonMap reads, sends;
  std::atomic<std::uint64_t> generation{0};  // the access generation
  app::AsyncLock confirm_permit;             // taken without waiting
  std::atomic<bool> stop{false};             // set when the program exits
  std::mutex access_lock;
  std::map<std::string, std::string> access;  // source -> "off", "read_only" or "interact"
  std::mutex prepared_lock;
  std::map<std::string, PreparedEntry> prepared;  // client request id -> registration
  std::mutex roads_lock;
  std::shared_ptr<const Roads> roads;  // none: the program's own
};

}  // namespace ostrel::message_actions
