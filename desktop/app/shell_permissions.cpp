#include "desktop/app/shell_permissions.h"

#include <algorithm>

namespace ostrel::app {

namespace {

// The window module's read-only queries, with the shell's internal maximize
// toggle.
const std::vector<std::string_view> kWindowDefaults = {
    "get_all_windows", "scale_factor",   "inner_position",    "outer_position",  "inner_size",
    "outer_size",      "is_fullscreen",  "is_minimized",      "is_maximized",    "is_focused",
    "is_decorated",    "is_resizable",   "is_maximizable",    "is_minimizable",  "is_closable",
    "is_visible",      "is_enabled",     "title",             "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",      "is_always_on_top",
    "internal_toggle_maximize",
};

std::vector<std::string_view> window_commands() {
  std::vector<std::string_view> all = kWindowDefaults;
  for (std::string_view c :
       {"create", "center", "request_user_attention", "set_enabled", "set_resizable", "set_maximizable",
        "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "toggle_maximize", "minimize",
        "unminimize", "show", "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects",
        "set_always_on_top", "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size",
        "set_max_size", "set_size_constraints", "set_position", "set_fullscreen", "set_focus", "set_skip_taskbar",
        "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
        "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar",
        "set_badge_count", "set_badge_label", "set_overlay_icon", "set_icon", "set_visible_on_all_workspaces",
        "set_title_bar_style", "set_theme", "set_background_color"}) {
    all.push_back(c);
  }
  return all;
}

const std::vector<ShellModule>& catalogue() {
  static const std::vector<ShellModule> kModules = {
      {"core:app", "app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "app_show", "app_hide",
        "fetch_data_store_identifiers", "remove_data_store", "default_window_icon", "set_app_theme",
        "set_dock_visibility"},
       {"version", "name", "shell_version", "identifier", "bundle_type"}},
      {"core:event", "event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image", "image",
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:menu", "menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"},
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"}},
      {"core:path", "path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"core:resources", "resources", {"close"}, {"close"}},
      {"core:tray", "tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"core:webview", "webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
        "create_webview_window", "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus",
        "set_webview_zoom", "webview_hide", "webview_show", "print", "reparent", "clear_all_browsing_data",
        "set_webview_background_color"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window", "window", window_commands(), kWindowDefaults},
      {"dialog", "dialog", {"open", "save", "message", "ask", "confirm"}, {"open", "save", "message", "ask", "confirm"}},
      {"opener", "opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
      {"updater", "updater",
       {"check", "download", "install", "download_and_install"},
       {"check", "download", "install", "download_and_install"}},
  };
  return kModules;
}

std::string full_name(const ShellModule& module, std::string_view command) {
  return "plugin:" + std::string(module.command_prefix) + "|" + std::string(command);
}

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool is_core_module(const ShellModule& module) { return module.permission_prefix.starts_with("core:"); }

}  // namespace

std::span<const ShellModule> shell_modules() { return catalogue(); }

bool shell_has_command(std::string_view name) {
  for (const auto& module : catalogue()) {
    for (auto command : module.commands) {
      if (full_name(module, command) == name) return true;
    }
  }
  return false;
}

std::optional<PermissionMeaning> permission_meaning(std::string_view identifier) {
  if (identifier == "core:default") {
    PermissionMeaning meaning;
    for (const auto& module : catalogue()) {
      if (!is_core_module(module)) continue;
      for (auto command : module.defaults) meaning.commands.push_back(full_name(module, command));
    }
    return meaning;
  }
  std::size_t colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view prefix = identifier.substr(0, colon);
  std::string_view permission = identifier.substr(colon + 1);
  for (const auto& module : catalogue()) {
    if (module.permission_prefix != prefix) continue;
    if (permission == "default") {
      PermissionMeaning meaning;
      for (auto command : module.defaults) meaning.commands.push_back(full_name(module, command));
      return meaning;
    }
    // The opener's list of default addresses is a scope only; it grants no command.
    if (prefix == "opener" && permission == "allow-default-urls") return PermissionMeaning{};
    for (auto command : module.commands) {
      if (permission == "allow-" + kebab(command)) return PermissionMeaning{{full_name(module, command)}, true};
      if (permission == "deny-" + kebab(command)) return PermissionMeaning{{full_name(module, command)}, false};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ostrel::app
