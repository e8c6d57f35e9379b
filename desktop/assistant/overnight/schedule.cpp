#include "desktop/assistant/overnight/schedule.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "desktop/app/private_folders.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::overnight::schedule {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMinutesPerDay = 1440;
constexpr std::uint32_t kWakeLead = 2;
// Idle sleep only: a "sleep" block would also refuse the owner's own
// Suspend, or make logind ask for authorisation before it.
constexpr char kInhibitWhat[] = "--what=idle";
constexpr char kTimeout[] = "/usr/bin/timeout";
constexpr char kTail[] = "/usr/bin/tail";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::expected<fs::path, std::string> default_unit_folder(const app::AppHandle& app) {
  if (auto config = variable("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) {
    return fs::path(*config) / "systemd" / "user";
  }
  std::optional<fs::path> home = app.options().home;
  if (!home) {
    if (auto h = variable("HOME")) home = fs::path(*h);
  }
  if (!home) return std::unexpected(std::string(kHomeUnavailableText));
  return *home / ".config" / "systemd" / "user";
}

// The launcher beside the running program (bin/ostrel-start), which the
// desktop entry and scripts/run start it through too: it points the program
// at the account service the owner signed in with. None when it is missing.
std::optional<fs::path> launcher() {
  std::error_code ec;
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  fs::path path = program.parent_path() / kLauncherName;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

// The variables the user manager is reached by.
std::vector<std::string> manager_environment() {
  std::vector<std::string> environment;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
    if (auto value = variable(name)) environment.push_back(std::string(name) + "=" + *value);
  }
  return environment;
}

// Runs systemctl for the user manager: its exit status, or nothing when it
// could not start.
std::optional<int> systemctl(const Place& place, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {place.systemctl.string(), "--user"};
  for (auto& a : arguments) argv.push_back(std::move(a));
  auto child = process::Child::spawn(
      {.argv = std::move(argv), .environment = place.environment, .discard_stderr = true, .discard_stdout = true});
  if (!child) return std::nullopt;
  child->close_stdin();
  auto status = child->wait(process::Clock::now() + kSystemctlLimit);
  if (!status) return std::nullopt;
  return *status;
}

bool write_file(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

void remove_units(const Place& place) {
  std::error_code ec;
  fs::remove(place.timer_path(), ec);
  fs::remove(place.service_path(), ec);
}

// systemd did not take the units: they go again, so the schedule does not
// read as installed and the next save installs it anew.
Result refused(const Place& place, std::optional<int> status) {
  remove_units(place);
  systemctl(place, {"daemon-reload"});
  if (!status) return std::unexpected(std::string(kManagerUnavailableText));
  return std::unexpected(std::string(kNotAcceptedText));
}

}  // namespace

Place place_for(const app::AppHandle& app, const OvernightLimits& limits) {
  Place place;
  place.label = app.context().identifier + kLabelSuffix;
  if (limits.unit_folder) {
    place.unit_folder = *limits.unit_folder;
  } else {
    place.unit_folder = default_unit_folder(app);
  }
  place.executable = limits.executable ? limits.executable : launcher();
  place.systemctl = limits.systemctl;
  place.environment = manager_environment();
  return place;
}

std::expected<std::string, std::string> exec_word(const fs::path& executable) {
  const std::string& text = executable.native();
  auto invalid = [] { return std::unexpected(std::string(kLocationInvalidText)); };
  if (!executable.is_absolute() || !runtimes::local::valid_utf8(text)) return invalid();
  std::string word = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return invalid();
    switch (c) {
      case '"': word += "\\\""; break;
      case '\\': word += "\\\\"; break;
      case '%': word += "%%"; break;
      case '$': word += "$$"; break;
      default: word += static_cast<char>(c);
    }
  }
  word += "\"";
  return word;
}

std::string service_text(const std::string& exec) {
  return "[Unit]\n"
         "Description=Ostrel overnight run\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + exec + " --overnight\n"
         "Nice=10\n"
         "IOSchedulingClass=idle\n";
}

