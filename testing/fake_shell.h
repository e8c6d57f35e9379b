// An in-memory shell for tests and the command harness: windows are labels
// with a visible flag, events are recorded and handed to a listener, and the
// event loop is a queue of tasks run on the thread that called `run`.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app/shell.h"
#include "testing/fake_child_views.h"
#include "testing/fake_tray.h"

namespace ostrel::testing {

class FakeShell : public app::Shell {
 public:
  struct Emitted {
    std::optional<std::string> target;
    std::string event;
    app::Json payload;
  };
  struct Window {
    bool visible = false;
    bool focused = false;
    bool centered = false;
    int width = 0;
    int height = 0;
    app::WindowConfig config;
    std::optional<std::pair<int, int>> position;  // the last move, else the configured one
    std::optional<app::SiteWindowConfig> site;  // set for a window of an outside site
    std::optional<std::string> page;            // the address a site window shows
    int drags = 0;                              // how often it was moved with the pointer
  };

  // Called on the loop thread once setup has succeeded.
  std::function<void(FakeShell&)> on_ready;
  // Called for each emitted event, on the emitting thread.
  std::function<void(const Emitted&)> on_event;
  // Called when the program asks to be restarted, on the asking thread.
  std::function<void(const app::Restart&)> on_restart;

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
  std::expected<void, std::string> start_dragging(std::string_view label) override;
  void post(std::function<void()> task) override;
  using app::Shell::report;
  void report(app::RunEvent event, app::EventAnswer answer) override;
  app::ChildWebViews* child_web_views() override { return &children; }
  app::Tray* tray() override { return &menu_bar; }

  FakeChildViews children;
  FakeTray menu_bar;

  // Delivers a call to the command entry on the loop thread.
  void invoke(app::Call call);
  // Calls a command from a web view and waits for its reply (not on the loop thread).
  app::CommandReply call(std::string webview, std::string command, app::Json args,
                         std::optional<std::string> page_url = std::string(app::kAssetOrigin) + "/index.html");

  std::optional<Window> window(const std::string& label);
  std::vector<Emitted> events();
  std::optional<app::ActivationPolicy> activation_policy();
  std::vector<std::string> opened_urls();
  // Makes `open_url` fail with this text from now on.
  void refuse_urls(std::string text);
  // The restarts asked for, in order.
  std::vector<app::Restart> restarts();

  // Site windows. What `site_data_stores` answers (true unless set).
  void set_site_support(std::expected<bool, std::string> answer);
  // Makes building site windows fail from now on.
  void refuse_site_windows();
  // Makes this window step fail for every window from now on.
  void fail_window_step(app::WindowStep step);
  // What `clear_site_data` answers (true unless set), and the stores it was asked to clear.
  void set_clear_answer(bool answer);
  std::vector<std::array<std::uint8_t, 16>> cleared_stores();
  // Plays a navigation that the page of a site window starts: the window's
  // handler decides, and an allowed address becomes the window's page.
  // None when there is no such site window.
  std::optional<bool> navigate(const std::string& label, const std::string& url);
  // Plays a page's request for a new window.
  void request_new_window(const std::string& label, const std::string& url);
  // Gives the focus to another program: no window of this one has it.
  void blur_all();
  // Sets the address a window shows, as a page that moved by itself.
  void set_page(const std::string& label, std::optional<std::string> url);

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_status_;
  bool exit_reported_ = false;
  Handlers handlers_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<Emitted> events_;
  std::optional<app::ActivationPolicy> policy_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> url_refusal_;
  std::vector<app::Restart> restarts_;
  std::expected<bool, std::string> site_support_ = true;
  bool refuse_site_windows_ = false;
  std::vector<app::WindowStep> failing_steps_;
  bool clear_answer_ = true;
  std::vector<std::array<std::uint8_t, 16>> cleared_;
};

}  // namespace ostrel::testing
