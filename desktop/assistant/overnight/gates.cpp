#include "desktop/assistant/overnight/gates.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace ostrel::overnight::gates {

namespace {

using json::Json;
using namespace std::chrono;

constexpr char kLatest[] = ":latest";
constexpr std::int64_t kSecondsPerDay = 86'400;

std::string_view without_latest(std::string_view name) {
  while (name.ends_with(kLatest)) name.remove_suffix(sizeof(kLatest) - 1);
  return name;
}

}  // namespace

std::optional<std::string> power_gate(const Settings& settings, const Power& power, bool manual) {
  if (power.thermal) return kThermalPressure;
  if (manual) return std::nullopt;
  if (settings.require_power && !power.on_ac) return kOnBattery;
  if (power.battery && *power.battery < settings.min_battery) return kBatteryLow;
  if (power.low_power) return kLowPowerMode;
  if (power.load > 2.0 * static_cast<double>(std::max<std::size_t>(power.cpus, 1))) return kSystemBusy;
  return std::nullopt;
}

std::optional<std::string> window_day(const Settings& settings, const LocalTime& now) {
  if (settings.hour >= 24 || settings.minute >= 60) return std::nullopt;
  const nanoseconds start = hours(settings.hour) + minutes(settings.minute);
  const nanoseconds end = start + hours(settings.catch_up_hours);
  const nanoseconds at = now.time_of_day;
  if (at >= start && at < end) return day_text(now.year, now.month, now.day);
  if (at + seconds(kSecondsPerDay) < end) {
    const year_month_day today{year{now.year}, month{now.month}, day{now.day}};
    const year_month_day before{sys_days(today) - days(1)};
    return day_text(static_cast<int>(before.year()), static_cast<unsigned>(before.month()),
                    static_cast<unsigned>(before.day()));
  }
  return std::nullopt;
}

std::variant<std::string, Reason> window(const Settings& settings, const LocalTime& now,
                                         const std::optional<std::string>& last_completed_day) {
  if (settings.hour >= 24 || settings.minute >= 60) return Reason{kInvalidTime};
  auto day = window_day(settings, now);
  if (!day) return Reason{kMissedWindow};
  if (last_completed_day && *last_completed_day == *day) return Reason{kAlreadyRan};
  return std::move(*day);
}

std::variant<std::string, Reason> pick_model(const std::string& preferred, const std::vector<std::string>& installed) {
  if (!preferred.empty()) {
    if (std::find(installed.begin(), installed.end(), preferred) != installed.end()) return preferred;
    return Reason{kModelMissing};
  }
  for (const char* name : kPreferredModels) {
    for (const auto& id : installed) {
      if (id == name || id == std::string(name) + kLatest) return id;
    }
  }
  if (installed.empty()) return Reason{kNoLocalModel};
  return installed.front();
}

bool server_busy(const Json& loaded, const std::string& model) {
  if (!loaded.is_object()) return false;
  auto models = loaded.find("models");
  if (models == loaded.end() || !models->is_array()) return false;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    const Json* name = nullptr;
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) {
      name = &*it;
    } else if (auto m = entry.find("model"); m != entry.end() && m->is_string()) {
      name = &*m;
    }
    if (name == nullptr) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (text.empty()) continue;
    if (text == model) continue;
    if (without_latest(text) != without_latest(model)) return true;
  }
  return false;
}

std::optional<std::string> last_completed_scheduled_day(const Json& status, const Settings& settings) {
  if (!status.is_object()) return std::nullopt;
  auto runs = status.find("runs");
  if (runs == status.end() || !runs->is_array()) return std::nullopt;
  for (const auto& run : *runs) {
    if (!run.is_object()) continue;
    auto trigger = run.find("trigger");
    auto state = run.find("state");
    if (trigger == run.end() || *trigger != "scheduled" || state == run.end() || *state != "completed") continue;
    auto started = run.find("startedAt");
    if (started == run.end() || !started->is_number_integer()) return std::nullopt;
    if (started->is_number_unsigned() &&
        started->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    std::int64_t seconds_since = started->get<std::int64_t>();
    std::time_t t = static_cast<std::time_t>(seconds_since);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
    LocalTime local{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                    hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec)};
    if (auto day = window_day(settings, local)) return day;
    return day_text(local.year, local.month, local.day);
  }
  return std::nullopt;
}

}  // namespace ostrel::overnight::gates
