// The script that every top frame of the program's web views gets before
// its own scripts run: `window.__OSTREL__` with `invoke(command, args)`,
// which resolves with the command's result or rejects with its error text,
// and `listen(event, handler)`, which resolves with an unlisten function.
// It also takes over a primary-button click on a link meant for a new window
// (target `_blank`, or Ctrl or Shift held) that the page has not handled: an
// http, https, mailto or tel address goes to `plugin:opener|open_url`, whose
// address scope lets out only http and https; any other address stays in
// the view, where no new window opens.
#pragma once

#include <string>

namespace ostrel::gtk_shell {

inline constexpr char kMessageHandler[] = "ostrel";

// The bridge script holding `token`, which the shell checks on every call.
std::string bridge_script(const std::string& token);

}  // namespace ostrel::gtk_shell
