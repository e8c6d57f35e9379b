// A small GTK app for the Ostrel it window test: one window with a text
// entry, a password entry and a copying entry, the entry named on the
// command line focused. What each entry receives and which one takes the
// focus is appended to the log file named on the command line, one line each
// ("text: <value>", "password: <value>", "copying: <value>", "focused:
// text"), so the test waits on the file. The copying entry is an app that
// writes the clipboard itself: the moment text arrives in it, it puts
// kCopiedText on the clipboard, before its log line is written and so within
// the moments after a paste. Two more shapes stand beside it: a crowded
// window of COUNT labels in a scrolled list, another app whose objects a
// password-field check must never walk ("crowd: ready" once shown), and a
// terminal-like window (window class XTerm) with one entry ("focused:
// terminal", "terminal: <value>"). Test code only.
//
//   ostrel-entry-fixture LOG text|password
//   ostrel-entry-fixture LOG crowd COUNT
//   ostrel-entry-fixture LOG terminal
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE* log_file = nullptr;

// What the copying entry puts on the clipboard.
constexpr char kCopiedText[] = "copied by the fixture app";

void log_line(const char* what, const char* value) {
  std::fprintf(log_file, "%s: %s\n", what, value);
  std::fflush(log_file);
}

void on_changed(GtkEditable* editable, gpointer name) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
  if (std::strcmp(static_cast<const char*>(name), "copying") == 0 && text[0] != '\0') {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kCopiedText, -1);
  }
  log_line(static_cast<const char*>(name), text);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer name) {
  log_line("focused", static_cast<const char*>(name));
  return FALSE;
}

GtkWidget* entry(const char* name, bool visible) {
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(e), visible ? TRUE : FALSE);
  g_signal_connect(e, "changed", G_CALLBACK(on_changed), const_cast<char*>(name));
  g_signal_connect(e, "focus-in-event", G_CALLBACK(on_focus_in), const_cast<char*>(name));
  return e;
}

gboolean on_shown(gpointer) {
  log_line("crowd", "ready");
  return G_SOURCE_REMOVE;
}

int crowd(long count) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ostrel crowd fixture");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  for (long i = 0; i < count; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "label %ld", i);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(text), FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(scrolled), box);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  gtk_widget_show_all(window);
  g_idle_add(on_shown, nullptr);
  gtk_main();
  return 0;
}

int terminal() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Before the window is realised: the class a terminal's window carries.
  gtk_window_set_wmclass(GTK_WINDOW(window), "xterm", "XTerm");
  gtk_window_set_title(GTK_WINDOW(window), "Ostrel terminal fixture");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 80);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* line = entry("terminal", true);
  gtk_container_add(GTK_CONTAINER(window), line);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(line);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool entries = argc == 3 && (std::strcmp(argv[2], "text") == 0 || std::strcmp(argv[2], "password") == 0);
  const bool crowded = argc == 4 && std::strcmp(argv[2], "crowd") == 0;
  const bool terminal_like = argc == 3 && std::strcmp(argv[2], "terminal") == 0;
  if (!entries && !crowded && !terminal_like) {
    std::fprintf(stderr, "usage: %s LOG text|password|terminal, or %s LOG crowd COUNT\n", argv[0], argv[0]);
    return 2;
  }
  log_file = std::fopen(argv[1], "a");
  if (log_file == nullptr) return 1;
  gtk_init(&argc, &argv);
  if (crowded) return crowd(std::strtol(argv[3], nullptr, 10));
  if (terminal_like) return terminal();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ostrel entry fixture");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 160);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget* text = entry("text", true);
  GtkWidget* password = entry("password", false);
  GtkWidget* copying = entry("copying", true);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), copying, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(std::strcmp(argv[2], "text") == 0 ? text : password);
  gtk_main();
  std::fclose(log_file);
  return 0;
}
