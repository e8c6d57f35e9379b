// The shell's own commands ("plugin:<module>|<command>") as pages call them:
// windows by label, the link opener and page-to-page events. Each call is
// checked against the resolved window capabilities of the application
// context first; a granted command that this shell does not offer answers
// "<name> is not available yet" instead of pretending to act.
//
// Arguments, by command:
//   plugin:window|get_all_windows         {}                  -> [label, ...]
//   plugin:window|show, hide, close, set_focus, center
//                                         { label? }          -> null
//   plugin:window|set_size                { label?, width, height } -> null
//   plugin:webview|create_webview_window  { options }         -> null
//   plugin:event|emit                     { event, payload? } -> null
//   plugin:event|emit_to                  { target, event, payload? } -> null
//   plugin:opener|open_url                { url }             -> null
//   plugin:opener|open_path               { path }            -> null (shows one of the owner's indexed
//                                                                  project folders in the file manager)
//   plugin:window|start_dragging          { label? }          -> null (moves the window with the pointer)
//   plugin:path|resolve_directory         { directory: "home" | "data" | "config" | "cache" }
//                                         -> the folder's absolute path
//   plugin:dialog|open                    { options: { directory: true, multiple?: false, title? } }
//                                         -> the chosen folder's path, or null when cancelled
// A missing label means the calling window. A new window shows a page of the
// program's own interface; its options without a counterpart here
// (minimizable, maximizable, titleBarStyle, hiddenTitle, theme) are left
// aside, and a hidden one is revealed once its page has loaded.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "desktop/app/app_handle.h"
#include "desktop/app/shell.h"

namespace ostrel::shell_commands {

inline constexpr char kCommandPrefix[] = "plugin:";
inline constexpr char kOutsideScopeText[] = "Not allowed to open this address";
inline constexpr char kForeignPageText[] = "A window can only show a page of the program's own interface";
inline constexpr char kOpenPathCommand[] = "plugin:opener|open_path";
inline constexpr char kNotAProjectText[] = "Only a project folder you indexed can be opened";
inline constexpr char kProjectGoneText[] = "This project folder is no longer on this computer";

// The folders `plugin:opener|open_path` may show, by their exact recorded
// text: the folder index's own. It reads their store, so it runs on the
// blocking pool; none: no folder opens.
using ProjectFolders = std::function<std::expected<std::vector<std::string>, std::string>(const app::AppHandle&)>;

// Checks and runs one call of a shell command and replies to it.
void invoke(const app::AppHandle& app, app::Call call, const ProjectFolders& project_folders = {});

}  // namespace ostrel::shell_commands
