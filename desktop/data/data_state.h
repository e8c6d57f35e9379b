// The data actions' state: one asynchronous lock, held by a saved action
// while it runs and by an archive sync throughout; a second caller is told
// that the data is busy instead of waiting.
#pragma once

#include "desktop/app/async_lock.h"

namespace ostrel::ostrel_data {

struct DataState {
  app::AsyncLock lock;
};

}  // namespace ostrel::ostrel_data
