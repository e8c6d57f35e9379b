// The managed state of the message archive: one pass at a time (its lock),
// the last server answer and the sources the owner let the archive read,
// the stop flag the exit sequence sets, and the pass-requested flag that
// `message_archive_sync_now`, relinks and the Telegram feed set.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/json.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"
#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

struct MessageArchiveState {
  app::AsyncLock lock;
  app::Slot<json::Json> grant, status;  // status: the last server answer
  std::atomic<bool> stop{false};
  std::atomic<bool> sync_now{false};
  std::atomic<bool> running{false};  // a pass is under way
  // The cloud archive; none: the program's Driver, which cannot reach it.
  app::Slot<std::shared_ptr<Driver>> driver;
  // Media fetchers by download kind; a kind without one is unavailable.
  app::Slot<std::map<std::string, Fetcher>> fetchers;
  // Media openers by archive source; a source without one reads its
  // attachment folder.
  app::Slot<std::map<std::string, MediaOpener>> openers;
  std::chrono::milliseconds pass_interval{300'000};
  std::chrono::milliseconds poll{500};
};

}  // namespace ostrel::message_archive
