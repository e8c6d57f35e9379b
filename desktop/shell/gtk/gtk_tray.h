// The menu-bar item on Linux: an AppIndicator (StatusNotifierItem) icon
// with a GTK menu, where the desktop has a tray. The picture is the
// program's themed icon (the shape the program draws where the theme lacks
// it), written as a PNG file into the user's private runtime folder, since
// the indicator takes icons by file name. Without a tray host on the session bus the item
// cannot be seen: that is reported, and the item is still registered so it
// appears if a tray starts later.
//
// During a headless start GTK is not up: the item is built once it is.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/tray.h"

namespace ostrel::gtk_shell {

class GtkShell;

class GtkTray : public app::Tray {
 public:
  explicit GtkTray(GtkShell& shell);
  ~GtkTray() override;

  std::expected<std::shared_ptr<app::TrayEntry>, std::string> create_entry(const app::TrayItem& item) override;
  std::expected<void, std::string> install(const app::TrayIcon& icon, std::vector<std::shared_ptr<app::TrayEntry>> entries,
                                           std::function<void(const std::string& id)> chosen) override;

  // Builds the item when it was installed before GTK was up (event-loop thread).
  void gtk_ready();
  std::expected<void, std::string> set_title(const std::optional<std::string>& title) override;

  struct Entry;
  struct State;

 private:
  std::expected<void, std::string> build();

  GtkShell& shell_;
  std::shared_ptr<State> state_;
};

}  // namespace ostrel::gtk_shell