std::string timer_text(const std::string& label, std::uint32_t hour, std::uint32_t minute) {
  return fmt::format(
      "[Unit]\n"
      "Description=Ostrel overnight run, every day\n"
      "\n"
      "[Timer]\n"
      "OnCalendar=*-*-* {:02}:{:02}:00\n"
      "Persistent=true\n"
      "Unit={}.service\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      hour, minute, label);
}

Result install(const Place& place, std::uint32_t hour, std::uint32_t minute) {
  if (!place.executable) return std::unexpected(std::string(kLocationUnavailableText));
  auto exec = exec_word(*place.executable);
  if (!exec) return std::unexpected(std::move(exec.error()));
  if (!place.unit_folder) return std::unexpected(place.unit_folder.error());
  // ~/.config and the folders under it that are missing are made private.
  if (!app::make_private_folders(*place.unit_folder)) return std::unexpected(std::string(kPrepareFolderText));
  if (!write_file(place.service_path(), service_text(*exec)) ||
      !write_file(place.timer_path(), timer_text(place.label, hour, minute))) {
    return std::unexpected(std::string(kSaveText));
  }
  auto reload = systemctl(place, {"daemon-reload"});
  if (reload != 0) return refused(place, reload);
  auto enable = systemctl(place, {"enable", "--now", place.label + ".timer"});
  if (enable != 0) return refused(place, enable);
  return {};
}

bool installed(const Place& place) {
  if (!place.unit_folder) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(place.timer_path(), ec));
}

void uninstall(const Place& place) {
  systemctl(place, {"disable", "--now", place.label + ".timer"});
  if (!place.unit_folder) return;
  remove_units(place);
  systemctl(place, {"daemon-reload"});
}

WakePlace wake_place_for(const app::AppHandle& app, const OvernightLimits& limits) {
  WakePlace place;
  place.label = app.context().identifier + kWakeSuffix;
  // The name goes into the administrator's script: only plain unit-name
  // characters.
  for (char c : place.label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') place.label.clear();
  }
  place.root = limits.system_root;
  place.pkexec = limits.pkexec;
  place.prompt_limit = limits.prompt_limit;
  std::error_code ec;
  place.available = !place.label.empty() && ::access(limits.pkexec.c_str(), X_OK) == 0 && fs::is_directory(limits.systemd_running, ec);
  return place;
}

std::uint32_t wake_minute(std::uint32_t hour, std::uint32_t minute) {
  return static_cast<std::uint32_t>((std::uint64_t{hour} * 60 + minute + kMinutesPerDay - kWakeLead) % kMinutesPerDay);
}

std::string wake_service_text() {
  return "[Unit]\n"
         "Description=Ostrel overnight wake (starts nothing)\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=/bin/true\n";
}

std::string wake_timer_text(const std::string& label, std::uint32_t wake) {
  return fmt::format(
      "[Unit]\n"
      "Description=Wake this computer for the Ostrel overnight run\n"
      "\n"
      "[Timer]\n"
      "OnCalendar=*-*-* {:02}:{:02}:00\n"
      "WakeSystem=true\n"
      "AccuracySec=1s\n"
      "Unit={}.service\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      (wake % kMinutesPerDay) / 60, wake % 60, label);
}

std::string wake_script(const std::string& label, std::optional<std::uint32_t> wake) {
  // The root and systemctl come from the script's environment only where a
  // stand-in prompt sets it; pkexec clears the environment, so under the
  // real prompt they are always the system's own.
  std::string script =
      "set -u\n"
      "root=\"${OSTREL_WAKE_ROOT:-}\"\n"
      "units=\"$root/etc/systemd/system\"\n"
      "systemctl=\"$root/usr/bin/systemctl\"\n"
      "name='" + label + "'\n"
      "undo() {\n"
      "  \"$systemctl\" disable --now \"$name.timer\" >/dev/null 2>&1\n"
      "  rm -f \"$units/$name.timer\" \"$units/$name.service\" \"$units/$name.timer.tmp\" \"$units/$name.service.tmp\"\n"
      "  \"$systemctl\" daemon-reload >/dev/null 2>&1\n"
      "}\n";
  if (!wake) return script + "undo\n[ ! -e \"$units/$name.timer\" ] || exit 3\nexit 0\n";
  script +=
      "umask 022\n"
      "{ mkdir -p \"$units\" &&\n"
      "  printf '%s' '" + wake_service_text() + "' > \"$units/$name.service.tmp\" &&\n"
      "  mv -f \"$units/$name.service.tmp\" \"$units/$name.service\" &&\n"
      "  printf '%s' '" + wake_timer_text(label, *wake) + "' > \"$units/$name.timer.tmp\" &&\n"
      "  mv -f \"$units/$name.timer.tmp\" \"$units/$name.timer\" &&\n"
      "  \"$systemctl\" daemon-reload &&\n"
      "  \"$systemctl\" enable --now \"$name.timer\"; } >/dev/null 2>&1 || { undo; exit 3; }\n"
      "exit 0\n";
  return script;
}

std::optional<std::uint32_t> current_repeat(const WakePlace& place) {
  if (place.label.empty()) return std::nullopt;
  std::ifstream in(place.timer_path(), std::ios::binary);
  if (!in) return std::nullopt;
  constexpr std::string_view kCalendar = "OnCalendar=*-*-* ";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(kCalendar)) continue;
    std::string_view time = std::string_view(line).substr(kCalendar.size());
    // Only "HH:MM:00", as this job writes it.
    if (time.size() != 8 || time[2] != ':' || time.substr(5) != ":00") return std::nullopt;
    std::uint32_t hour = 0, minute = 0;
    auto h = std::from_chars(time.data(), time.data() + 2, hour);
    auto m = std::from_chars(time.data() + 3, time.data() + 5, minute);
    if (h.ec != std::errc() || h.ptr != time.data() + 2 || m.ec != std::errc() || m.ptr != time.data() + 5) {
      return std::nullopt;
    }
    if (hour >= 24 || minute >= 60) return std::nullopt;
    return hour * 60 + minute;
  }
  return std::nullopt;
}

