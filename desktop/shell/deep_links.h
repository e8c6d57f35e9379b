// Deep links: a page of the owner's account web app, or one of the
// program's own workspace pages, opened inside the program. Links come from
// the system (an `ostrel://open?url=...` opener address or a plain "https"
// address of the account web app, and `ostrel://open?path=/projects` for a
// workspace page) or from the interface, are reduced to a destination under
// strict rules (no sign-in, redirect or token parameters, no encoded
// separators or dot segments; a workspace page only by its exact path), and
// the accepted one waits as the single pending link until the interface
// takes it after the `main` window has been told.
//
// Commands:
//   open_ostrel_link  { url }  -> true when accepted and opened, else false
//   take_ostrel_link  {}       -> { page, path } (page "workspace" with the
//                                 workspace page's path); else { refused:
//                                 true, reason } when a link opened since the
//                                 last take and the last accepted link was
//                                 refused; else null. Taking clears it. The
//                                 reason is "sign-in" for a link on the web
//                                 app that carries a sign-in, token or
//                                 redirect (never to be opened anywhere),
//                                 "not-app-page" for a workspace link that
//                                 names none of the workspace pages, else
//                                 "not-account-page".
// Event: "ostrel-open-link" to `main`, null payload: a link is pending, or
// one was refused (the interface says so).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::deep_links {

inline constexpr char kOpenLinkEvent[] = "ostrel-open-link";
inline constexpr char kMainWindow[] = "main";
inline constexpr std::size_t kMaxLinkBytes = 4096;
inline constexpr std::size_t kMaxOpenedAddressBytes = 12288;

// The workspace pages a link may name, by their paths.
inline constexpr std::string_view kWorkspacePaths[] = {"/agents",  "/analytics", "/projects", "/domains",
                                                       "/finance", "/cursor",    "/workspace"};
inline constexpr char kWorkspacePage[] = "workspace";

struct Destination {
  std::string page;  // "today", "inbox", "contacts", "calendar", "timeline", "integrations", "web" or "workspace"
  std::string path;  // path, query and fragment on the account web app, from "/"
  bool operator==(const Destination&) const = default;
};

json::Json to_json(const Destination& destination);

// The destination of a link on the account web app whose host is `web_host`;
// none when the link is refused.
std::optional<Destination> destination(std::string_view link, std::string_view web_host);
// The same, also taking links on the service's own `origin` (its issuer,
// such as "http://localhost:44863"), scheme, host and port alike.
std::optional<Destination> destination(std::string_view link, std::string_view web_host, std::string_view origin);
// The same against this application's account web app and its origin.
std::optional<Destination> destination(const app::AppHandle& app, std::string_view link);

// The workspace page that an address of the form
// `ostrel://open?path=<path>` names, by the exact path; none for any other
// address, or a path that is not one of the workspace pages.
std::optional<Destination> workspace_destination(std::string_view address);

// Whether a link on the web app (as `destination` takes its host and origin)
// carries a sign-in, token or redirect: a refused query key, or a fragment
// with a value ("#access_token=...").
bool carries_sign_in(std::string_view link, std::string_view web_host, std::string_view origin);

// Handles addresses opened by the system, in order: each accepted one
// replaces the pending link, brings `main` to the front and tells it; a
// refused one is noted for the next take and told the same way.
void receive(const app::AppHandle& app, std::vector<std::string> addresses);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::deep_links
