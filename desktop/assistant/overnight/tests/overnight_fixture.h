// An application for the overnight runs: a signed-in owner, the real worker,
// the fake account service, a fake local model server, stand-ins of
// systemctl, systemd-inhibit and pkexec (with a system root of its own), a power supply folder of its own, a clock
// the test sets (in UTC) with waits of a millisecond per second, and a
// scripted pipeline in place of the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/command_table.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/commands.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/assistant/overnight/tests/fake_programs.h"
#include "desktop/local_store/store_bridge.h"
#include "testing/bin_dir.h"
#include "testing/command_answer.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/temp_folder.h"

namespace ostrel::overnight::testing {

using json::Json;
using namespace std::chrono;
using Service = ostrel::testing::FakeAccountService;

inline constexpr char kOwner[] = "owner-1";

// Seconds since the epoch of a UTC date and time.
inline std::int64_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

using Answer = ostrel::testing::CommandAnswer;

struct ScriptedRun {
  std::string run_id, trigger, model, endpoint;
  bool photos = false;
  bool cancelled = false;
  std::string day;
};

class OvernightApp {
 public:
  enum class Pipeline { Complete, UntilCancelled };

  Service service;
  // The account service's address: the fake's, or one where nothing listens.
  std::string issuer;
  ostrel::testing::TempFolder data{"overnight"}, dir{"overnight"};
  ostrel_account::testing::AccountApp t;
  ostrel::testing::FakeModelServer models;
  std::atomic<std::int64_t> now_ms{utc(2026, 12, 19, 3, 30) * 1000};
  std::atomic<double> load{0.5};
  std::atomic<Pipeline> pipeline{Pipeline::Complete};
  std::shared_ptr<RunServices> wired = std::make_shared<RunServices>();

  explicit OvernightApp(bool service_listens = true)
      : issuer(service_listens ? service.issuer() : closed_address()),
        t{issuer, data.path(), ::ostrel::testing::bin_dir()} {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    auto& limits = wired->limits;
    limits.clock = [this] { return SystemClock::time_point(milliseconds(now_ms.load())); };
    limits.second = milliseconds(1);
    limits.server_port = models.port();
    limits.systemctl = fake_systemctl(dir.path());
    limits.systemd_inhibit = fake_inhibit(dir.path());
    limits.unit_folder = dir.path() / "units";
    limits.pkexec = fake_pkexec(dir.path(), dir.path() / "root");
    limits.system_root = dir.path() / "root";
    limits.systemd_running = dir.path();
    limits.executable = "/opt/ostrel/ostrel-desktop";
    limits.power.sysfs = dir.path() / "sys";
    limits.power.active_profile = [this] { return profile(); };
    limits.load = [this] { return std::optional<double>(load.load()); };
    limits.cpus = [] { return std::optional<std::size_t>(4); };
    wired->run_pipeline = [this](PipelineRun run) { return scripted(std::move(run)); };
    wired->sync_payload = [](const Json& digest) { return Json{{"day", digest.at("day")}, {"uploaded", true}}; };
    t.app.state<OvernightState>().services = wired;
    set_power(true, 80, false);
    models.offer_models({"gemma4:12b"});
    models.answer_json("/api/ps", R"({"models":[]})");
    sign_in();
  }
  ~OvernightApp() {
    if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

  void sign_in(const std::string& owner = kOwner) {
    ASSERT_TRUE(ostrel_account::save_slot(
        t.app, "ostrel-user", ostrel_account::testing::session_for(owner, issuer + "/api/v1", {"desktop.session"},
                                                                   ostrel_account::now() + 3600)));
  }
  void grant_interactions() {
    ASSERT_TRUE(ostrel_account::save_slot(
        t.app, "ostrel-interactions",
        ostrel_account::testing::session_for(kOwner, issuer + "/api/v1", {"context.write"},
                                             ostrel_account::now() + 3600, "grant-access", "grant-refresh")));
  }

  void set_clock(std::int64_t seconds) { now_ms.store(seconds * 1000); }

  // An AC adapter (online or not), a battery at `percent`, and a thermal
  // zone at or below its passive trip point.
  void set_power(bool on_ac, std::optional<int> percent, bool hot, std::string power_profile = "balanced") {
    namespace fs = std::filesystem;
    auto sys = dir.path() / "sys" / "class";
    fs::remove_all(dir.path() / "sys");
    fs::create_directories(sys / "power_supply" / "AC");
    std::ofstream(sys / "power_supply" / "AC" / "type") << "Mains\n";
    std::ofstream(sys / "power_supply" / "AC" / "online") << (on_ac ? "1\n" : "0\n");
    if (percent) {
      fs::create_directories(sys / "power_supply" / "BAT0");
      std::ofstream(sys / "power_supply" / "BAT0" / "type") << "Battery\n";
      std::ofstream(sys / "power_supply" / "BAT0" / "capacity") << *percent << "\n";
    }
    auto zone = sys / "thermal" / "thermal_zone0";
    fs::create_directories(zone);
    std::ofstream(zone / "temp") << (hot ? "95000\n" : "40000\n");
    std::ofstream(zone / "trip_point_0_type") << "passive\n";
    std::ofstream(zone / "trip_point_0_temp") << "90000\n";
    std::lock_guard guard(lock_);
    profile_ = std::move(power_profile);
  }

  local_store::StoreResult store(Json action, const std::string& owner = kOwner) {
    auto generation = ostrel_account::account_generation(t.app);
    return t.run(local_store::request(t.app, generation, owner, std::move(action)));
  }
  Json save(Json update) {
    auto saved = store({{"command", "overnight_settings"}, {"update", std::move(update)}, {"now", now_seconds()}});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : Json();
  }
  Json runs() {
    auto status = store({{"command", "overnight_status"}});
    EXPECT_TRUE(status) << status.error();
    return status ? status->at("runs") : Json::array();
  }
  // A completed run of `trigger` that started at `at`, with its digest for
  // `day`, to be uploaded unless `sync` is off.
  void stored_run(const std::string& run, const std::string& trigger, const std::string& day, std::int64_t at,
                  bool sync = true) {
    auto begun = store({{"command", "overnight_begin"}, {"run", run}, {"trigger", trigger}, {"now", at}});
    ASSERT_TRUE(begun) << begun.error();
    Json digest = {{"day", day}, {"markdown", "# Overnight digest · " + day}, {"items", Json::array()},
                   {"cards", Json::array()}, {"generatedAt", at}};
    auto finished = store({{"command", "overnight_finish"}, {"run", run}, {"state", "completed"}, {"stats", nullptr},
                           {"digest", digest}, {"sync", sync}, {"now", at}});
    ASSERT_TRUE(finished) << finished.error();
  }
  Json digest_of(const std::string& day) {
    auto digest = store({{"command", "overnight_digest"}, {"day", day}});
    EXPECT_TRUE(digest) << digest.error();
    return digest ? digest->at("digest") : Json();
  }

  Answer invoke(const char* command, const Json& args) {
    app::CommandTable table;
    register_commands(table);
    return ostrel::testing::invoke_command(table, t.app, command, args, [this](auto task) { return t.run(std::move(task)); });
  }

  std::vector<ScriptedRun> pipeline_runs() {
    std::lock_guard guard(lock_);
    return runs_;
  }
  std::vector<std::string> systemctl_calls() { return lines_of(dir.path() / "systemctl.log"); }
  std::vector<std::string> prompts() { return lines_of(dir.path() / "pkexec.log"); }
  std::filesystem::path wake_timer() const {
    return dir.path() / "root" / "etc" / "systemd" / "system" / "app.ostrel.test.overnight-wake.timer";
  }
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& e : t.shell.events()) names.push_back(e.event + " " + json::dump(e.payload));
    return names;
  }
  std::int64_t now_seconds() const { return now_ms.load() / 1000; }

