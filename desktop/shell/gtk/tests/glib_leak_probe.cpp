// Run by glib_leak_probe.sh as the window tests run their programs: starts
// GTK, opens a window and does what the window tests' programs do through a
// system library whose memory the leak checker finds unreferenced, then
// loses what a program of ours could lose through that library. The leak
// checker must report the lost memory and nothing of the library's own.
//
//   glib_leak_probe glib   interns as many names as the larger windows'
//                          types and signals do, so that GLib's table of
//                          interned strings outgrows its first blocks and
//                          leaves them behind; loses a string GLib copied
//                          for it and the words it split
//   glib_leak_probe fontconfig   shows a window of text, whose fonts pango
//                          looks up through fontconfig and keeps; loses a
//                          fontconfig pattern
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "testing/leak_probe.h"

namespace {

[[gnu::noinline]] void lose_a_copy_and_a_split() {
  held = g_strdup("a copy nobody frees");
  held = g_strsplit("words nobody frees", " ", -1);
  held = nullptr;
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 77;
  const std::string_view subject = argc > 1 ? argv[1] : "glib";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (subject == "fontconfig") {
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Today · Inbox · Projects — 3 replies owed"));
  }
  gtk_widget_show_all(window);
  settle();
  gtk_widget_destroy(window);
  if (subject == "glib") {
    for (int i = 0; i < 10000; ++i) g_quark_from_string(("probe-name-" + std::to_string(i)).c_str());
    lose_a_copy_and_a_split();
  } else if (subject == "fontconfig") {
    lose_a_font_pattern();
  } else {
    return 2;
  }
  overwrite_the_stack();
  return 0;
}
