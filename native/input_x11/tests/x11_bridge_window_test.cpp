// The X11 input bridge on a private X server with openbox as the window
// manager: a hot key grabbed and pressed, a combination another client
// holds, the double tap's key events from the record stream, the screen
// under the pointer with two monitors, the front app, the clipboard kept
// and put back whole (also when another thread asks, as the program does,
// with a loop running and without one),
// and the password-field test failing closed without an
// accessibility bus. Every wait is for a condition, bounded by a deadline.
#include "native/input_x11/x11_input_bridge.h"
#include "core/process.h"

// GoogleTest before the X headers, whose None macro clashes with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>


namespace ostrel::computer_input {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 30s;

// Runs the main loop until `done` holds or the deadline passes.
bool pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// Polls `done` without running the main loop, until the deadline: what
// holds then holds without any event the loop would have dispatched.
bool holds_without_loop(const std::function<bool()>& done,
                        std::chrono::steady_clock::duration within = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_usleep(2000);
  }
  return true;
}

std::string run_tool(std::vector<std::string> argv, bool output = true) {
  auto child = process::Child::spawn({.argv = std::move(argv), .environment = process::current_environment(),
                                      .discard_stderr = true, .discard_stdout = !output});
  if (!child) return "spawn failed";
  child->close_stdin();
  std::string text;
  if (output) {
    auto out = child->read_to_end(1 << 20, process::Clock::now() + kDeadline);
    text = std::string(out.output.text());
  }
  (void)child->wait(process::Clock::now() + kDeadline);
  return text;
}

// `xclip -i` stays behind to serve the selection, holding no pipe of ours.
// The one that stays behind takes the selection only after the one we
// started has ended, so the write is done once the X server names another
// owner: asked of the server, with nothing dispatched on the main loop.
void clip_in(const std::string& text) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Window before = XGetSelectionOwner(display, clipboard);
  run_tool({"/bin/sh", "-c", "printf %s \"$0\" | xclip -selection clipboard -i", text}, false);
  EXPECT_TRUE(holds_without_loop([&] { return XGetSelectionOwner(display, clipboard) != before; }))
      << "xclip never took the clipboard for \"" << text << "\"";
}
// Read while the main loop runs: this program may be the one serving it.
std::string clip_out() {
  auto read = std::async(std::launch::async, [] { return run_tool({"/usr/bin/xclip", "-selection", "clipboard", "-o"}); });
  pump_until([&] { return read.wait_for(0s) == std::future_status::ready; });
  return read.get();
}

struct Desktop : ::testing::Test {
  static inline std::optional<process::Child> window_manager;
  static inline std::shared_ptr<InputBridge> bridge;

  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto wm = process::Child::spawn({.argv = {"/usr/bin/openbox"}, .environment = process::current_environment(),
                                     .discard_stderr = true, .discard_stdout = true});
    ASSERT_TRUE(wm);
    window_manager = std::move(*wm);
    Display* d = gdk_x11_get_default_xdisplay();
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(pump_until([&] {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
      bool found = data != nullptr && n == 1;
      if (data != nullptr) XFree(data);
      return found;
    }));
    bridge = make_x11_input_bridge();
    ASSERT_TRUE(bridge);
  }
  static void TearDownTestSuite() {
    bridge.reset();
    window_manager.reset();
  }
};

std::vector<std::uint32_t> pressed_slots;
void on_press(std::uint32_t slot) { pressed_slots.push_back(slot); }

TEST_F(Desktop, HotKeyIsGrabbedPressedAndReleased) {
  ASSERT_TRUE(bridge->ax_trusted(false));
  EXPECT_EQ(bridge->hotkey_register(0, kKeySpace, kControlMask | kOptionMask, on_press), kBadSlot);
  ASSERT_EQ(bridge->hotkey_register(1, kKeySpace, kControlMask | kOptionMask, on_press), 0);
  run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+space"});
  ASSERT_TRUE(pump_until([] { return !pressed_slots.empty(); }));
  EXPECT_EQ(pressed_slots.front(), 1u);
  bridge->hotkey_unregister(1);
  bridge->hotkey_unregister(1);
}

