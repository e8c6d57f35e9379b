// Child web views for tests: each child is a record of what the program
// asked of it (bounds, visibility, addresses, scripts, cookies). The
// program's own navigations are recorded without consulting the child's
// navigation handler; a test plays the page's part (a link followed, a
// window asked for, a load started or finished) through the `page_*` calls,
// which run the child's handlers as the shell's event loop would.
// Operations complete at once; any of them can be made to fail.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/app/child_web_views.h"

namespace ostrel::testing {

class FakeChildViews : public app::ChildWebViews {
 public:
  struct Child {
    app::ChildConfig config;
    app::LogicalRect bounds;
    bool visible = true;
    std::vector<std::string> navigations;  // the program's, in order
    std::vector<std::string> evaluated;    // scripts, in order
    std::vector<app::BrowserCookie> cookies;
    int cleared = 0;  // times its browsing data was cleared
  };

  bool exists(std::string_view label) override;
  void window_metrics(std::string_view window, MetricsDone done) override;
  void create(app::ChildConfig config, Done done) override;
  void set_bounds(std::string_view label, app::LogicalRect bounds, Done done) override;
  void show(std::string_view label, Done done) override;
  void hide(std::string_view label, Done done) override;
  void navigate(std::string_view label, std::string url, Done done) override;
  void evaluate(std::string_view label, std::string script, Done done) override;
  void cookies(std::string_view label, std::optional<std::string> url, CookiesDone done) override;
  void set_cookie(std::string_view label, app::BrowserCookie cookie, Done done) override;
  void delete_cookie(std::string_view label, app::BrowserCookie cookie, Done done) override;
  void clear_browsing_data(std::string_view label, Done done) override;
  void close(std::string_view label, Done done) override;

  // A window's content size in physical pixels and its scale factor;
  // windows without metrics cannot be measured.
  void set_metrics(const std::string& window, app::WindowMetrics metrics);
  // Makes an operation ("create", "hide", "show", "set_bounds", "navigate",
  // "evaluate", "cookies", "set_cookie", "delete_cookie", "clear", "close",
  // "metrics") fail until `heal`.
  void fail(const std::string& operation);
  void heal(const std::string& operation);
  // Plays `step` once, just before the next `operation` takes effect: a page
  // event that comes while the program's request is on its way.
  void before_next(const std::string& operation, std::function<void()> step);
  // Puts a cookie into a child's store as the web app would.
  void page_sets_cookie(const std::string& label, app::BrowserCookie cookie);

  std::optional<Child> child(const std::string& label);
  // Every operation asked for, in order ("hide ostrel-shared-web", ...).
  std::vector<std::string> log();
  void clear_log();

  // The page's part; false when the child is missing or refused.
  bool page_navigates(const std::string& label, const std::string& url);
  void page_opens_window(const std::string& label, const std::string& url);
  void page_loads(const std::string& label, bool finished, const std::string& url);
  // A document of the page committed, answered with `http_status`.
  void page_commits(const std::string& label, const std::string& url, unsigned http_status = 200);
  // A script of the page posted `message` (JSON text) to the child's
  // message channel; nothing when the child has none.
  void page_posts(const std::string& label, const std::string& message);

 private:
  bool failing(const std::string& operation, std::string_view label);
  app::ChildHandlers handlers(const std::string& label);
  void run_before(const std::string& operation);

  std::mutex lock_;
  std::map<std::string, Child, std::less<>> children_;
  std::map<std::string, app::WindowMetrics, std::less<>> metrics_;
  std::set<std::string> failing_;
  std::map<std::string, std::function<void()>> before_;
  std::vector<std::string> log_;
};

}  // namespace ostrel::testing
