// A page whose web process ended comes back. The web engine draws each page
// in a process of its own; when that process ends (a crash, the memory
// limit, a kill), the view stays blank and answers no script until it loads
// again. A watched view loads its page again at once. When its process
// ended a short while before as well, loading it again would only go round
// once more: the view shows a notice in the program's own words instead,
// with a Reload that loads the page again when pressed. A new document in
// the view (that Reload, or a page the program sends it to) takes the
// notice down.
//
// The notice is a GTK widget in the overlay that holds the view, not a page:
// it shows whatever state the web engine is in. Over a window's own view it
// covers the whole window; over a child web view it takes the child's place
// (the overlay's placing asks `notice_stands_over`) and shows and hides
// with it.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _WebKitWebView WebKitWebView;

namespace ostrel::gtk_shell {

inline constexpr char kPageStoppedText[] = "This page stopped unexpectedly.";
inline constexpr char kPageStoppedAgainText[] =
    "It stopped again soon after it was loaded again. Reload loads it once more.";
inline constexpr char kPageReloadText[] = "Reload";

// What a view does when the web process of its page ends.
enum class PageEndAnswer { Reload, Notice };

// The rule for one view: an end loads the page again at once, unless the
// end before it came less than `kAgainWithin` earlier.
class PageEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kAgainWithin{60};

  PageEndAnswer ended(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

// Where a view's notice stands.
enum class NoticePlace {
  Window,  // over the whole window (a window's own view)
  Child,   // in the place of the view itself (a child web view)
};

// Watches `view`, held in `overlay`, for the end of its web process, for as
// long as the view lives. `label` names the view in the log.
void recover_pages(WebKitWebView* view, GtkOverlay* overlay, NoticePlace place, const std::string& label);

// Takes a view's notice off the screen before the view goes, where the view
// goes while its overlay stays (a child web view closed).
void end_page_notice(WebKitWebView* view);

// The child web view a notice stands over, for the overlay's placing; none
// for any other widget.
GtkWidget* notice_stands_over(GtkWidget* widget);

// For tests, on the event-loop thread: how many ends of its web process
// the view has seen, whether its notice is on screen and where it is laid
// out in its overlay ({x, y, width, height}), and a press of its Reload
// (false without a notice).
int page_ends_seen(WebKitWebView* view);
bool page_notice_shown(WebKitWebView* view);
std::optional<std::array<int, 4>> page_notice_box(WebKitWebView* view);
bool press_page_reload(WebKitWebView* view);

}  // namespace ostrel::gtk_shell
