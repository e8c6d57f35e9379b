// A key grabbed on the root window by another connection, as a global
// shortcut is, pressed while a window has the focus: the window keeps the
// focus and hears no focus change. A window focused while the key is still
// down has the focus, and the one it left does not; a move of the focus
// with no key down still reaches both. Runs on a private X server without
// a window manager.
#include <poll.h>

#include <chrono>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/shell/gtk/grab_focus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ostrel::gtk_shell {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

struct Heard {
  int focus_in = 0;
  int focus_out = 0;
};

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* heard = static_cast<Heard*>(data);
  ++(event->in != 0 ? heard->focus_in : heard->focus_out);
  return FALSE;
}

// Hands GTK every event the server has sent it so far.
void drain() {
  XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

bool wait_until_active(GtkWindow* window) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!gtk_window_is_active(window)) {
    if (std::chrono::steady_clock::now() > until) return false;
    drain();
    g_usleep(10'000);
  }
  return true;
}

GtkWindow* shown_window(Heard& heard) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &heard);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), &heard);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return GTK_WINDOW(window);
}

// The shortcut's owner: grabs F9 on the root window and presses it.
class Shortcut {
 public:
  Shortcut() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    code_ = XKeysymToKeycode(display_, XK_F9);
    XGrabKey(display_, code_, 0, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  ~Shortcut() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr && code_ != 0; }

  // Presses the key and returns once the grab has seen the press: by then
  // the server has sent every focus change the grab's start made.
  bool down() { return send(true, KeyPress); }
  // Releases it, likewise.
  bool up() { return send(false, KeyRelease); }
  bool press() { return down() && up(); }

 private:
  bool send(bool pressed, int type) {
    XTestFakeKeyEvent(display_, code_, pressed ? True : False, CurrentTime);
    XFlush(display_);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == type) return true;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 100);
    }
    return false;
  }

  Display* display_;
  KeyCode code_ = 0;
};

TEST(GrabFocus, AShortcutPressedOverAWindowLeavesItsFocusAloneAndARealMoveStillTells) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  keep_focus_through_key_grabs();
  Shortcut shortcut;
  ASSERT_TRUE(shortcut.ready());

  Heard first_heard;
  GtkWindow* first = shown_window(first_heard);
  ASSERT_TRUE(wait_until_active(first));
  const Heard before = first_heard;

  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(shortcut.press()) << "press " << press;
    drain();
    EXPECT_EQ(first_heard.focus_out, before.focus_out) << "press " << press;
    EXPECT_EQ(first_heard.focus_in, before.focus_in) << "press " << press;
    EXPECT_TRUE(gtk_window_is_active(first)) << "press " << press;
  }

  // The key held down while a second window takes the focus, as the panel
  // a shortcut opens does.
  ASSERT_TRUE(shortcut.down());
  Heard second_heard;
  GtkWindow* second = shown_window(second_heard);
  ASSERT_TRUE(wait_until_active(second));
  ASSERT_TRUE(shortcut.up());
  drain();
  EXPECT_TRUE(gtk_window_is_active(second));
  EXPECT_FALSE(gtk_window_is_active(first));
  EXPECT_EQ(first_heard.focus_out, before.focus_out + 1);

  // No key down: the focus goes back to the first window.
  gtk_window_present(first);
  ASSERT_TRUE(wait_until_active(first));
  drain();
  EXPECT_FALSE(gtk_window_is_active(second));
  EXPECT_EQ(second_heard.focus_out, 1);

  gtk_widget_destroy(GTK_WIDGET(second));
  gtk_widget_destroy(GTK_WIDGET(first));
}

}  // namespace
}  // namespace ostrel::gtk_shell