 private:
  static std::string closed_address() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = probe.local_endpoint().port();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port);
  }

  std::optional<std::string> profile() {
    std::lock_guard guard(lock_);
    return profile_;
  }

  boost::asio::awaitable<RunEnd> scripted(PipelineRun run) {
    ScriptedRun seen{run.run_id, run.trigger, run.model, run.endpoint.base, run.photos, false, run.day};
    RunEnd end = RunEnd::Completed;
    if (pipeline.load() == Pipeline::UntilCancelled) {
      boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
      auto until = steady_clock::now() + seconds(60);
      while (!run.cancel->load() && steady_clock::now() < until) {
        tick.expires_after(milliseconds(2));
        co_await tick.async_wait(boost::asio::use_awaitable);
      }
      seen.cancelled = run.cancel->load();
      end = RunEnd::Cancelled;
    } else {
      const std::int64_t at = run.app.state<OvernightState>().services->limits.clock().time_since_epoch() / seconds(1);
      Json begin = {{"command", "overnight_begin"}, {"run", run.run_id}, {"trigger", run.trigger}, {"now", at}};
      co_await local_store::request(run.app, run.generation, run.owner, std::move(begin));
      const std::string day = "2026-12-19";
      Json digest = {{"day", day}, {"markdown", "# Overnight digest · " + day}, {"items", Json::array()},
                     {"cards", Json::array()}, {"generatedAt", at}};
      Json finish = {{"command", "overnight_finish"}, {"run", run.run_id}, {"state", "completed"}, {"stats", nullptr},
                     {"digest", std::move(digest)}, {"sync", true}, {"now", at}};
      co_await local_store::request(run.app, run.generation, run.owner, std::move(finish));
    }
    std::lock_guard guard(lock_);
    runs_.push_back(seen);
    co_return end;
  }

  std::mutex lock_;
  std::string profile_ = "balanced";
  std::vector<ScriptedRun> runs_;
  std::optional<std::string> saved_tz_;
};

}  // namespace ostrel::overnight::testing
