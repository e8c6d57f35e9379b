// The platform's tray icon: one icon with a menu of entries.
// Entries are made first, then the icon is built with them; an entry stays
// reachable after installation so that other parts of the program can
// enable it or set its check mark. Menu choices reach the handler on the
// shell's event-loop thread with the chosen entry's identifier.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::app {

struct TrayItem {
  enum class Kind { Plain, Check, Separator };
  std::string id;  // empty for a separator
  std::string title;
  Kind kind = Kind::Plain;
  bool enabled = true;
  bool checked = false;
};

struct TrayIcon {
  std::string id;
  std::vector<std::uint8_t> rgba;  // width x height pixels, row by row
  int width = 0, height = 0;
  bool template_image = false;  // a black shape that the system may tint
  std::string tooltip;
  bool menu_on_left_click = true;
};

class TrayEntry {
 public:
  virtual ~TrayEntry() = default;
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
  virtual std::expected<void, std::string> set_checked(bool checked) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::expected<std::shared_ptr<TrayEntry>, std::string> create_entry(const TrayItem& item) = 0;
  // Builds the menu from `entries` in order and registers the icon.
  virtual std::expected<void, std::string> install(const TrayIcon& icon,
                                                   std::vector<std::shared_ptr<TrayEntry>> entries,
                                                   std::function<void(const std::string& id)> chosen) = 0;
  // Sets the text shown beside the icon, or clears it; does nothing before
  // the icon is installed.
  virtual std::expected<void, std::string> set_title(const std::optional<std::string>& title) {
    (void)title;
    return std::unexpected(std::string("The tray icon title is not available"));
  }
};

}  // namespace ostrel::app
