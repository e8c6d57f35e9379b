// What the setup step and the run-event handler use of the feature areas:
// one named slot per start-up or shutdown operation. The start-up wiring
// fills each slot with its area's operation; a slot of an area not built
// yet holds a stand-in that does only what the state objects already allow
// (flags, sweep clocks) and never pretends that work was done.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/app_handle.h"
#include "desktop/app/state_parts.h"

namespace ostrel::app {

using Seconds = std::chrono::duration<double>;
using Status = std::expected<void, std::string>;

struct LocalDatabaseStep {
  std::string name;
  std::function<Status(const AppHandle&)> init;
};

struct AreaServices {
  // Agent runtimes: the managed runtime folder.
  std::function<std::optional<std::filesystem::path>(const AppHandle&)> runtime_install_root;
  std::function<void(const std::filesystem::path&)> managed_set_root;

  // Overnight runs.
  std::function<bool(const AppHandle&)> overnight_startup;  // true for a headless scheduled start
  std::function<void(const AppHandle&)> overnight_spawn;
  std::function<std::vector<std::string>(const AppHandle&, std::vector<std::string>)> overnight_receive;
  std::function<void(const AppHandle&)> overnight_leave_headless;

  // Desktop shell.
  std::function<void(const AppHandle&, const std::string& label, Seconds delay)> reveal_when_loaded;
  std::function<bool(const AppHandle&)> app_update_enabled_for;
  std::function<void(const AppHandle&)> app_update_spawn;
  std::function<Status(const AppHandle&)> menu_bar_install;
  std::function<void(const AppHandle&)> notify_install;
  std::function<void(const AppHandle&, std::vector<std::string>)> deep_links_receive;
  std::function<void(const AppHandle&, const std::string& label)> window_chrome_page_loaded;

  // Computer input.
  std::function<void(const AppHandle&)> computer_input_install;
  // A window gained or lost the focus (the Quick Ask overlay hides itself).
  std::function<void(const AppHandle&, const std::string& label, bool focused)> window_focus_changed;

  // The plain local database: its table groups, prepared in this order.
  std::vector<LocalDatabaseStep> local_databases;

  // Background tasks, started in this order.
  std::function<void(const AppHandle&)> instagram_scan_spawn;
  std::function<void(const AppHandle&)> interaction_sync_spawn;
  std::function<void(const AppHandle&)> message_archive_spawn;
  std::function<void(const AppHandle&)> whatsapp_archive_spawn;
  std::function<void(const AppHandle&)> telegram_helper_spawn;
  std::function<void(const AppHandle&)> ai_usage_spawn;

  // Instagram cloud mirror sweeps.
  std::function<void(const AppHandle&, Seconds delay)> social_mirror_sweep_soon;
  std::function<void(const AppHandle&, Seconds delay)> relationships_sweep_soon;

  // Shutdown of helpers and services.
  std::function<void(const AppHandle&)> whatsapp_helper_shutdown;
  std::function<void(const AppHandle&)> telegram_helper_shutdown;
  std::function<void(const AppHandle&)> ostrel_messages_shutdown;
  std::function<void(const AppHandle&)> signal_shutdown;
};

// Sweeps asked for within this time after an accepted one are dropped.
inline constexpr std::chrono::seconds kSweepQuietPeriod{120};

// Records a sweep request on `clock` and tells whether it is accepted.
bool accept_sweep(SweepClock& clock, std::chrono::steady_clock::time_point now);

}  // namespace ostrel::app
