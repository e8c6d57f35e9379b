// The nightly schedule: a systemd user timer that starts this program
// through its launcher with "--overnight" every day at the chosen time, and catches up after the
// computer slept through it (`Persistent=true`); the optional wake: a
// system timer with `WakeSystem=true` two minutes before the run, which sets
// the real-time-clock alarm and starts nothing else, installed and removed
// through the administrator prompt (pkexec); and the keep-awake hold
// (`Awake`) that stops the computer from idling to sleep while a run works.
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
// The launcher the timer starts, beside the program.
inline constexpr char kLauncherName[] = "ostrel-start";
inline constexpr char kLocationInvalidText[] = "Ostrel's location is not valid for scheduling.";
inline constexpr char kPrepareFolderText[] = "Could not prepare the systemd user folder";
inline constexpr char kSaveText[] = "Could not save the schedule";
inline constexpr char kManagerUnavailableText[] = "The systemd user manager is unavailable";
inline constexpr char kNotAcceptedText[] = "systemd did not accept the schedule.";
inline constexpr char kWakeUnavailableText[] = "Waking this computer on a schedule is not available on this system.";
inline constexpr char kCouldNotAskText[] = "Could not ask your system for permission";
inline constexpr char kWakeNotChangedText[] = "Wake was not changed (cancelled or not allowed).";
inline constexpr char kWakeRefusedText[] = "Your system did not accept the wake schedule.";

inline constexpr char kWakeSuffix[] = ".overnight-wake";
// What pkexec answers when the owner dismissed its prompt, and when the
// owner was not allowed or could not be asked.
inline constexpr int kPromptDismissed = 126;
inline constexpr int kPromptRefused = 127;

inline constexpr char kLabelSuffix[] = ".overnight";
inline constexpr std::chrono::seconds kSystemctlLimit{60};

using Result = std::expected<void, std::string>;

// Where the schedule lives and what it runs.
struct Place {
  std::string label;  // the unit name without its extension
  std::expected<std::filesystem::path, std::string> unit_folder = std::unexpected(std::string(kHomeUnavailableText));
  std::optional<std::filesystem::path> executable;  // what ExecStart= names
  std::filesystem::path systemctl;
  std::vector<std::string> environment;  // for systemctl: the user manager's bus

  std::filesystem::path service_path() const { return *unit_folder / (label + ".service"); }
  std::filesystem::path timer_path() const { return *unit_folder / (label + ".timer"); }
};

// The program's place: the application's identifier with ".overnight", the
// unit folder and executable of `limits` or of this system (the launcher
// beside the running program; none when it is not there).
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

// Where the wake timer lives: its unit name without extension, the root
// its units are read under, the prompt that changes it, and whether this
// system can wake on a timer at all (pkexec present and systemd running).
struct WakePlace {
  std::string label;
  std::filesystem::path root = "/";
  std::filesystem::path pkexec;
  std::chrono::seconds prompt_limit{600};
  bool available = false;

  std::filesystem::path unit_folder() const { return root / "etc" / "systemd" / "system"; }
  std::filesystem::path timer_path() const { return unit_folder() / (label + ".timer"); }
};

WakePlace wake_place_for(const app::AppHandle& app, const OvernightLimits& limits);

// The wake time, two minutes before the run, as a minute of the day.
std::uint32_t wake_minute(std::uint32_t hour, std::uint32_t minute);
std::string wake_service_text();
std::string wake_timer_text(const std::string& label, std::uint32_t wake);
// The administrator's shell script that installs the wake timer at `wake`
// (or, without a time, removes it): fixed text and the time alone. A timer
// systemd does not take is removed again before the script fails.
std::string wake_script(const std::string& label, std::optional<std::uint32_t> wake);

// The installed wake timer's time as a minute of the day, read back from its
// unit file; none when there is none or it does not read as ours.
std::optional<std::uint32_t> current_repeat(const WakePlace& place);
// Whether `current` is the wake time this job would set (two minutes before
// the run).
bool ours(std::uint32_t hour, std::uint32_t minute, std::optional<std::uint32_t> current);
// Installs (or moves) the wake timer for a run at `hour`:`minute`.
Result enable_wake(const WakePlace& place, std::uint32_t hour, std::uint32_t minute);
// Removes the wake timer through the prompt; without one, asks nothing.
Result disable_wake(const WakePlace& place);
// Runs `script` as the administrator through pkexec.
Result admin(const WakePlace& place, const std::string& script);

// Holds off idle sleep for a number of seconds, or until this process ends,
// through systemd-inhibit; the owner can still suspend the computer. A hold that could not start holds nothing.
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
