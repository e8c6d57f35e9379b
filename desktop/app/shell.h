// The seam between the desktop program and the platform's web-view shell.
//
// The program reaches windows, web views and the event loop only through
// `Shell`. The desktop build uses the GTK + WebKitGTK implementation; tests
// and the command harness use the in-memory FakeShell. Window operations may
// be called from any thread; an implementation carries them over to its
// event-loop thread, and failures of window operations are dropped, as the
// program never depends on them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/app/arguments.h"
#include "desktop/app/capabilities.h"
#include "desktop/app/web_assets.h"

namespace ostrel::app {

using json::Json;

// The scheme that serves the program's own interface. It differs from the
// `ostrel://` scheme of deep links, so an opened address can never load a page.
inline constexpr char kAssetScheme[] = "ostrel-ui";
inline constexpr char kAssetOrigin[] = "ostrel-ui://localhost";

// The shell command of a page that asks for a folder.
inline constexpr char kChooseFolderCommand[] = "plugin:dialog|open";

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;       // path under the asset origin, e.g. "index.html"
  int width = 1200;
  int height = 800;
  int min_width = 0;     // 0: no minimum
  int min_height = 0;
  bool visible = false;  // created hidden unless set
  bool resizable = true;
  bool center = false;
  bool decorations = true;
  Rgb background{5, 5, 5};
  // Where the window opens, in logical desktop coordinates; none: where
  // the window manager puts it (or centred when `center` is set).
  std::optional<int> x, y;
  bool keep_above = false;  // stays above other programs' windows
};

// A window that shows an outside site in one web view of its own, with a
// persistent website data store of its own named by `data_store`, so that
// the site's cookies and storage never mix with another window's.
struct SiteWindowConfig {
  std::string label;
  std::string url;  // the absolute address it opens
  std::string title;
  int width = 1100;
  int height = 800;
  int min_width = 0;
  int min_height = 0;
  Rgb background{5, 5, 5};
  std::string user_agent;
  std::array<std::uint8_t, 16> data_store{};
  // Runs at the start of every page of the top frame; empty: none.
  std::string page_script;
  // Decides each navigation the page starts: true lets it load. Runs on the
  // event-loop thread and must not block.
  std::function<bool(const std::string& url)> navigation;
  // Hears a page's request for a new window, which is always refused. Runs
  // on the event-loop thread and must not block.
  std::function<void(const std::string& url)> new_window;
};

// The window operations whose failure the caller reports.
enum class WindowStep { Show, Unminimize, Focus, Hide, Close };

// The application context, built once at start before the event loop runs:
// the configuration's windows and policy, the resolved capabilities, and the
// embedded interface.
struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;  // created when the event loop is ready
  std::string content_security_policy;
  ShellAcl acl;
  WebAssets assets;
};

// Run events that the shell reports to the program on its event-loop thread.
struct ExitRequested { std::optional<int> status; };
struct WindowFocused { std::string label; bool focused = false; };
struct AddressesOpened { std::vector<std::string> addresses; };
struct Reopened {};
struct PageLoaded { std::string label; };
// A window's web view has committed to another document: the page it showed is gone.
struct PageLeft { std::string label; };
using RunEvent = std::variant<ExitRequested, WindowFocused, AddressesOpened, Reopened, PageLoaded, PageLeft>;

// The answer to one reported event, given once: true once the run-event
// handler has had it, false when the shell drops it because it is ending.
// Copies share the one answer, and when the last copy goes unanswered (a
// task the ended loop never ran) it answers false. Any thread may give it.
class EventAnswer {
 public:
  EventAnswer() = default;  // nobody waits for the answer
  explicit EventAnswer(std::function<void(bool)> give) : once_(std::make_shared<Once>(std::move(give))) {}
  void operator()(bool taken) const {
    if (once_) once_->give(taken);
  }

 private:
  struct Once {
    explicit Once(std::function<void(bool)> f) : give_(std::move(f)) {}
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    ~Once() {
      try {
        give(false);
      } catch (...) {
      }
    }
    void give(bool taken) {
      std::function<void(bool)> f;
      {
        std::lock_guard guard(lock_);
        f = std::exchange(give_, nullptr);
      }
      if (f) f(taken);
    }
    std::mutex lock_;
    std::function<void(bool)> give_;
  };
  std::shared_ptr<Once> once_;
};

// A command result: JSON, or raw bytes for the media commands.
using CommandValue = std::variant<Json, Bytes>;
using CommandReply = std::expected<CommandValue, std::string>;

// One call of a named command from a page.
struct Call {
  std::string command;
  std::variant<Json, RawPayload> payload;
  std::string webview;                  // label of the calling web view
  std::optional<std::string> page_url;  // the calling page's address, if it could be read
  std::function<void(CommandReply)> reply;  // used exactly once
};

struct EventTarget {
  std::optional<std::string> label;  // none: every window
  static EventTarget all() { return {}; }
  static EventTarget window(std::string label) { return {std::move(label)}; }
};

enum class ActivationPolicy { Regular, Accessory };

class ChildWebViews;  // desktop/app/child_web_views.h
class Tray;           // desktop/app/tray.h

