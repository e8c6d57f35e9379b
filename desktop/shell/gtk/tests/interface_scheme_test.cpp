// Two shells, one after the other, in one process (as the window tests run
// them): each window shows the interface of its own shell, although WebKit
// keeps the scheme's handler for the life of the process.
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app/tests/web_assets_fixture.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"

namespace ostrel::gtk_shell {
namespace {

// Runs a shell whose interface is one page titled `title`, and gives the
// title its window shows.
std::string title_shown(const std::string& title) {
  app::testing::AssetFixture fixture;
  app::AppContext context;
  context.assets = fixture.make({{"/index.html", "<!doctype html><title>" + title + "</title><body>page</body>"}});
  app::WindowConfig window;
  window.label = "main";
  window.title = "Interface";
  window.url = "index.html";
  window.visible = true;
  context.windows.push_back(window);

  GtkShell shell({});
  std::string shown;
  bool asked = false;
  Script script({[&] {
    if (!asked) {
      asked = true;
      shell.evaluate("main", "document.title", [&](std::expected<std::string, std::string> r) {
        shown = r ? *r : "error:" + r.error();
        if (shown.empty()) asked = false;  // not loaded yet: ask again
      });
    }
    if (shown.empty()) return false;
    shell.request_exit(0);
    return true;
  }});
  GtkShell::Handlers handlers;
  handlers.setup = [] { return std::expected<void, std::string>(); };
  handlers.run_event = [](const app::RunEvent&) {};
  handlers.invoke = [](app::Call) {};
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(60)); };
  EXPECT_EQ(shell.run(context, std::move(handlers)), 0);
  return shown;
}

TEST(GtkShell, EachShellInAProcessServesItsOwnInterface) {
  EXPECT_EQ(title_shown("first"), "first");
  EXPECT_EQ(title_shown("second"), "second");
  EXPECT_EQ(title_shown("third"), "third");
}

}  // namespace
}  // namespace ostrel::gtk_shell
