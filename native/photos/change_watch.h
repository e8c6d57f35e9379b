// Watches a folder and every visible folder below it (inotify) and calls
// `changed` on its own thread after any file or folder in them was made,
// written, moved or removed. The watch runs until the process ends; false
// when it could not be started.
#pragma once

#include <filesystem>
#include <functional>

namespace ostrel::photos {

bool watch_changes(const std::filesystem::path& root, std::function<void()> changed);

}  // namespace ostrel::photos