TEST_F(Desktop, ACombinationAnotherClientHoldsIsTaken) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_period), Mod4Mask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(bridge->hotkey_register(2, kKeyPeriod, kCommandMask | kShiftMask, on_press), kShortcutTaken);
  XCloseDisplay(other);
  EXPECT_EQ(bridge->hotkey_register(2, kKeyPeriod, kCommandMask | kShiftMask, on_press), 0);
  bridge->hotkey_unregister(2);
}

struct Seen {
  std::uint16_t code;
  std::uint64_t flags;
  bool down;
  std::thread::id thread;
};
std::vector<Seen> seen_keys;
void on_key_event(std::uint16_t code, std::uint64_t flags, bool down, double) {
  seen_keys.push_back({code, flags, down, std::this_thread::get_id()});
}

TEST_F(Desktop, MonitorSeesTheRightControlTapsBySide) {
  EXPECT_FALSE(bridge->modifier_monitor_running());
  ASSERT_TRUE(bridge->modifier_monitor_start(on_key_event));
  ASSERT_TRUE(bridge->modifier_monitor_start(on_key_event));
  EXPECT_TRUE(bridge->modifier_monitor_running());
  // Typed by XTEST key by key: xdotool holds Control_L to type Control_R.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  for (KeySym sym : {XK_Control_R, XK_a, XK_Control_L}) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
  // The events wait for the main loop: none is handed over while it does
  // not run, and each one comes on its thread.
  EXPECT_FALSE(holds_without_loop([] { return !seen_keys.empty(); }, 500ms));
  ASSERT_TRUE(pump_until([] { return seen_keys.size() >= 5; }));
  for (const auto& seen : seen_keys) EXPECT_EQ(seen.thread, std::this_thread::get_id()) << seen.code;
  bridge->modifier_monitor_stop();
  bridge->modifier_monitor_stop();
  EXPECT_FALSE(bridge->modifier_monitor_running());
  EXPECT_EQ(seen_keys[0].code, kKeyRightControl);
  EXPECT_EQ(seen_keys[0].flags, kControlFlag | kRightControlBit);
  EXPECT_EQ(seen_keys[1].code, kKeyRightControl);
  EXPECT_EQ(seen_keys[1].flags, 0u);
  EXPECT_TRUE(seen_keys[2].down);
  EXPECT_EQ(seen_keys[3].code, kKeyLeftControl);
  EXPECT_EQ(seen_keys[3].flags, kControlFlag | kLeftControlBit);
}

TEST_F(Desktop, ScreenUnderThePointerAmongTwoMonitors) {
  ASSERT_EQ(run_tool({"/bin/sh", "-c",
                      "xrandr --setmonitor left 720/190x900/240+0+0 none && "
                      "xrandr --setmonitor right 720/190x900/240+720+0 none && echo ok"}),
            "ok\n");
  run_tool({"/usr/bin/xdotool", "mousemove", "1000", "100"});
  auto screen = bridge->pointer_screen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->x, 720);
  EXPECT_EQ(screen->width, 720);
  EXPECT_EQ(screen->height, 900);
  run_tool({"/usr/bin/xdotool", "mousemove", "10", "10"});
  EXPECT_EQ(bridge->pointer_screen()->x, 0);
}

TEST_F(Desktop, FrontAppIsTheActiveWindowsProcess) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  EXPECT_TRUE(pump_until([] { return bridge->frontmost_pid() == static_cast<std::int32_t>(::getpid()); }));
  gtk_widget_destroy(window);
}

TEST_F(Desktop, ClipboardIsKeptWholeAndPutBack) {
  clip_in("before");
  ASSERT_EQ(clip_out(), "before");
  auto snapshot = bridge->pasteboard_snapshot();
  const std::int64_t written = bridge->pasteboard_write_text("the draft");
  EXPECT_EQ(clip_out(), "the draft");
  EXPECT_EQ(bridge->pasteboard_change_count(), written);
  bridge->pasteboard_restore(std::move(snapshot));
  EXPECT_EQ(clip_out(), "before");

  // Someone else writes: the count moves on, already before the main loop
  // has dispatched the new owner's notice.
  const std::int64_t ours = bridge->pasteboard_write_text("again");
  clip_in("newer");
  EXPECT_TRUE(holds_without_loop([&] { return bridge->pasteboard_change_count() != ours; }));
  const std::int64_t invalid = bridge->pasteboard_write_text(std::string("\xFF\xFE", 2));
  EXPECT_EQ(invalid, bridge->pasteboard_change_count());
  EXPECT_EQ(clip_out(), "");
}

