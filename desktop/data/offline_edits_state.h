// The offline edits' state: one asynchronous lock held across every change
// and replay of the queue.
#pragma once

#include "desktop/app/async_lock.h"

namespace ostrel::offline_edits {

struct OfflineEditsState {
  app::AsyncLock lock;
};

}  // namespace ostrel::offline_edits
