// The menu-bar item on a desktop without a tray host: a private session bus
// with no StatusNotifierWatcher on it, on a private X server. The indicator
// library then falls back to a status icon of its own, and that fallback
// searches the default icon theme's search path for the folder of the
// item's picture. It stops only at a match: a path without the folder reads
// past the end of the list (a crash where the memory after it is zeros). So
// the folder is on the path from the moment the item is built, and the
// fallback finds it there. The menu bar's handles, on this tray, end with
// their shell.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/app/app_handle.h"
#include "desktop/app/tray.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/shell/menu_bar.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// How often `folder` stands on the default icon theme's search path.
int on_search_path(const fs::path& folder) {
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
  int found = 0;
  for (gint i = 0; i < count; ++i) found += folder.string() == path[i];
  g_strfreev(path);
  return found;
}

// Whether the indicator has fallen back: its status icon is a window of
// type GtkTrayIcon among the toplevels.
bool fallen_back() {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* w = windows; w != nullptr && !found; w = w->next) {
    found = std::string(G_OBJECT_TYPE_NAME(w->data)) == "GtkTrayIcon";
  }
  g_list_free(windows);
  return found;
}

TEST(GtkTray, ThePicturesFolderIsOnTheIconPathBeforeTheIndicatorFallsBack) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs on a session bus of its own";
  char pattern[] = "/tmp/ostrel-tray-XXXXXX";
  fs::path runtime = ::mkdtemp(pattern);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const fs::path folder = runtime / "app.ostrel.desktop";

  GtkShell shell({});
  int when_built = -1, after_fallback = -1;
  std::vector<Script::Step> steps = {
      [&] {
        app::Tray* tray = shell.tray();
        std::vector<std::shared_ptr<app::TrayEntry>> entries;
        for (const char* id : {"show", "quit"}) entries.push_back(tray->create_entry({.id = id, .title = id}).value());
        app::TrayIcon icon{.id = "ostrel-tray-test", .rgba = std::vector<std::uint8_t>(16 * 16 * 4, 255), .width = 16,
                           .height = 16, .tooltip = "Ostrel"};
        EXPECT_TRUE(tray->install(icon, std::move(entries), [](const std::string&) {}));
        when_built = on_search_path(folder);
        return true;
      },
      [] { return fallen_back(); },
      [&] {
        after_fallback = on_search_path(folder);
        return true;
      },
  };
  EXPECT_EQ(run_steps(shell, std::move(steps)), 0);
  EXPECT_EQ(when_built, 1) << "on the path as soon as the item is built";
  EXPECT_EQ(after_fallback, 1) << "the fallback found it there and added no second one";
  EXPECT_TRUE(fs::is_regular_file(folder / "ostrel-tray-test.png"));
  fs::remove_all(runtime);
}

// The menu bar's process-wide handles on the real tray, a shell after a
// shell as the window tests run them in one process: the second
// installation's entries stand behind the handles, an entry of the first
// kept past its shell's loop refuses a change, and the handles end with the
// second shell, whose entry kept past it refuses a change too.
TEST(GtkTray, TheMenuBarsHandlesEndWithTheirShell) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs on a session bus of its own";
  char pattern[] = "/tmp/ostrel-tray-XXXXXX";
  fs::path runtime = ::mkdtemp(pattern);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::shared_ptr<app::TrayEntry> first_entry, kept;
  {
    GtkShell first({});
    auto core = std::make_shared<app::AppCore>(first, app::AppOptions{});
    EXPECT_EQ(run_steps(first, {[&] {
                EXPECT_TRUE(menu_bar::install(app::AppHandle(core), {}));
                first_entry = menu_bar::ostrel_it_entry();
                return true;
              }}),
              0);
    core->shut_down();
    ASSERT_TRUE(first_entry);
    EXPECT_FALSE(first_entry->set_enabled(true)) << "an entry held past its shell's loop took a change";

    GtkShell second({});
    auto second_core = std::make_shared<app::AppCore>(second, app::AppOptions{});
    EXPECT_EQ(run_steps(second, {[&] {
                EXPECT_TRUE(menu_bar::install(app::AppHandle(second_core), {}));
                kept = menu_bar::ostrel_it_entry();
                EXPECT_TRUE(kept && kept != first_entry) << "the handle kept the first shell's entry";
                EXPECT_TRUE(kept && kept->set_enabled(true));
                EXPECT_TRUE(menu_bar::auto_reply_entry());
                return true;
              }}),
              0);
    second_core->shut_down();
  }
  EXPECT_FALSE(menu_bar::auto_reply_entry());
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->set_enabled(false));
  EXPECT_FALSE(kept->set_checked(true));
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace ostrel::gtk_shell
