#include "native/photos/change_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <system_error>
#include <thread>

namespace ostrel::photos {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

void watch_tree(int fd, const fs::path& folder, std::map<int, fs::path>& folders) {
  int wd = ::inotify_add_watch(fd, folder.c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return;
  folders[wd] = folder;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    if (it->is_directory(ec) && !it->is_symlink(ec)) watch_tree(fd, it->path(), folders);
  }
}

}  // namespace

bool watch_changes(const fs::path& root, std::function<void()> changed) {
  if (root.empty()) return false;
  int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  auto folders = std::make_shared<std::map<int, fs::path>>();
  watch_tree(fd, root, *folders);
  if (folders->empty()) {
    ::close(fd);
    return false;
  }
  std::thread([fd, folders, changed = std::move(changed)] {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bool any = false;
      for (char* p = buffer; p < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (event->mask & IN_IGNORED) {
          folders->erase(event->wd);
          continue;
        }
        std::string name = event->len > 0 ? std::string(event->name) : std::string();
        if (name.starts_with('.') && name != ".ostrel-library.json") continue;
        any = true;
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
          auto folder = folders->find(event->wd);
          if (folder != folders->end()) watch_tree(fd, folder->second / name, *folders);
        }
      }
      if (any) changed();
    }
  }).detach();
  return true;
}

}  // namespace ostrel::photos
