#include "desktop/shell/permissions.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/process.h"

namespace ostrel::permissions {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;

// The opener hands the address over and ends; one that hangs is ended.
constexpr std::chrono::seconds kOpenWait{60};

constexpr std::array<std::string_view, 4> kLocalApps{"mail", "notes", "messages", "whatsapp"};

bool folder_listable(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::directory_iterator it(path, error);
  return !error;
}

CommandReply status_reply(const std::expected<void, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return json::Json(nullptr);
}

}  // namespace

bool probe_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  return file.is_open();
}

bool check_full_disk_access(const std::filesystem::path& home) {
  // All three are probed, in order, even when an earlier one is readable.
  bool mail = folder_listable(home / "Library" / "Mail");
  bool messages = probe_file(home / "Library" / "Messages" / "chat.db");
  bool safari = probe_file(home / "Library" / "Safari" / "History.db");
  return mail || messages || safari;
}

bool check_full_disk_access() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return false;
  return check_full_disk_access(std::filesystem::path(home));
}

std::expected<void, std::string> open_full_disk_access_settings(const std::string& tool) {
  auto child = process::Child::spawn({.argv = {tool, kSettingsAddress}, .environment = process::current_environment(),
                                      .discard_stderr = true});
  if (!child) return std::unexpected("Unable to open your system settings: " + child.error());
  child->close_stdin();
  auto status = child->wait(process::Clock::now() + kOpenWait);
  if (!status || *status != 0) return std::unexpected(std::string("Your system settings could not be opened"));
  return {};
}

std::expected<void, std::string> open_full_disk_access_settings() { return open_full_disk_access_settings(kOpenTool); }

bool local_app_read_allowed(std::string_view access_mode) {
  return access_mode == "read_only" || access_mode == "interact";
}

std::expected<void, std::string> read_local_app_stub(std::string_view app, std::string_view access_mode) {
  if (!local_app_read_allowed(access_mode)) return {};
  for (std::string_view known : kLocalApps) {
    if (app == known) return {};
  }
  return std::unexpected("Unsupported local app: " + std::string(app));
}

void register_commands(app::CommandTable& table) {
  table.serve("check_full_disk_access", app::SyncBody([](const CommandCall&, const Args&) -> CommandReply {
                return json::Json(check_full_disk_access());
              }));
  table.serve("open_full_disk_access_settings", app::SyncBody([](const CommandCall&, const Args&) -> CommandReply {
                return status_reply(open_full_disk_access_settings());
              }));
  table.serve("read_local_app_stub", app::SyncBody([](const CommandCall&, const Args& args) -> CommandReply {
                return status_reply(read_local_app_stub(args.text("app"), args.text("accessMode")));
              }));
}

}  // namespace ostrel::permissions
