#include "desktop/shell/gtk/grab_focus.h"

#include <gtk/gtk.h>

// The X headers define macros (None, Status, …) that clash with other
// headers, so they come last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace ostrel::gtk_shell {
namespace {

// A focus change as a grab makes it: `Drop` when the grab took the focus
// (it gives it back when it ends), `Real` when the focus moved while a grab
// was held, which GTK would otherwise not count, so that a window focused
// while a shortcut's key is still down is focused, and the one it left is
// not. Any other change, the grab's end included, is left as it is.
enum class Change { Keep, Drop, Real };

Change change_of(int mode) {
  if (mode == NotifyGrab || mode == XINotifyPassiveGrab) return Change::Drop;
  if (mode == NotifyWhileGrabbed) return Change::Real;
  return Change::Keep;
}

template <typename Event>
GdkFilterReturn apply(Event& event) {
  switch (change_of(event.mode)) {
    case Change::Drop: return GDK_FILTER_REMOVE;
    case Change::Real: event.mode = NotifyNormal; return GDK_FILTER_CONTINUE;
    case Change::Keep: return GDK_FILTER_CONTINUE;
  }
  return GDK_FILTER_CONTINUE;
}

GdkFilterReturn drop_grab_focus(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type == FocusIn || event->type == FocusOut) return apply(event->xfocus);
  // GDK has already fetched the cookie's data of an XInput 2 event.
  const int xi_opcode = GPOINTER_TO_INT(data);
  if (event->type != GenericEvent || event->xcookie.extension != xi_opcode || event->xcookie.data == nullptr) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->xcookie.evtype != XI_FocusIn && event->xcookie.evtype != XI_FocusOut) return GDK_FILTER_CONTINUE;
  return apply(*static_cast<XIFocusInEvent*>(event->xcookie.data));
}

}  // namespace

void keep_focus_through_key_grabs() {
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &opcode, &first_event, &first_error)) {
    opcode = -1;
  }
  gdk_window_add_filter(nullptr, drop_grab_focus, GINT_TO_POINTER(opcode));
  installed = true;
}

}  // namespace ostrel::gtk_shell
