// Helpers of the window tests that run the program among other X clients:
// a tool run to its end, a condition waited for, the window manager's start.
// Include it last: the X headers' macros (Status, None) clash with names in
// the program's headers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/process.h"

#include <X11/Xlib.h>

namespace ostrel::gtk_shell {

// What a program prints on its standard output, once it ended (at most 20 s).
inline std::string tool(std::vector<std::string> argv) {
  auto child = process::Child::spawn({.argv = std::move(argv), .environment = process::current_environment(),
                                      .discard_stderr = true});
  if (!child) return "";
  child->close_stdin();
  auto out = child->read_to_end(1 << 16, process::Clock::now() + std::chrono::seconds(20));
  (void)child->wait(process::Clock::now() + std::chrono::seconds(20));
  return std::string(out.output.text());
}

// Asks `probe` every 50 ms until it holds, for at most 30 s.
inline bool eventually(const std::function<bool()>& probe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    tool({"/bin/sleep", "0.05"});
  }
  return false;
}

// Waits (at most 30 s) until a window manager has taken the screen: one that
// starts later than the monitors are split resets them.
inline bool window_manager_running() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool found = eventually([&] {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool held = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                   &items, &after, &data) == Success &&
                items > 0;
    if (data != nullptr) XFree(data);
    return held;
  });
  XCloseDisplay(d);
  return found;
}

}  // namespace ostrel::gtk_shell
