// The desktop shell on GTK 3 and WebKitGTK 4.1.
//
// Windows and web views are known by label. The program's own interface is
// served from the `ostrel-ui` scheme, registered as secure, from the
// embedded assets of the application context with each page's policy. Pages reach commands
// through a script message handler; the bridge script that wraps it is
// given only to top frames and carries a token of this process, so a
// message from a sub-frame, or from a script that does not hold the token,
// is refused. Events are pushed into pages by evaluating a call of the
// bridge's dispatcher.
//
// The windows carry the class and the themed icon of the program's desktop
// entry (desktop/app/desktop_entry.h); the icon is looked up in the
// program's own icon folder as well as in the desktop's theme.
//
// A headless start (`--overnight`) runs the GLib main loop without GTK: no
// display is needed. GTK and the windows are brought up on the first request
// to show a window or to leave headless mode.
//
// The end is whole: once the loop has stopped, before `run` returns, every
// file chooser still open is answered as cancelled and destroyed, and every
// posted task still waiting is dropped (what it holds is released, so a
// promise it would keep is broken, never left). A task posted after that,
// or a chooser asked for, is dropped or answered cancelled at once.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app/link_opener.h"
#include "desktop/app/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace ostrel::gtk_shell {

// Ctrl+Q, the platform's quit key, with no other modifier: ends the program
// from any of its windows, as the menu-bar item's "Quit Ostrel" does.
// `modifiers` is a GdkModifierType mask.
bool is_quit_shortcut(unsigned keyval, unsigned modifiers);

class GtkChildViews;
class GtkTray;
class LoopTasks;

class GtkShell : public app::Shell {
 public:
  struct Options {
    bool headless = false;
    // Where the website data stores of site windows live, one folder per
    // store; without it no site window can be built.
    std::optional<std::filesystem::path> site_data_dir;
    // Where `open_url` hands an address; none: the desktop's default
    // handler, through GIO.
    std::shared_ptr<app::LinkOpener> link_opener;
    // A folder of icon themes that holds the program's icon (hicolor/...);
    // without it the icon comes from the desktop's theme alone.
    std::optional<std::filesystem::path> icon_folder;
  };

  explicit GtkShell(Options options);
  ~GtkShell() override;

  int run(const app::AppContext& context, Handlers handlers) override;

  void emit(const app::EventTarget& target, std::string_view event, const app::Json& payload) override;
  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void set_activation_policy(app::ActivationPolicy policy) override;
  std::vector<std::string> window_labels() override;
  std::expected<void, std::string> create_window(const app::WindowConfig& config) override;
  void close_window(std::string_view label) override;
  void center_window(std::string_view label) override;
  void set_window_size(std::string_view label, int width, int height) override;
  void move_window(std::string_view label, int x, int y) override;
  std::expected<bool, std::string> is_window_visible(std::string_view label) override;
  std::expected<bool, std::string> is_window_focused(std::string_view label) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void request_exit(int status) override;
  void restart(app::Restart restart) override;
  std::expected<void, std::string> create_site_window(const app::SiteWindowConfig& config) override;
  std::expected<void, std::string> window_step(std::string_view label, app::WindowStep step) override;
  std::optional<std::string> page_address(std::string_view label) override;
  std::expected<bool, std::string> site_data_stores() override;
  bool clear_site_data(const std::array<std::uint8_t, 16>& data_store) override;
  void choose_folder(std::string title, std::string parent, std::function<void(FolderChoice)> done) override;
  void choose_file(std::string title, std::string parent, std::string filter, std::string extension,
                   std::function<void(FolderChoice)> done) override;
  std::expected<void, std::string> start_dragging(std::string_view label) override;
  void post(std::function<void()> task) override;
  using app::Shell::report;
  void report(app::RunEvent event, app::EventAnswer answer) override;
  app::ChildWebViews* child_web_views() override;
  app::Tray* tray() override;
  // Whether GTK is up (it is not during a headless start).
  bool gtk_is_up() const;

  // The loop's tasks, for what may outlive the shell: they refuse work once
  // the loop has ended.
  std::shared_ptr<LoopTasks> loop_tasks() const;

  // Whether the caller runs on the event-loop thread.
  bool on_loop_thread() const;
  // The overlay over a window's own web view, where child web views are
  // placed; none without that window (event-loop thread only).
  GtkWidget* content_overlay(const std::string& window);

  // For tests, on the event-loop thread. Called once setup has succeeded.
  std::function<void(GtkShell&)> on_ready;

  // Places a child web view labelled `label` inside window `parent` (as the
  // embedded web screens are) and loads `url` in it.
  bool add_child_web_view(const std::string& parent, const std::string& label, const std::string& url);
  // Evaluates `script` in a web view (a window's own or a child web view)
  // and gives the result as text.
  void evaluate(const std::string& label, const std::string& script,
                std::function<void(std::expected<std::string, std::string>)> done);
  bool window_visible(const std::string& label);
  bool capture_png(const std::string& label, const std::string& path);
  // Clicks pointer button `button` (1 the primary, 3 the secondary) into a
  // web view at a point of its own with `modifiers` (a GdkModifierType mask)
  // held, as the pointer would: a press, then a release that also holds the
  // button's own mask.
  bool click(const std::string& label, int x, int y, unsigned button = 1, unsigned modifiers = 0);
  // For tests, of a window's own web view or a child web view, on the
  // event-loop thread: how many ends of its web process it has seen,
  // whether the notice of a page that stopped again shows and where it is
  // laid out in the window ({x, y, width, height}), a press of its Reload
  // (false without one), and whether the view draws without hardware
  // acceleration.
  int page_ends_seen(const std::string& label);
  bool page_notice_shown(const std::string& label);
  std::optional<std::array<int, 4>> page_notice_box(const std::string& label);
  bool press_page_reload(const std::string& label);
  bool draws_without_acceleration(const std::string& label);

  // The program asked to take this one's place, once `run` has returned.
  std::optional<app::Restart> restart_request() const;

  struct State;

 private:
  // One window's answer to `question`, asked on the event-loop thread.
  std::expected<bool, std::string> ask_window(std::string_view label, bool (*question)(struct _GtkWidget*));

  std::unique_ptr<State> state_;
  std::unique_ptr<GtkChildViews> children_;
  std::unique_ptr<GtkTray> tray_;
};

}  // namespace ostrel::gtk_shell
