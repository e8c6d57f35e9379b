// The shared account screen: pages of the owner's account web app (today,
// inbox, contacts, calendar, timeline, integrations) shown in one child web
// view, `ostrel-shared-web`, laid over a rectangle of `main` while the
// interface keeps its own sidebar.
//
// The child is created once, hidden, with web credentials of the signed-in
// owner as cookies in its private store, and then reused: another page
// navigates the same child. It is shown only while the interface wants it
// (`visible`) and the session probe of the page now loaded has said "ready";
// every new page is hidden until its own probe confirms the owner. The
// page's scripts report on the child's message channel, never by
// navigating (shared_web_reports.h); only the document of the page the child
// was sent to is probed, so a load that came to nothing never leaves the
// page before shown under the page asked, which is loaded again when asked
// for again or reloaded. Its
// navigation handler keeps it on the web app and the sign-in providers,
// hands other web, mail and telephone addresses to the system, and never
// lets the web app's own sign-in pages appear.
//
// Command:
//   set_shared_web { expectedOwner, page, target?, visible, bounds? } -> null
// Events to `main`: "ostrel-shared-web-load" { owner, loading, loadMs } and
// "ostrel-shared-web-session" { owner, status }.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/child_web_views.h"
#include "desktop/app/command_table.h"
#include "desktop/app/link_opener.h"
#include "desktop/shell/shared_web_session.h"
#include "desktop/shell/shared_web_state.h"

namespace ostrel::shared_web {

inline constexpr char kUnknownScreenText[] = "Unknown shared Ostrel screen";
inline constexpr char kInvalidScreenText[] = "Invalid Ostrel screen";
inline constexpr char kInvalidLinkText[] = "Invalid Ostrel link";
inline constexpr char kClosePreviousFailedText[] = "Could not close previous screen";
inline constexpr char kHideFailedText[] = "Could not hide shared screen";
inline constexpr char kWindowMissingText[] = "Ostrel window unavailable";
inline constexpr char kNoBoundsText[] = "Shared screen size unavailable";
inline constexpr char kWindowUnavailableText[] = "Window unavailable";
inline constexpr char kBoundsChanged[] = "SHARED_WEB_BOUNDS_CHANGED";
inline constexpr char kResizeFailedText[] = "Could not resize shared screen";
inline constexpr char kHideLoadingFailedText[] = "Could not hide loading screen";
inline constexpr char kOpenFailedText[] = "Could not open shared screen";
inline constexpr char kShowFailedText[] = "Could not show shared screen";
inline constexpr char kCreateFailedText[] = "Could not create shared Ostrel screen";
inline constexpr char kSizeFailedText[] = "Could not size shared screen";
inline constexpr char kOpenNewFailedText[] = "Could not open shared Ostrel screen";

inline constexpr char kMainWindow[] = "main";
// The sign-in providers whose pages may load inside the child.
inline constexpr char kAppleSignInHost[] = "appleid.apple.com";
inline constexpr char kGoogleSignInHost[] = "accounts.google.com";
inline constexpr char kHostedAuthHost[] = "auth.ostrel.app";

// The address of a page of the web app at `origin`, serialised.
std::expected<std::string, std::string> page_url(std::string_view origin, std::string_view page);

// The child's rectangle inside the main window, clipped to it.
std::expected<app::LogicalRect, std::string> validate_bounds(const app::LogicalRect& bounds,
                                                             const app::WindowMetrics& window);

bool internal_navigation(std::string_view url, std::string_view web_host);
// A web app on this computer (an account service named at a plain http
// origin on localhost, such as the local stand-in) keeps its own pages
// inside the child: exactly that origin, without credentials. (Addresses
// with IP hosts are refused by the address reader.)
bool loopback_web_app_page(std::string_view url, std::string_view web_origin);
bool external_navigation(std::string_view url);

// What the child's handlers work with; they never take the view lock.
struct ChildContext {
  std::shared_ptr<ChildShared> shared;
  app::ChildWebViews* views = nullptr;
  app::Shell* shell = nullptr;
  std::shared_ptr<app::LinkOpener> opener;
  WebApp web;
};
app::ChildHandlers child_handlers(ChildContext context);

struct SharedWebRequest {
  std::string expected_owner;
  std::string page;
  std::optional<std::string> target;
  bool visible = false;
  std::optional<app::LogicalRect> bounds;
};

boost::asio::awaitable<std::expected<void, std::string>> set_shared_web(const app::AppHandle& app,
                                                                        const SharedWebRequest& request);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::shared_web