// Runs a busy main loop, as the program's shell does while its views work
// (holding the context all along, never waiting in its poll), until `done`
// holds or the deadline passes.
bool run_loop_until(const std::function<bool()>& done) {
  struct Wait {
    const std::function<bool()>& done;
    std::chrono::steady_clock::time_point end;
    GMainLoop* loop;
    bool met = false;
  } wait{done, std::chrono::steady_clock::now() + kDeadline, g_main_loop_new(nullptr, FALSE)};
  g_idle_add(+[](gpointer data) -> gboolean {
    auto* w = static_cast<Wait*>(data);
    w->met = w->done();
    if (!w->met && std::chrono::steady_clock::now() < w->end) return G_SOURCE_CONTINUE;
    g_main_loop_quit(w->loop);
    return G_SOURCE_REMOVE;
  }, &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  return wait.met;
}

// As the program calls it: from a thread of the task pool while the main
// loop runs, which does the clipboard's work and hands the answer back.
TEST_F(Desktop, ClipboardWorkFromAnotherThreadIsDoneByTheLoop) {
  clip_in("before");
  ASSERT_EQ(clip_out(), "before");
  auto work = std::async(std::launch::async, [] {
    auto snapshot = bridge->pasteboard_snapshot();
    const std::int64_t written = bridge->pasteboard_write_text("from the pool");
    return std::pair{std::move(snapshot), written};
  });
  ASSERT_TRUE(run_loop_until([&] { return work.wait_for(0s) == std::future_status::ready; }));
  auto [before, written] = work.get();
  EXPECT_EQ(clip_out(), "from the pool");
  EXPECT_EQ(bridge->pasteboard_change_count(), written);
  auto restore = std::async(std::launch::async, [snapshot = std::move(before)]() mutable {
    bridge->pasteboard_restore(std::move(snapshot));
  });
  ASSERT_TRUE(run_loop_until([&] { return restore.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(clip_out(), "before");
}

// Before the shell's loop starts and after it ends no loop runs: the
// clipboard asked for from another thread then waits for one. Nothing of it
// is done on the asking thread; a loop that comes within the wait does it;
// without one the work is withdrawn and answered as not done, and a loop
// that comes later does not do it late.
TEST_F(Desktop, ClipboardWorkFromAnotherThreadWaitsForALoop) {
  clip_in("before");
  ASSERT_EQ(clip_out(), "before");
  const std::int64_t first = bridge->pasteboard_change_count();
  auto work = std::async(std::launch::async, [] { return bridge->pasteboard_write_text("once a loop runs"); });
  EXPECT_FALSE(holds_without_loop([&] { return work.wait_for(0s) == std::future_status::ready; }, 1s));
  ASSERT_TRUE(run_loop_until([&] { return work.wait_for(0s) == std::future_status::ready; }));
  EXPECT_NE(work.get(), first);
  EXPECT_EQ(clip_out(), "once a loop runs");

  clip_in("kept");
  ASSERT_EQ(clip_out(), "kept");
  const std::int64_t kept = bridge->pasteboard_change_count();
  auto late = std::async(std::launch::async, [] { return bridge->pasteboard_write_text("too late"); });
  // Past the bridge's wait of 10 s, with no loop all along.
  ASSERT_TRUE(holds_without_loop([&] { return late.wait_for(0s) == std::future_status::ready; }, 20s));
  EXPECT_EQ(late.get(), kept);
  EXPECT_EQ(clip_out(), "kept");
}

TEST_F(Desktop, UnknownFocusCountsAsAPasswordField) {
  EXPECT_TRUE(bridge->focused_is_secure());
}

}  // namespace
}  // namespace ostrel::computer_input
