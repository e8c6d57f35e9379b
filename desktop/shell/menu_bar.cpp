#include "desktop/shell/menu_bar.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include <spdlog/spdlog.h>

namespace ostrel::menu_bar {

namespace {

using app::TrayItem;

constexpr char kMainWindow[] = "main";

// A handle on an entry of the installed menu. The tray owns its entries: the
// handle does not keep one, so it is empty once the tray (and its shell) has
// ended. Each installation takes the handle over.
class Handle {
 public:
  void set(const std::shared_ptr<app::TrayEntry>& entry) {
    std::lock_guard guard(lock_);
    entry_ = entry;
  }
  std::shared_ptr<app::TrayEntry> get() {
    std::lock_guard guard(lock_);
    return entry_.lock();
  }

 private:
  std::mutex lock_;
  std::weak_ptr<app::TrayEntry> entry_;
};

Handle& ostrel_it_handle() {
  static auto* handle = new Handle;
  return *handle;
}

Handle& auto_reply_handle() {
  static auto* handle = new Handle;
  return *handle;
}

const std::array<TrayItem, 5>& items() {
  static const std::array<TrayItem, 5> kItems{{
      {kOstrelIt, "Ostrel it", TrayItem::Kind::Plain, false, false},
      {kAutoReplyPause, "Pause auto-replies", TrayItem::Kind::Check, false, false},
      {"", "", TrayItem::Kind::Separator, true, false},
      {kShow, "Show Ostrel", TrayItem::Kind::Plain, true, false},
      {kQuit, "Quit Ostrel", TrayItem::Kind::Plain, true, false},
  }};
  return kItems;
}

// Coverage of a pixel by a disc, with a one-pixel soft edge.
double disc(double x, double y, double cx, double cy, double r) {
  double d = std::hypot(x - cx, y - cy);
  return std::clamp(r - d + 0.5, 0.0, 1.0);
}

}  // namespace

app::TrayIcon icon() {
  app::TrayIcon out;
  out.id = kIconId;
  out.width = out.height = kIconSize;
  out.template_image = true;
  out.tooltip = kTooltip;
  out.menu_on_left_click = true;
  out.rgba.resize(kIconSize * kIconSize * 4);
  for (int row = 0; row < kIconSize; ++row) {
    for (int col = 0; col < kIconSize; ++col) {
      double x = col + 0.5, y = row + 0.5;
      // The face: a slightly tall rounded shape; the eyes side by side.
      double face = std::clamp(15.0 - std::hypot((x - 18) / 1.0, (y - 18.5) / 1.08) + 0.5, 0.0, 1.0);
      double eyes = std::max(disc(x, y, 12.5, 16.5, 3.2), disc(x, y, 23.5, 16.5, 3.2));
      double alpha = face * (1.0 - eyes);
      std::size_t at = static_cast<std::size_t>(row * kIconSize + col) * 4;
      out.rgba[at + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255));  // black, by opacity
    }
  }
  return out;
}

std::expected<void, std::string> install(const app::AppHandle& app, Actions actions) {
  app::Tray* tray = app.shell().tray();
  if (tray == nullptr) {
    spdlog::warn("there is no system tray: the tray icon is not shown");
    return {};
  }
  std::vector<std::shared_ptr<app::TrayEntry>> entries;
  for (const auto& item : items()) {
    auto entry = tray->create_entry(item);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  std::weak_ptr<app::TrayEntry> ostrel_it = entries[0], auto_reply = entries[1];
  app::AppHandle handle = app;
  auto installed = tray->install(icon(), std::move(entries), [handle, actions = std::move(actions)](const std::string& id) {
    chosen(handle, actions, id);
  });
  if (!installed) return installed;
  ostrel_it_handle().set(ostrel_it.lock());
  auto_reply_handle().set(auto_reply.lock());
  return {};
}

void chosen(const app::AppHandle& app, const Actions& actions, const std::string& id) {
  if (id == kOstrelIt) {
    if (actions.ostrel_it) app.runtime().spawn(actions.ostrel_it(app));
  } else if (id == kAutoReplyPause) {
    if (actions.toggle_auto_reply_pause) actions.toggle_auto_reply_pause(app);
  } else if (id == kShow) {
    if (actions.leave_headless) actions.leave_headless(app);
    auto& shell = app.shell();
    if (shell.has_window(kMainWindow)) {
      shell.show_window(kMainWindow);  // un-minimises, then shows
      shell.focus_window(kMainWindow);
    }
  } else if (id == kQuit) {
    app.shell().request_exit(0);
  }
}

std::shared_ptr<app::TrayEntry> ostrel_it_entry() { return ostrel_it_handle().get(); }
std::shared_ptr<app::TrayEntry> auto_reply_entry() { return auto_reply_handle().get(); }

}  // namespace ostrel::menu_bar
