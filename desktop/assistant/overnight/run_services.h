// What the overnight runs are wired to: every wait, on one injectable clock;
// the local model server they probe; the outside programs (systemctl,
// systemd-inhibit, pkexec) and the folders they use; where the power reading comes
// from; and the pipeline that does a run's work, with the upload body of a
// digest. The program takes the defaults; tests point them at fakes and
// shorten the waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/settings.h"
#include "native/power_state.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::overnight {

using SystemClock = std::chrono::system_clock;

struct OvernightLimits {
  std::function<SystemClock::time_point()> clock = [] { return SystemClock::now(); };
  // How long one second of the waits below lasts.
  std::chrono::nanoseconds second = std::chrono::seconds(1);
  std::chrono::seconds page_settle{2};
  std::chrono::seconds headless_give_up{300};
  std::chrono::seconds first_upload{120};
  std::chrono::seconds between_uploads{21'600};
  // The model server's load probe and model list, in real time.
  std::chrono::milliseconds probe_limit{3'000};
  std::chrono::milliseconds model_list_limit{3'000};
  // The local model server: its default endpoint and load probe are on
  // 127.0.0.1 at this port.
  std::uint16_t server_port = 11'434;

  std::filesystem::path systemctl = "/usr/bin/systemctl";
  std::filesystem::path systemd_inhibit = "/usr/bin/systemd-inhibit";
  // The systemd user unit folder (none: $XDG_CONFIG_HOME/systemd/user, or
  // ~/.config/systemd/user) and the program the timer starts (none: the
  // launcher beside the running executable, bin/ostrel-start).
  std::optional<std::filesystem::path> unit_folder;
  std::optional<std::filesystem::path> executable;
  // The administrator prompt that installs the system wake timer, the root
  // under which that timer's units are read back, and the folder whose
  // presence says systemd runs the system.
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path system_root = "/";
  std::filesystem::path systemd_running = "/run/systemd/system";
  std::chrono::seconds prompt_limit{600};

  native::PowerSources power;
  // The 5-minute load average and the processors available (none: asked of
  // the system).
  std::function<std::optional<double>()> load;
  std::function<std::optional<std::size_t>()> cpus;
};

// How a pipeline run ended.
enum class RunEnd { Completed, Cancelled, Failed, StoreFailed };

// Everything a pipeline run is given once the gates have passed.
struct PipelineRun {
  app::AppHandle app;
  std::string run_id;
  std::string trigger;
  std::string owner;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  runtimes::local::Endpoint endpoint;
  std::string model;
  std::optional<Frontier> frontier;
  bool photos = false;
  Settings settings;
  // The day ("%Y-%m-%d") of the window a scheduled run stands for, by which
  // its digest is dated; empty for a manual run (today).
  std::string day;
};

using PipelineRunner = std::function<boost::asio::awaitable<RunEnd>(PipelineRun)>;
// The body uploaded for a stored digest record.
using PayloadBuilder = std::function<json::Json(const json::Json& digest)>;

struct RunServices {
  OvernightLimits limits;
  // None: a run that passes its gates ends as failed without work.
  PipelineRunner run_pipeline;
  // None: due digests are not uploaded.
  PayloadBuilder sync_payload;
  // The local model server the owner chose in Settings → Agent runtimes, if
  // any: a run whose settings name no endpoint asks it before the default
  // server. Reads a file; called on the blocking pool.
  std::function<std::optional<std::string>(const app::AppHandle&)> chosen_server;
  // Whether a run with neither asks the servers found on this computer
  // (Ollama, LM Studio, the llama.cpp server at their own ports) before the
  // default server, as the settings screen does.
  bool found_server = false;
};

// The program's services, or the defaults when none were wired.
const RunServices& services(const app::AppHandle& app);

// `count` seconds of the waits.
std::chrono::nanoseconds wait_of(const OvernightLimits& limits, std::chrono::seconds count);

// Now, in whole UTC seconds since the Unix epoch.
std::int64_t unix_seconds(const OvernightLimits& limits);

// A local date and time of day.
struct LocalTime {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  std::chrono::nanoseconds time_of_day{0};
};

// Now in this computer's time zone.
LocalTime local_now(const OvernightLimits& limits);
// "%Y-%m-%d".
std::string day_text(int year, unsigned month, unsigned day);

}  // namespace ostrel::overnight
