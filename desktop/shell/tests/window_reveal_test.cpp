// Windows built hidden come on screen when their own page has loaded, at
// once when it already had, or after their fall-back delay; a page of
// another web view, or the timer of an earlier request, never shows them.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app/context.h"
#include "testing/program_states.h"
#include "desktop/shell/window_chrome.h"
#include "testing/fake_shell.h"

namespace ostrel::window_chrome {
namespace {

using namespace std::chrono_literals;

// The reveal state is the process's own, so every case uses labels of its own.
struct Windows {
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app{core};

  Windows() { ostrel::testing::register_program_states(core->states); }
  ~Windows() { core->shut_down(); }

  void build(const std::string& label) {
    app::WindowConfig config;
    config.label = label;
    config.url = "index.html";
    config.visible = false;
    ASSERT_TRUE(shell.create_window(config).has_value());
  }
  bool visible(const std::string& label) { return shell.window(label)->visible; }
  bool becomes_visible(const std::string& label, std::chrono::milliseconds within) {
    for (auto waited = 0ms; waited < within; waited += 10ms) {
      if (visible(label)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return visible(label);
  }
};

TEST(WindowReveal, AWindowWaitsForItsOwnPageOrItsDelay) {
  Windows w;
  for (const char* label : {"waits", "never", "early", "child-parent"}) w.build(label);

  reveal_when_loaded(w.app, "waits", app::Seconds(30));
  EXPECT_FALSE(w.visible("waits"));
  page_loaded(w.app, "waits");
  EXPECT_TRUE(w.visible("waits"));

  reveal_when_loaded(w.app, "never", app::Seconds(0.05));
  EXPECT_FALSE(w.visible("never"));
  EXPECT_TRUE(w.becomes_visible("never", 2000ms));

  // A page that finished before anyone asked: shown at once.
  page_loaded(w.app, "early");
  EXPECT_FALSE(w.visible("early"));
  reveal_when_loaded(w.app, "early", app::Seconds(30));
  EXPECT_TRUE(w.visible("early"));

  // A child web view's page is not the window's.
  reveal_when_loaded(w.app, "child-parent", app::Seconds(30));
  page_loaded(w.app, "ostrel-shared-web");
  EXPECT_FALSE(w.visible("child-parent"));
}

TEST(WindowReveal, ANewWindowForgetsWhatAnEarlierOneOfItsLabelDid) {
  Windows w;
  // Loaded before: the rebuilt window still waits for its own page.
  page_loaded(w.app, "rebuilt");
  w.build("rebuilt");
  reveal_new_window(w.app, "rebuilt");
  EXPECT_FALSE(w.visible("rebuilt"));
  page_loaded(w.app, "rebuilt");
  EXPECT_TRUE(w.visible("rebuilt"));

  // The short timer of an earlier request does not show the new window.
  w.build("stale");
  reveal_when_loaded(w.app, "stale", app::Seconds(0.02));
  reveal_new_window(w.app, "stale");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(w.visible("stale"));
  // Its own delay still does.
  EXPECT_TRUE(w.becomes_visible("stale", 5000ms));
}

}  // namespace
}  // namespace ostrel::window_chrome