bool ours(std::uint32_t hour, std::uint32_t minute, std::optional<std::uint32_t> current) {
  return current && *current == wake_minute(hour, minute);
}

Result admin(const WakePlace& place, const std::string& script) {
  std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // What the prompt needs to reach the owner's session and its agent.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_ID",
                           "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "LANG", "HOME"}) {
    if (auto value = variable(name)) environment.push_back(std::string(name) + "=" + *value);
  }
  auto child = process::Child::spawn({.argv = {place.pkexec.string(), "/bin/sh", "-c", script, "sh"},
                                      .environment = std::move(environment),
                                      .discard_stderr = true,
                                      .discard_stdout = true});
  if (!child) return std::unexpected(std::string(kCouldNotAskText));
  child->close_stdin();
  auto status = child->wait(process::Clock::now() + place.prompt_limit);
  if (!status) return std::unexpected(std::string(kCouldNotAskText));
  if (*status == 0) return {};
  if (*status == kPromptDismissed || *status == kPromptRefused) return std::unexpected(std::string(kWakeNotChangedText));
  return std::unexpected(std::string(kWakeRefusedText));
}

Result enable_wake(const WakePlace& place, std::uint32_t hour, std::uint32_t minute) {
  if (!place.available) return std::unexpected(std::string(kWakeUnavailableText));
  if (hour >= 24 || minute >= 60) return std::unexpected(std::string(kWakeRefusedText));
  return admin(place, wake_script(place.label, wake_minute(hour, minute)));
}

Result disable_wake(const WakePlace& place) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(place.timer_path(), ec))) return {};
  if (!place.available) return std::unexpected(std::string(kWakeUnavailableText));
  return admin(place, wake_script(place.label, std::nullopt));
}

Awake Awake::hold(const OvernightLimits& limits, std::uint64_t seconds) {
  Awake awake;
  std::vector<std::string> argv = {limits.systemd_inhibit.string(),
                                   kInhibitWhat,
                                   "--who=Ostrel",
                                   "--why=An overnight run is working",
                                   "--mode=block",
                                   kTimeout,
                                   std::to_string(seconds),
                                   kTail,
                                   "--pid=" + std::to_string(::getpid()),
                                   "-f",
                                   "/dev/null"};
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  if (auto bus = variable("DBUS_SYSTEM_BUS_ADDRESS")) environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + *bus);
  auto child = process::Child::spawn({.argv = std::move(argv),
                                      .environment = std::move(environment),
                                      .new_process_group = true,
                                      .discard_stderr = true,
                                      .discard_stdout = true});
  if (!child) return awake;
  child->close_stdin();
  awake.child_ = std::make_unique<process::Child>(std::move(*child));
  return awake;
}

void Awake::release() {
  if (!child_) return;
  child_->kill_group();
  child_->wait(process::Clock::now() + kSystemctlLimit);
  child_.reset();
}

}  // namespace ostrel::overnight::schedule
