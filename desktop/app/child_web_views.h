// Web views placed inside a window over part of its content, such as the
// shared account screen inside `main`. Each child has its own private,
// non-persistent website data (cookies, storage, cache), separate from the
// window's own web view and from every other child.
//
// Operations may be called from any thread; the shell carries them over to
// its event-loop thread and calls `done` exactly once, on that thread, with
// nothing or a failure text. Called on the event-loop thread itself (from a
// child's handlers), an operation runs at once. The handlers of a child run
// on the event-loop thread and live as long as the child.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LogicalRect&) const = default;
};

// A window's content area in physical pixels and its scale factor.
struct WindowMetrics {
  double width = 0, height = 0;
  double scale = 1;
};

struct BrowserCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  bool operator==(const BrowserCookie&) const = default;
};

struct ChildHandlers {
  // Whether a navigation of the main frame may go on.
  std::function<bool(const std::string& url)> navigation;
  // A page asked for a new window; none is ever opened.
  std::function<void(const std::string& url)> new_window;
  // A page load started (finished false) or finished.
  std::function<void(bool finished, const std::string& url)> load;
  // A page load committed: the child now shows a new document, which its
  // server answered with `http_status` (0 for an address that is not http).
  std::function<void(const std::string& url, unsigned http_status)> committed;
  // A script of the child's page posted `message` (as JSON text) to the
  // child's message channel.
  std::function<void(const std::string& message)> message;
};

struct ChildConfig {
  std::string label;
  std::string parent;  // the window's label
  std::string url;     // first address
  int red = 5, green = 5, blue = 5;  // opaque background
  std::vector<std::string> scripts;  // run in the main frame before the page's own, in order
  // The name of the child's own message channel, which its pages' scripts
  // post to as window.webkit.messageHandlers.<name>; none when empty.
  std::string messages;
  LogicalRect bounds;                // may lie partly outside the window
  ChildHandlers handlers;
};

class ChildWebViews {
 public:
  using Status = std::expected<void, std::string>;
  using Done = std::function<void(Status)>;
  using CookiesDone = std::function<void(std::expected<std::vector<BrowserCookie>, std::string>)>;
  using MetricsDone = std::function<void(std::expected<WindowMetrics, std::string>)>;

  virtual ~ChildWebViews() = default;

  virtual bool exists(std::string_view label) = 0;
  virtual void window_metrics(std::string_view window, MetricsDone done) = 0;
  virtual void create(ChildConfig config, Done done) = 0;
  virtual void set_bounds(std::string_view label, LogicalRect bounds, Done done) = 0;
  virtual void show(std::string_view label, Done done) = 0;
  virtual void hide(std::string_view label, Done done) = 0;
  virtual void navigate(std::string_view label, std::string url, Done done) = 0;
  virtual void evaluate(std::string_view label, std::string script, Done done) = 0;
  // Every cookie of the child's store, or those sent to `url`.
  virtual void cookies(std::string_view label, std::optional<std::string> url, CookiesDone done) = 0;
  virtual void set_cookie(std::string_view label, BrowserCookie cookie, Done done) = 0;
  virtual void delete_cookie(std::string_view label, BrowserCookie cookie, Done done) = 0;
  virtual void clear_browsing_data(std::string_view label, Done done) = 0;
  virtual void close(std::string_view label, Done done) = 0;
};

}  // namespace ostrel::app