// The program that takes this one's place after an update was installed.
struct Restart {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
};

class Shell {
 public:
  struct Handlers {
    // Runs once when the event loop is ready, after the configured windows
    // exist. An error ends the loop at once with status 1.
    std::function<std::expected<void, std::string>()> setup;
    std::function<void(const RunEvent&)> run_event;
    std::function<void(Call)> invoke;
  };

  virtual ~Shell() = default;

  // Runs the event loop on the calling thread until the program ends and
  // gives the exit status. An exit request is reported as a run event and
  // is never vetoed.
  virtual int run(const AppContext& context, Handlers handlers) = 0;

  virtual void emit(const EventTarget& target, std::string_view event, const Json& payload) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;  // unminimize, show
  virtual void focus_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // The labels of the open windows (web views placed inside a window are
  // not windows).
  virtual std::vector<std::string> window_labels() = 0;
  // Creates a window showing a page of the program's own interface; fails
  // when a window of that label exists.
  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual void close_window(std::string_view label) = 0;
  virtual void center_window(std::string_view label) = 0;
  virtual void set_window_size(std::string_view label, int width, int height) = 0;
  // Moves a window to a position in logical desktop coordinates.
  virtual void move_window(std::string_view label, int x, int y) {
    (void)label;
    (void)x;
    (void)y;
  }
  // Whether a window is shown, and whether it has the keyboard focus; an
  // error when there is no such window or it cannot be asked.
  virtual std::expected<bool, std::string> is_window_visible(std::string_view label) {
    return std::unexpected("No window is labelled " + std::string(label));
  }
  virtual std::expected<bool, std::string> is_window_focused(std::string_view label) {
    return std::unexpected("No window is labelled " + std::string(label));
  }
  // Hands an address to the system's default handler (the browser).
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual void request_exit(int status) = 0;
  // Ends the program as an exit request with status 0 does and, once it has
  // stopped, starts `restart.program` in its place.
  virtual void restart(Restart restart) = 0;

  // Windows of outside sites. A shell without them refuses to build one.
  // Builds a hidden site window; fails when a window of that label exists
  // or the window cannot be built.
  virtual std::expected<void, std::string> create_site_window(const SiteWindowConfig& config) {
    return std::unexpected("Windows of outside sites are not available in " + config.label);
  }
  // Applies one step to a window by label; fails when the window is gone or
  // refuses it.
  virtual std::expected<void, std::string> window_step(std::string_view label, WindowStep step) {
    (void)step;
    return std::unexpected("No window is labelled " + std::string(label));
  }
  // The address the web view of a window shows now; none when unknown.
  virtual std::optional<std::string> page_address(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // Whether this platform can keep a separate persistent data store per
  // site window: an error when that could not be found out.
  virtual std::expected<bool, std::string> site_data_stores() { return false; }
  // Removes all website data of a data store (the store itself stays); true
  // once the web engine confirmed it. Blocks, for at most a few seconds:
  // never call it on the event-loop thread.
  virtual bool clear_site_data(const std::array<std::uint8_t, 16>& data_store) {
    (void)data_store;
    return false;
  }
  // Asks the owner for one folder in the platform's folder chooser, titled
  // `title`, over window `parent`. `done` runs once, on the event-loop
  // thread, with the folder's absolute path, with nothing when the owner
  // cancelled, or with the reason no chooser could open. Call it from any
  // thread.
  using FolderChoice = std::expected<std::optional<std::string>, std::string>;
  virtual void choose_folder(std::string title, std::string parent, std::function<void(FolderChoice)> done) {
    (void)title;
    (void)parent;
    done(std::unexpected(std::string(kChooseFolderCommand) + " is not available yet"));
  }
  // Asks the owner for one file in the platform's file chooser, titled
  // `title`, showing files ending in `.extension` under the filter name
  // `filter`; `done` runs once as for `choose_folder`.
  virtual void choose_file(std::string title, std::string parent, std::string filter, std::string extension,
                           std::function<void(FolderChoice)> done) {
    (void)title;
    (void)parent;
    (void)filter;
    (void)extension;
    done(std::unexpected(std::string("The file chooser is not available")));
  }
  // Moves window `label` with the pointer from the last press of a mouse
  // button inside it, as a title bar does; fails when the window is gone or
  // this shell cannot move windows.
  virtual std::expected<void, std::string> start_dragging(std::string_view label) {
    (void)label;
    return std::unexpected(std::string("plugin:window|start_dragging is not available yet"));
  }
  // Runs `task` on the event-loop thread.
  virtual void post(std::function<void()> task) = 0;
  // Hands a run event from outside the shell (a hand-over from a second
  // start) to the run-event handler, on the event-loop thread, and gives
  // `answer` whether the handler had it: a shell that is ending drops it.
  virtual void report(RunEvent event, EventAnswer answer) = 0;
  void report(RunEvent event) { report(std::move(event), EventAnswer()); }
  // Web views inside windows; none when this shell cannot place them.
  virtual ChildWebViews* child_web_views() { return nullptr; }
  // The menu-bar item; none where the platform offers no tray.
  virtual Tray* tray() { return nullptr; }
};

}  // namespace ostrel::app
