// The scan cycle's driver for the application, built at the start of each
// cycle for the signed-in owner: it runs the worker's "scan_status",
// "followers" and "following" actions under the operation lock, abandons a
// run within half a second once it is cancelled (stop, another account,
// the Instagram session gone, or, for a page, the owner's pause file),
// holds both lists after a failed run, publishes the status and tells the
// interface when a list's pass completed. The scan task and its idle wait
// live here too.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/instagram_scan/scan_cycle.h"

namespace ostrel::instagram_scan {

inline constexpr char kPauseFileName[] = "automatic-scans-paused";
inline constexpr std::uint64_t kWorkerTimeoutSeconds = 120;
inline constexpr double kLongestIdle = 3'600;
inline constexpr char kStatusEvent[] = "instagram-scan-status";
inline constexpr char kContactsEvent[] = "ostrel-contacts-changed";

double unix_now();

// Waits `wait` (at most an hour), ending early on stop, on another account
// generation, on the wake flag or on a pending "Scan now".
Task<void> idle(Seconds wait, app::AppHandle app, std::uint64_t generation);

// Starts the scan task; it ends when the stop flag of `ScanState` is set.
void spawn(const app::AppHandle& app);

class AppDriver : public Driver {
 public:
  AppDriver(app::AppHandle app, std::string owner, std::filesystem::path root, std::filesystem::path base,
            std::uint64_t generation);

  Task<ProgressResult> progress() override;
  Task<ProgressResult> page(std::string list, bool automatic, bool override_pause) override;
  void publish(std::string_view state, std::optional<std::string> list, const Progress& progress,
               std::optional<double> next_at) override;
  bool cancelled() override;
  bool cancelled_for_progress() override;
  bool scans_paused() override;
  std::optional<bool> take_forced() override;
  double now() override;
  Task<void> sleep(std::chrono::milliseconds wait) override;
  std::uint64_t random() override;

  // One worker run of `action`: its reply, or a short failure text.
  Task<std::expected<json::Json, std::string>> invoke(std::string action, std::vector<std::string> extra);

 private:
  bool cancelled_run(bool page_run);

  app::AppHandle app_;
  std::string owner_;
  std::filesystem::path root_;
  std::filesystem::path python_;
  std::filesystem::path base_;
  std::uint64_t generation_;
  std::array<std::optional<double>, 2> completed_;  // followers, following
};

}  // namespace ostrel::instagram_scan
