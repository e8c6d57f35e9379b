// The process-wide state of the face reply queue: the gate that keeps two
// ticks from running at once (tried, never waited for), the rotation
// through long candidate lists and the conversations drafted lately. The
// rotation and the attempts belong to one owner key each and start over
// when it changes; their locks are held only for a few steps, never across
// an await.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "desktop/app/async_lock.h"

namespace ostrel::face_queue {

struct Attempts {
  std::string owner;
  std::map<std::string, std::int64_t> expiry;  // attempt key → Unix seconds
};

struct Rotation {
  std::string owner;
  std::uint64_t offset = 0;
};

struct FaceQueueState {
  std::mutex attempts_lock;
  Attempts attempts;
  std::mutex rotation_lock;
  Rotation rotation;
  app::AsyncLock queue_gate;
};

}  // namespace ostrel::face_queue
