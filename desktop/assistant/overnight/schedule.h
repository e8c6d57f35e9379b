// The nightly schedule: a systemd user timer that starts this program with
// "--overnight" every day at the chosen time, and catches up after the
// computer slept through it (`Persistent=true`); and the keep-awake hold
// (`Awake`) that stops the computer from idling to sleep while a run works.
// There is no wake schedule on this system: no repeating wake event is ever
// read or set.
//
// Everything here that starts a program blocks until it ends; callers run it
// on the blocking pool. The unit files are written to a temporary file and
// renamed into place; a schedule that systemd did not take leaves no unit
// files behind, so it never reads as installed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/overnight/run_services.h"

namespace ostrel::overnight::schedule {

inline constexpr char kHomeUnavailableText[] = "Home folder unavailable";
inline constexpr char kLocationUnavailableText[] = "Ostrel's location is unavailable";
inline constexpr char kLocationInvalidText[] = "Ostrel's location is not valid for scheduling.";
inline constexpr char kPrepareFolderText[] = "Could not prepare the systemd user folder";
inline constexpr char kSaveText[] = "Could not save the schedule";
inline constexpr char kManagerUnavailableText[] = "The systemd user manager is unavailable";
inline constexpr char kNotAcceptedText[] = "systemd did not accept the schedule.";
inline constexpr char kWakeUnavailableText[] = "Waking this computer on a schedule is not available on this system.";

inline constexpr char kLabelSuffix[] = ".overnight";
inline constexpr std::chrono::seconds kSystemctlLimit{60};

using Result = std::expected<void, std::string>;

// Where the schedule lives and what it runs.
struct Place {
  std::string label;  // the unit name without its extension
  std::expected<std::filesystem::path, std::string> unit_folder = std::unexpected(std::string(kHomeUnavailableText));
  std::optional<std::filesystem::path> executable;
  std::filesystem::path systemctl;
  std::vector<std::string> environment;  // for systemctl: the user manager's bus

  std::filesystem::path service_path() const { return *unit_folder / (label + ".service"); }
  std::filesystem::path timer_path() const { return *unit_folder / (label + ".timer"); }
};

// The program's place: the application's identifier with ".overnight", the
// unit folder and executable of `limits` or of this system.
Place place_for(const app::AppHandle& app, const OvernightLimits& limits);

// The executable as the first word of `ExecStart=`, quoted for systemd; a
// path that is not absolute UTF-8 text without control characters is
// refused with the invalid-location text.
std::expected<std::string, std::string> exec_word(const std::filesystem::path& executable);

std::string service_text(const std::string& exec_word);
std::string timer_text(const std::string& label, std::uint32_t hour, std::uint32_t minute);

Result install(const Place& place, std::uint32_t hour, std::uint32_t minute);
bool installed(const Place& place);
// Stops and removes the timer; never fails.
void uninstall(const Place& place);

// The system's repeating wake time as a minute of the day: never, here.
std::optional<std::uint32_t> current_repeat();
// Whether `current` is the wake time this job would set (two minutes before
// the run).
bool ours(std::uint32_t hour, std::uint32_t minute, std::optional<std::uint32_t> current);
Result enable_wake(std::uint32_t hour, std::uint32_t minute);

// Holds off idle and sleep for a number of seconds, or until this process
// ends, through systemd-inhibit. A hold that could not start holds nothing.
// Releasing ends the hold's processes and waits for them.
class Awake {
 public:
  static Awake hold(const OvernightLimits& limits, std::uint64_t seconds);
  Awake() = default;
  Awake(Awake&&) = default;
  Awake& operator=(Awake&&) = default;
  ~Awake() { release(); }
  void release();
  bool holding() const { return child_ != nullptr; }

 private:
  std::unique_ptr<process::Child> child_;
};

}  // namespace ostrel::overnight::schedule
