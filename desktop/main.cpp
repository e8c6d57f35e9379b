// ostrel-desktop: the desktop program. It assembles the back end, shows its
// interface in a WebKitGTK window and answers the interface's commands.
// `--overnight` starts a headless scheduled run without a display.
// OSTREL_ACCOUNT_SERVICE names another account service than the built-in one
// (scripts/run names the local stand-in this way; the launcher adds
// OSTREL_ACCOUNT_SERVICE_LAUNCHED=1 for the one it started). OSTREL_CONTACTS_BOOK
// names the address-book file that stands in for the system's Contacts.
// OSTREL_STORAGE_HOST is the "host" or "host:port" that signed upload
// addresses must name (none: no signed upload address is accepted).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "desktop/account/service_addresses.h"
#include "desktop/account/system_keychain.h"
#include "desktop/app/app_config.h"
#include "desktop/app/runtime.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/overnight_start.h"
#include "desktop/assistant/runtime_install/terminal_emulator.h"
#include "desktop/shell/gtk/gio_link_opener.h"
#include "desktop/shell/gtk/drawing_road.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/replies/computer_input/settings.h"
#include "native/input_x11/x11_input_bridge.h"

int main(int argc, char** argv) {
  // Before the runtime's threads and the bus clients start.
  ostrel::keychain::ready_types();
  spdlog::set_default_logger(spdlog::stderr_color_mt("ostrel"));
  ostrel::app::EntryParts parts;
  parts.options.args.assign(argv + 1, argv + argc);
  parts.options.data_dir = ostrel::app::default_data_dir();
  parts.options.cache_dir = ostrel::app::default_cache_dir();
  parts.options.config_dir = ostrel::app::default_config_dir();
  parts.options.install_dir = ostrel::app::default_install_dir();
  const auto& updater = ostrel::app::program_config().updater;
  if (!updater.endpoints.empty()) parts.options.update_feed = updater.endpoints.front();
  parts.options.updater_public_key = updater.public_key;
  if (const char* home = std::getenv("HOME")) parts.options.home = home;
  if (const char* named = std::getenv("OSTREL_ACCOUNT_SERVICE"); named != nullptr && named[0] != '\0') {
    auto service = ostrel::ostrel_account::named_account_service(named);
    if (!service) {
      std::fprintf(stderr, "Ostrel cannot start: OSTREL_ACCOUNT_SERVICE: %s\n", service.error().c_str());
      return 2;
    }
    parts.options.account_service = *service;
    const char* launched = std::getenv("OSTREL_ACCOUNT_SERVICE_LAUNCHED");
    parts.options.account_service_launched = launched != nullptr && std::string_view(launched) == "1";
  }
  if (const char* book = std::getenv("OSTREL_CONTACTS_BOOK"); book != nullptr && book[0] != '\0') {
    parts.options.contacts_book = std::filesystem::path(book);
  }
  if (const char* pictures = std::getenv("OSTREL_PHOTO_LIBRARY"); pictures != nullptr && pictures[0] != '\0') {
    parts.options.photo_library = std::filesystem::path(pictures);
  }
  if (const char* model = std::getenv("OSTREL_TEXT_EMBEDDING_MODEL"); model != nullptr && model[0] != '\0') {
    parts.options.text_embedding_model = std::filesystem::path(model);
  }
  if (const char* storage = std::getenv("OSTREL_STORAGE_HOST"); storage != nullptr && storage[0] != '\0') {
    parts.options.storage_host = std::string(storage);
  }
  parts.options.link_opener = std::make_shared<ostrel::gtk_shell::GioLinkOpener>();
  parts.options.terminal_opener = std::make_shared<ostrel::runtime_install::TerminalEmulator>();
  parts.register_commands = ostrel::app::register_all_commands;
  // Hot keys, the double tap and Ostrel it reach the desktop through X11;
  // the bridge is made in the setup step, once GTK is up.
  parts.services.computer_input_install = [](const ostrel::app::AppHandle& app) {
    ostrel::computer_input::install(app, ostrel::computer_input::make_x11_input_bridge());
  };
  const auto& args = parts.options.args;
  bool headless = std::find(args.begin(), args.end(), ostrel::overnight::kOvernightArgument) != args.end();
  std::optional<std::filesystem::path> site_data;
  if (parts.options.data_dir) site_data = *parts.options.data_dir / "site-data";
  // The program's icon stands among the resources beside it.
  std::optional<std::filesystem::path> icons;
  std::error_code no_self;
  if (auto self = std::filesystem::read_symlink("/proc/self/exe", no_self); !no_self && self.is_absolute()) {
    icons = self.parent_path() / "resources" / "icons";
  }
  ostrel::gtk_shell::GtkShell shell({.headless = headless, .site_data_dir = site_data, .icon_folder = icons});
  int status = ostrel::app::run(shell, std::move(parts));
  if (auto next = shell.restart_request()) {
    // The program has stopped; the installed one takes its place, by its
    // absolute path.
    std::vector<std::string> words{next->program.string()};
    words.insert(words.end(), next->args.begin(), next->args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(next->program.c_str(), argv.data());
    std::fprintf(stderr, "Ostrel could not start %s: %s\n", next->program.c_str(), std::strerror(errno));
  }
  // Work that overran the runtime's wait still runs, or the drawing probe
  // is still setting up the GL driver (a start that handed over at once):
  // the static clean-up would tear down what they use, so the process ends
  // without it.
  if (ostrel::app::Runtime::left_work_running() ||
      !ostrel::gtk_shell::drawing_probe_ended(ostrel::gtk_shell::kProbeWait)) {
    spdlog::shutdown();
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
