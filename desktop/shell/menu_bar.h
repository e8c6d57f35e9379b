// The menu-bar item: an icon whose menu starts "Ostrel it", pauses and
// resumes automatic replies, brings the main window back (also out of a
// headless overnight start) and quits. It is installed once at start-up.
//
// Two entries start disabled and are changed later by their own features
// through process-wide handles: `ostrel_it_entry` (computer input) and
// `auto_reply_entry` (the auto-reply engine). A handle names the entry of the
// last installation and keeps nothing alive: it is empty before a menu is
// installed and once the tray that owns the entry has ended with its shell,
// and readers then skip it. An entry kept past its tray's end refuses every
// change with an error.
//
// Where the platform has no tray, the item cannot be shown: that is
// reported and the program goes on without it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/tray.h"

namespace ostrel::menu_bar {

inline constexpr char kIconId[] = "ostrel-tray";
inline constexpr char kTooltip[] = "Ostrel";
inline constexpr char kOstrelIt[] = "ostrel-it";
inline constexpr char kAutoReplyPause[] = "ostrel-auto-reply-pause";
inline constexpr char kShow[] = "ostrel-show";
inline constexpr char kQuit[] = "ostrel-quit";
inline constexpr int kIconSize = 36;

// What the menu's entries start in the other features.
struct Actions {
  // Runs "Ostrel it" as a background task; it reports its own outcome.
  std::function<boost::asio::awaitable<void>(app::AppHandle)> ostrel_it;
  // Flips the paused state of automatic replies and updates the entry.
  std::function<void(const app::AppHandle&)> toggle_auto_reply_pause;
  // Makes a headless overnight start a regular application again.
  std::function<void(const app::AppHandle&)> leave_headless;
};

std::expected<void, std::string> install(const app::AppHandle& app, Actions actions);

// The menu handler: what choosing the entry `id` does.
void chosen(const app::AppHandle& app, const Actions& actions, const std::string& id);

std::shared_ptr<app::TrayEntry> ostrel_it_entry();
std::shared_ptr<app::TrayEntry> auto_reply_entry();

// The icon: a black face with two round transparent eyes, 36 x 36 RGBA.
app::TrayIcon icon();

}  // namespace ostrel::menu_bar
