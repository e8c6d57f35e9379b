// What the GTK shell keeps, shared by its own windows (gtk_shell.cpp) and
// the windows of outside sites (gtk_site_windows.cpp). Everything here is
// touched only on the event-loop thread, except `labels` and `pages`, which
// any thread may read under `labels_lock`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/loop_tasks.h"

namespace ostrel::gtk_shell {

struct GtkShell::State {
  struct ViewBinding {
    State* state;
    std::string label;
  };
  struct Window {
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* site_context = nullptr;  // a site window's own context and data store
    std::array<std::uint8_t, 16> data_store{};
    // The last press of a mouse button in the window's web view, where a
    // move with the pointer starts from.
    struct Press {
      unsigned button = 0;
      int root_x = 0, root_y = 0;
      std::uint32_t time = 0;
    };
    std::optional<Press> last_press;
  };
  struct SiteBinding {
    State* state;
    std::string label;
    app::SiteWindowConfig config;
  };

  Options options;
  GtkShell* shell = nullptr;
  const app::AppContext* context = nullptr;
  Handlers handlers;
  GMainLoop* loop = nullptr;
  bool gtk_up = false;
  bool exiting = false;
  // The tasks posted to the loop; closed once the loop has stopped, so that
  // none is left waiting in the main context (which outlives the shell).
  std::shared_ptr<LoopTasks> tasks = LoopTasks::attach();
  // The file choosers on screen, each answered "cancelled" and destroyed
  // when the loop stops.
  std::set<GtkWidget*> choosers;
  int exit_status = 0;
  std::thread::id loop_thread;
  std::optional<app::Restart> restart;
  std::string token;
  std::mutex labels_lock;
  std::set<std::string, std::less<>> labels;
  std::map<std::string, Window> windows;
  std::map<std::string, WebKitWebView*> views;
  std::vector<std::unique_ptr<ViewBinding>> bindings;
  std::vector<std::unique_ptr<SiteBinding>> site_bindings;
  // The address each site window shows, readable from any thread under
  // `labels_lock`.
  std::map<std::string, std::string, std::less<>> pages;

  WebKitWebView* view_of(const std::string& label) {
    auto it = views.find(label);
    return it == views.end() ? nullptr : it->second;
  }

  // Hands a page's message to the command handlers when it carries this
  // process's token, and answers it with their reply.
  void deliver(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply);
  // A web view of the program's interface, its top frame given the bridge.
  WebKitWebView* make_view(const std::string& label);
  void create_window(const app::WindowConfig& config);
  void destroy_window(const std::string& label, bool forget_label = true);
  void center(const std::string& label);
  // Brings GTK up and creates the configured windows; false without a display.
  bool bring_up();
  // The window labelled so, bringing GTK up first; none without it.
  Window* window(std::string_view label);

  // A window of an outside site, with a web context and data store of its own.
  void create_site_window(const app::SiteWindowConfig& config);
  // Answers every open file chooser "cancelled", destroys it and ends the
  // loop's tasks: what the loop was asked for and will not do is answered.
  void end_loop_work();
  // Hides every window still shown and waits until the display has taken
  // it: the screen is clear before the program waits for its work to end.
  void off_screen();

  // Empties a data store through the web engine, using the open window's
  // context when one shows it; calls `done` with the engine's answer.
  void clear_store(const std::array<std::uint8_t, 16>& store, std::function<void(bool)> done);
};

}  // namespace ostrel::gtk_shell
