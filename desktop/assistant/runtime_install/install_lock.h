// The state of the assistant installer: one lock that every installation
// holds from start to end, so two never share the managed folders.
#pragma once

#include "desktop/app/async_lock.h"

namespace ostrel::runtime_install {

struct InstallLock {
  app::AsyncLock lock;
};

}  // namespace ostrel::runtime_install
