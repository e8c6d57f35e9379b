// The input bridge on an X11 desktop.
//
// Hot keys are key grabs on the root window (also with Caps Lock and Num
// Lock held), read from a connection watched by the GLib main loop, so
// presses arrive on the shell's event-loop thread; a combination another
// program holds answers kShortcutTaken. The double tap's monitor is a
// RECORD context on a connection and thread of its own, whose events are
// handed to the event-loop thread. Trust means the XTEST and RECORD
// extensions are there; screen capture means the root window can be read.
// The front app and activation follow the window manager's EWMH hints
// (_NET_ACTIVE_WINDOW, _NET_WM_PID), screens are RandR monitors with the
// top of _NET_WORKAREA, the clipboard is CLIPBOARD through GTK on the
// event-loop thread (a snapshot keeps every offered target), the paste is
// Control+V by XTEST (the front window's WM_CLASS tells apps that paste
// otherwise), and the password-field test asks the accessibility bus for the
// focused object of the front window's own app (focus_role.h), on the
// calling thread, answering true whenever it cannot tell.
//
// Without an X display (a Wayland-only session) nothing is trusted and no
// screen is found.
#pragma once

#include <memory>

#include "native/input_bridge.h"

namespace ostrel::computer_input {

// Must be made on the event-loop thread once GTK is initialised.
std::shared_ptr<InputBridge> make_x11_input_bridge();

}  // namespace ostrel::computer_input
