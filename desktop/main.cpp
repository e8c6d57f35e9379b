// ostrel-desktop: the desktop program. It assembles the back end, shows its
// interface in a WebKitGTK window and answers the interface's commands.
// `--overnight` starts a headless scheduled run without a display.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "desktop/app/entry.h"
#include "desktop/app/overnight_start.h"
#include "desktop/shell/gtk/gio_link_opener.h"
#include "desktop/shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  spdlog::set_default_logger(spdlog::stderr_color_mt("ostrel"));
  ostrel::app::EntryParts parts;
  parts.options.args.assign(argv + 1, argv + argc);
  parts.options.data_dir = ostrel::app::default_data_dir();
  if (const char* home = std::getenv("HOME")) parts.options.home = home;
  parts.options.link_opener = std::make_shared<ostrel::gtk_shell::GioLinkOpener>();
  parts.register_commands = ostrel::app::register_all_commands;
  const auto& args = parts.options.args;
  bool headless = std::find(args.begin(), args.end(), ostrel::overnight::kOvernightArgument) != args.end();
  std::optional<std::filesystem::path> site_data;
  if (parts.options.data_dir) site_data = *parts.options.data_dir / "site-data";
  ostrel::gtk_shell::GtkShell shell({.headless = headless, .site_data_dir = site_data});
  return ostrel::app::run(shell, std::move(parts));
}
