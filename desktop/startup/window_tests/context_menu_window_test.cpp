// A right click in the program's own window on a private X server: in a
// text field the menu holds only cut, copy and paste, and elsewhere on the
// page no menu opens (the web view's Back, Forward and Reload would lead
// away from the interface). An emission hook counts every right click the
// view answered; a handler connected after the shell's own sees only the
// menus the shell lets through.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

struct SeenMenus {
  int asked = 0;                        // every right click the view answered
  std::vector<std::vector<int>> menus;  // the menus let through: their stock actions
  static gboolean count(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
    ++static_cast<SeenMenus*>(data)->asked;
    return TRUE;
  }
  static gboolean record(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    std::vector<int> actions;
    for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
      actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(at->data)));
    }
    static_cast<SeenMenus*>(data)->menus.push_back(std::move(actions));
    return TRUE;  // shown nowhere: a real menu would grab the pointer
  }
};

TEST(GtkShell, ARightClickOffersNoWebMenuAndOnlyCutCopyPasteInATextField) {
  char pattern[] = "/tmp/ostrel-gtk-menu-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  GtkShell shell({});
  app::EntryParts parts = window_parts(data);

  SeenMenus seen;
  GtkWidget* view = nullptr;
  gulong hook = 0;
  std::string gate, field;
  Pages pages(shell);
  std::vector<Script::Step> steps = signed_out_steps(shell, pages, gate);
  steps.insert(steps.end(), {
      // A text field in a corner of the page, and nothing editable elsewhere.
      pages.read_until("main",
                       "(function () { if (!document.getElementById('probe')) document.body.insertAdjacentHTML("
                       "'beforeend', '<textarea id=probe style=\"position:fixed;left:8px;top:8px;width:200px;"
                       "height:60px;z-index:99999\"></textarea>'); return 'placed'; })()",
                       [](const std::string& s) { return s == "placed"; }, field),
      [&] {
        view = gtk_bin_get_child(GTK_BIN(shell.content_overlay("main")));
        g_signal_connect(view, "context-menu", G_CALLBACK(SeenMenus::record), &seen);
        hook = g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, SeenMenus::count,
                                          &seen, nullptr);
        shell.click("main", 60, 30, 3);
        return true;
      },
      // One click at a time: the view answers a right click only once the
      // one before has had its menu.
      [&] { return seen.asked == 1; },
      [&] {
        shell.click("main", 600, 500, 3);
        return true;
      },
      [&] { return seen.asked == 2; },
      [&] {
        shell.request_exit(0);
        return true;
      },
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };
  EXPECT_EQ(app::run(shell, std::move(parts)), 0);
  if (hook != 0) g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), hook);

  EXPECT_EQ(seen.asked, 2);
  ASSERT_EQ(seen.menus.size(), 1u) << "the page's own right click opened a menu";
  const std::set<int> editing = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                 WEBKIT_CONTEXT_MENU_ACTION_PASTE};
  EXPECT_FALSE(seen.menus[0].empty());
  for (int action : seen.menus[0]) EXPECT_TRUE(editing.contains(action)) << "entry " << action;
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
