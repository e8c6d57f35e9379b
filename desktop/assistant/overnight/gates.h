// The gates an overnight run must pass before it does any work, as pure
// functions: the run window of a scheduled run, the power and heat of the
// computer, the local model to use and whether the local model server is
// busy with another model. A gate that stops a run names its reason code,
// recorded as the reason the run did not go ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/assistant/overnight/settings.h"

namespace ostrel::overnight::gates {

inline constexpr char kInvalidTime[] = "invalid_time";
inline constexpr char kMissedWindow[] = "missed_window";
inline constexpr char kAlreadyRan[] = "already_ran";
inline constexpr char kThermalPressure[] = "thermal_pressure";
inline constexpr char kOnBattery[] = "on_battery";
inline constexpr char kBatteryLow[] = "battery_low";
inline constexpr char kLowPowerMode[] = "low_power_mode";
inline constexpr char kSystemBusy[] = "system_busy";
inline constexpr char kInvalidEndpoint[] = "invalid_endpoint";
inline constexpr char kLocalModelUnavailable[] = "local_model_unavailable";
inline constexpr char kModelMissing[] = "model_missing";
inline constexpr char kNoLocalModel[] = "no_local_model";
inline constexpr char kModelServerBusy[] = "model_server_busy";

inline constexpr const char* kPreferredModels[] = {"gemma4:12b", "qwen3.5:9b"};

// One reading of power, battery, heat and load.
struct Power {
  double load = 0.0;
  std::size_t cpus = 8;
  std::optional<std::uint8_t> battery;
  bool on_ac = true;
  bool low_power = false;
  bool thermal = false;
};

// A reason code, or nothing to pass. A manual run looks at heat only.
std::optional<std::string> power_gate(const Settings& settings, const Power& power, bool manual);

// A reason code (`invalid_time`, `missed_window`, `already_ran`).
struct Reason {
  std::string code;
};
// The run's day ("%Y-%m-%d"), or a reason. Today's window opens at
// `hour`:`minute` for `catchUpHours`; yesterday's reaches into today when it
// passes midnight. A run is dated by the window it stands for: a catch-up
// after midnight for yesterday's window carries yesterday's date, so that
// this evening's run is not taken for one that already ran.
std::variant<std::string, Reason> window(const Settings& settings, const LocalTime& now,
                                         const std::optional<std::string>& last_completed_day);

// The day of the window open at `at` ("%Y-%m-%d"), or none when neither
// today's nor yesterday's is open (or the time is not valid).
std::optional<std::string> window_day(const Settings& settings, const LocalTime& at);

// The model to use of those installed (in the server's order), or a reason.
std::variant<std::string, Reason> pick_model(const std::string& preferred, const std::vector<std::string>& installed);

// Whether the server's loaded models ("/api/ps") hold one other than `model`.
bool server_busy(const json::Json& loaded, const std::string& model);

// The day the newest completed scheduled run of a status reply stood for:
// the window its local start fell in, or its local start date when it fell
// in none (the schedule moved since).
std::optional<std::string> last_completed_scheduled_day(const json::Json& status, const Settings& settings);

}  // namespace ostrel::overnight::gates
