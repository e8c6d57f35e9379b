#include "desktop/shell/gtk/grab_focus.h"

#include <gtk/gtk.h>

// The X headers define macros (None, Status, …) that clash with other
// headers, so they come last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace ostrel::gtk_shell {
namespace {

bool made_by_grab(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab;
}

GdkFilterReturn drop_grab_focus(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type == FocusIn || event->type == FocusOut) {
    return made_by_grab(event->xfocus.mode) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }
  // GDK has already fetched the cookie's data of an XInput 2 event.
  const int xi_opcode = GPOINTER_TO_INT(data);
  if (event->type != GenericEvent || event->xcookie.extension != xi_opcode || event->xcookie.data == nullptr) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->xcookie.evtype != XI_FocusIn && event->xcookie.evtype != XI_FocusOut) return GDK_FILTER_CONTINUE;
  const auto* focus = static_cast<const XIFocusInEvent*>(event->xcookie.data);
  return made_by_grab(focus->mode) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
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
