// A menu-bar item for tests: entries keep their state, the installed icon
// and menu are kept as given, and a test chooses an entry as the owner
// would. Creating an entry or installing can be made to fail. As the real
// tray, it owns the entries it installed, and an entry kept past the tray's
// end refuses every change.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/tray.h"

namespace ostrel::testing {

class FakeTray : public app::Tray {
 public:
  class Entry : public app::TrayEntry {
   public:
    Entry(app::TrayItem item, std::shared_ptr<std::atomic<bool>> ended)
        : item_(std::move(item)), ended_(std::move(ended)) {}
    std::expected<void, std::string> set_enabled(bool enabled) override;
    std::expected<void, std::string> set_checked(bool checked) override;
    app::TrayItem item();

   private:
    std::expected<void, std::string> change(bool app::TrayItem::*field, bool value);

    std::mutex lock_;
    app::TrayItem item_;
    std::shared_ptr<std::atomic<bool>> ended_;
  };

  FakeTray() = default;
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;
  ~FakeTray() override;

  std::expected<std::shared_ptr<app::TrayEntry>, std::string> create_entry(const app::TrayItem& item) override;
  std::expected<void, std::string> install(const app::TrayIcon& icon, std::vector<std::shared_ptr<app::TrayEntry>> entries,
                                           std::function<void(const std::string& id)> chosen) override;

  std::expected<void, std::string> set_title(const std::optional<std::string>& title) override;
  // Every title set since the icon was installed, in order (none: cleared).
  std::vector<std::optional<std::string>> titles();

  // Fails the entry with this title, or the installation ("icon").
  void fail(std::string what);
  std::optional<app::TrayIcon> icon();
  // The menu as installed, in order.
  std::vector<app::TrayItem> menu();
  // Chooses an entry as the owner would; false when nothing is installed.
  bool choose(const std::string& id);

 private:
  std::mutex lock_;
  std::vector<std::string> failing_;
  std::optional<app::TrayIcon> icon_;
  std::vector<std::shared_ptr<Entry>> menu_;
  std::function<void(const std::string&)> chosen_;
  std::vector<std::optional<std::string>> titles_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ostrel::testing
