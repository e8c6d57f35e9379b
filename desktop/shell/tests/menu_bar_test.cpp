// The menu-bar item: its icon and entries as installed, the handles through
// which other features change two of them (which end with their shell), and
// what each choice does.
#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "desktop/app/app_handle.h"
#include "testing/program_states.h"
#include "desktop/shell/menu_bar.h"
#include "testing/fake_shell.h"

namespace ostrel::menu_bar {
namespace {

using app::TrayItem;

struct MenuApp {
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app{core};
  std::atomic<int> ostrel_it{0}, toggled{0}, left_headless{0};
  Actions actions;

  MenuApp() {
    ostrel::testing::register_program_states(core->states);
    actions.ostrel_it = [this](app::AppHandle) -> boost::asio::awaitable<void> {
      ++ostrel_it;
      co_return;
    };
    actions.toggle_auto_reply_pause = [this](const app::AppHandle&) {
      // As the auto-reply engine does: flip, enable the entry, set its mark.
      bool paused = ++toggled % 2 == 1;
      if (auto entry = auto_reply_entry()) {
        (void)entry->set_enabled(true);
        (void)entry->set_checked(paused);
      }
    };
    actions.leave_headless = [this](const app::AppHandle&) { ++left_headless; };
  }
  ~MenuApp() { core->shut_down(); }
  void add_main() {
    app::WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(shell.create_window(main));
  }
};

bool same(const TrayItem& a, const TrayItem& b) {
  return a.id == b.id && a.title == b.title && a.kind == b.kind && a.enabled == b.enabled && a.checked == b.checked;
}

// The handles are process-wide: they follow the last installation and keep
// none of its entries alive.
TEST(MenuBar, InstallsTheIconWithItsFiveEntriesAndHandsOutTwoOfThem) {
  MenuApp first;
  ASSERT_TRUE(install(first.app, first.actions));
  auto icon = first.shell.menu_bar.icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->id, "ostrel-tray");
  EXPECT_EQ(icon->tooltip, "Ostrel");
  EXPECT_TRUE(icon->template_image);
  EXPECT_TRUE(icon->menu_on_left_click);
  EXPECT_EQ(icon->width, 36);
  EXPECT_EQ(icon->height, 36);
  EXPECT_EQ(icon->rgba.size(), 5184u);

  const TrayItem expected[] = {
      {"ostrel-it", "Ostrel it", TrayItem::Kind::Plain, false, false},
      {"ostrel-auto-reply-pause", "Pause auto-replies", TrayItem::Kind::Check, false, false},
      {"", "", TrayItem::Kind::Separator, true, false},
      {"ostrel-show", "Show Ostrel", TrayItem::Kind::Plain, true, false},
      {"ostrel-quit", "Quit Ostrel", TrayItem::Kind::Plain, true, false},
  };
  auto menu = first.shell.menu_bar.menu();
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) EXPECT_TRUE(same(menu[i], expected[i])) << i;

  // Choosing the pause twice: the check mark follows the engine each time.
  ASSERT_TRUE(first.shell.menu_bar.choose("ostrel-auto-reply-pause"));
  EXPECT_TRUE(first.shell.menu_bar.menu()[1].enabled);
  EXPECT_TRUE(first.shell.menu_bar.menu()[1].checked);
  ASSERT_TRUE(first.shell.menu_bar.choose("ostrel-auto-reply-pause"));
  EXPECT_FALSE(first.shell.menu_bar.menu()[1].checked);
  EXPECT_EQ(first.toggled, 2);
}

// A shell after a shell, as the window tests run them in one process: the
// second installation's entries stand behind the handles, the handles end
// with their shell, and an entry kept past that refuses a change.
TEST(MenuBar, TheHandlesEndWithTheirShell) {
  MenuApp first;
  ASSERT_TRUE(install(first.app, first.actions));
  std::shared_ptr<app::TrayEntry> kept;
  {
    MenuApp second;
    ASSERT_TRUE(install(second.app, second.actions));
    ASSERT_TRUE(ostrel_it_entry());
    ASSERT_TRUE(ostrel_it_entry()->set_enabled(true));
    EXPECT_TRUE(second.shell.menu_bar.menu()[0].enabled);
    EXPECT_FALSE(first.shell.menu_bar.menu()[0].enabled);
    kept = ostrel_it_entry();
  }
  EXPECT_FALSE(auto_reply_entry());
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->set_enabled(false));
  EXPECT_FALSE(kept->set_checked(true));
}

TEST(MenuBar, AFailureToMakeAnEntryOrTheIconEndsTheInstallation) {
  for (const char* failing : {"Ostrel it", "Quit Ostrel", "icon"}) {
    MenuApp m;
    m.shell.menu_bar.fail(failing);
    auto got = install(m.app, m.actions);
    ASSERT_FALSE(got) << failing;
    EXPECT_FALSE(m.shell.menu_bar.icon()) << failing;
  }
}

TEST(MenuBar, ChoicesStartTheirActions) {
  {
    // After a headless start: the program becomes regular and main comes forward.
    MenuApp m;
    m.add_main();
    chosen(m.app, m.actions, "ostrel-show");
    EXPECT_EQ(m.left_headless, 1);
    EXPECT_TRUE(m.shell.window("main")->visible);
    EXPECT_TRUE(m.shell.window("main")->focused);
  }
  {
    // Without main it only leaves headless mode.
    MenuApp m;
    chosen(m.app, m.actions, "ostrel-show");
    EXPECT_EQ(m.left_headless, 1);
    EXPECT_TRUE(m.shell.window_labels().empty());
  }
  {
    MenuApp m;
    chosen(m.app, m.actions, "ostrel-it");
    for (int i = 0; i < 500 && m.ostrel_it == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m.ostrel_it, 1);
    chosen(m.app, m.actions, "Ostrel-it");
    chosen(m.app, m.actions, "");
    EXPECT_EQ(m.ostrel_it + m.toggled + m.left_headless, 1);
  }
  {
    // Quitting asks the shell to end the program with status 0.
    MenuApp m;
    int status = -1;
    m.shell.on_ready = [&](testing::FakeShell& shell) {
      chosen(m.app, m.actions, "ostrel-quit");
      (void)shell;
    };
    app::AppContext context;
    app::Shell::Handlers handlers;
    handlers.setup = []() -> std::expected<void, std::string> { return {}; };
    handlers.run_event = [](const app::RunEvent&) {};
    status = m.shell.run(context, handlers);
    EXPECT_EQ(status, 0);
  }
}

TEST(MenuBar, WithoutATrayTheProgramGoesOnWithoutIt) {
  struct NoTrayShell : testing::FakeShell {
    app::Tray* tray() override { return nullptr; }
  } shell;
  auto core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  ostrel::testing::register_program_states(core->states);
  EXPECT_TRUE(install(app::AppHandle(core), Actions{}));
  core->shut_down();
}

}  // namespace
}  // namespace ostrel::menu_bar
