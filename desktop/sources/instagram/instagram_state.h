// The managed state of the Instagram bridge. `operation` is the one lock
// that keeps Instagram worker runs and the operations around them apart for
// the whole program; `refreshes` guards the deadlines of automatic refreshes
// and of the shared relationship-read hold. The session store is made on
// first use and lives as long as the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/app/async_lock.h"
#include "desktop/sources/telegram/telegram_state.h"

namespace ostrel::instagram {

namespace session {
class Store;
}

using RefreshClock = std::chrono::steady_clock;
using RefreshMap = std::unordered_map<std::string, RefreshClock::time_point>;

// The refresh deadlines behind a lock of their own.
struct Refreshes {
  app::AsyncLock lock;
  RefreshMap deadlines;  // held only under `lock`
};

struct InstagramState {
  app::AsyncLock operation;
  Refreshes refreshes;
  // How long an owner's request waits for a busy operation lock.
  std::chrono::milliseconds operation_wait{150'000};

  // At most two Story videos download at once.
  app::AsyncLock video_reads{2};
  // At most two message videos or voice messages download at once.
  app::AsyncLock dm_reads{2};
  // One post or Story is saved to a contact at a time.
  app::AsyncLock saving{1};

  std::mutex store_lock;
  std::shared_ptr<session::Store> store;  // made by the first caller that needs it

  // Where Python 3 and Git are looked for; none: the usual folders.
  std::optional<std::vector<std::filesystem::path>> tool_folders;
  // The owner's choice of a session file or a saved preview; empty: the
  // shell's own dialog.
  telegram::FilePicker picker;
};

}  // namespace ostrel::instagram
