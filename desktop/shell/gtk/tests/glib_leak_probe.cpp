// Run by glib_leak_probe.sh as the window tests run their programs: starts
// GTK, opens a window and interns as many names as the larger windows' types
// and signals do, so that GLib's table of interned strings outgrows its first
// blocks and leaves them behind, then loses what a program of ours could
// lose through GLib, a string GLib copied for it and the words it split. The
// leak checker must report the lost memory and nothing of GLib's own.
#include <gtk/gtk.h>

#include <string>

namespace {

// Each block is held here only until the next takes its place.
void* volatile held;

// Out of main, its frame overwritten afterwards, so that no pointer left
// on the stack keeps the lost memory reachable.
[[gnu::noinline]] void lose_a_copy_and_a_split() {
  held = g_strdup("a copy nobody frees");
  held = g_strsplit("words nobody frees", " ", -1);
  held = nullptr;
}

[[gnu::noinline]] void overwrite_the_stack() {
  volatile char junk[16384];
  for (auto& c : junk) c = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 77;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  while (gtk_events_pending()) gtk_main_iteration();
  gtk_widget_destroy(window);
  for (int i = 0; i < 10000; ++i) g_quark_from_string(("probe-name-" + std::to_string(i)).c_str());
  lose_a_copy_and_a_split();
  overwrite_the_stack();
  return 0;
}
