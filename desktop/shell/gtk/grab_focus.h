// Keeps a key grab from reading as a loss of focus. On X, a global shortcut
// is a passive grab on the root window: while its key is down the server
// moves the keyboard focus to the grab and back, and GTK would tell each
// window it lost and regained the focus. A panel that hides when it loses
// the focus would then hide on the very press meant to toggle it, and the
// toggle would find it inactive and bring it back. The focus the server
// hands to a grab (core or XInput 2) is not taken from the window before GTK
// reads it, and a real move of the focus while the key is down counts as
// one; every other focus change goes through as before.
#pragma once

namespace ostrel::gtk_shell {

// Installs the filter on GTK's default display; call once GTK is up. Does
// nothing off X (a Wayland display has no such grabs) and when called again.
void keep_focus_through_key_grabs();

}  // namespace ostrel::gtk_shell
