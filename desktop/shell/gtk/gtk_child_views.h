// Child web views on GTK 3 and WebKitGTK: each child is a WebKit view laid
// over its window's own web view (in the window's overlay), with a web
// context of its own whose website data is ephemeral, so its cookies and
// storage never reach the disk, the window's view or another child.
//
// Positions and sizes are GTK's logical pixels. A position left of or above
// the window's corner is placed at the corner (GTK margins cannot be
// negative). Navigations of every frame pass the child's navigation
// handler; requests for new windows go to its new-window handler and are
// refused. A child's message channel is registered on its own content
// manager, so that only the scripts of its pages can post to it.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "desktop/app/child_web_views.h"

typedef struct _WebKitWebView WebKitWebView;

namespace ostrel::gtk_shell {

class GtkShell;

class GtkChildViews : public app::ChildWebViews {
 public:
  explicit GtkChildViews(GtkShell& shell);
  ~GtkChildViews() override;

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

  // Whether a child is shown, for tests (on the event-loop thread).
  bool visible(const std::string& label);
  // The title of the document a child shows, for tests (on the event-loop
  // thread); empty without one.
  std::string title(const std::string& label);
  // Where a child is laid out in its window now ({x, y, width, height} in
  // logical pixels), for tests (on the event-loop thread); none without it.
  std::optional<std::array<int, 4>> allocation(const std::string& label);
  // Draws a shown child as it is on screen into a PNG file at `path`, for
  // tests (on the event-loop thread); false without a shown child.
  bool capture_png(const std::string& label, const std::string& path);
  // A child's web view, for the shell's test accessors (on the event-loop
  // thread); none without it.
  WebKitWebView* web_view(const std::string& label);

  struct Child;

 private:
  void on_loop(std::function<void()> task);
  Child* find(const std::string& label);

  GtkShell& shell_;
  std::mutex labels_lock_;
  std::set<std::string, std::less<>> labels_;
  std::map<std::string, std::unique_ptr<Child>> children_;  // event-loop thread only
};

}  // namespace ostrel::gtk_shell
