#include "desktop/assistant/overnight/schedule.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "runtime-connections/loopback_http.h"

namespace ostrel::overnight::schedule {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMinutesPerDay = 1440;
constexpr std::uint32_t kWakeLead = 2;
constexpr char kInhibitWhat[] = "--what=idle:sleep";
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

std::optional<fs::path> running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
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
  place.executable = limits.executable ? limits.executable : running_executable();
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
  std::error_code ec;
  fs::create_directories(*place.unit_folder, ec);
  if (ec || !fs::is_directory(*place.unit_folder)) return std::unexpected(std::string(kPrepareFolderText));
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

std::optional<std::uint32_t> current_repeat() { return std::nullopt; }

bool ours(std::uint32_t hour, std::uint32_t minute, std::optional<std::uint32_t> current) {
  if (!current) return false;
  std::uint64_t wake = (std::uint64_t{hour} * 60 + minute + kMinutesPerDay - kWakeLead) % kMinutesPerDay;
  return *current == wake;
}

Result enable_wake(std::uint32_t, std::uint32_t) { return std::unexpected(std::string(kWakeUnavailableText)); }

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
