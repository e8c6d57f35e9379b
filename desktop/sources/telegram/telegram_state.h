// The managed state that the Telegram access mode shares with the export
// import: the import's one permit, the cancel generation every cancel (and
// every switch away from read-only, and the program's exit) advances, and
// whether Telegram is read-only now.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app/async_lock.h"

namespace ostrel::app {
class AppHandle;
}

namespace ostrel::telegram {

// The owner's choice in the open-file dialog: a path, nothing when the
// dialog was closed without one, or why no dialog could open. Blocks until
// the owner chose.
using FileChoice = std::expected<std::optional<std::string>, std::string>;
using FilePicker = std::function<FileChoice(const app::AppHandle& app, const std::string& title,
                                            const std::string& filter, const std::string& extension)>;

struct TelegramState {
  app::AsyncLock lock;  // held by a running import
  std::shared_ptr<std::atomic<std::uint64_t>> access_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> read_only{false};
  FilePicker picker;  // empty: the shell's own dialog
};

}  // namespace ostrel::telegram
