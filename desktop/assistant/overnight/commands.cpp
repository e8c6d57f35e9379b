#include "desktop/assistant/overnight/commands.h"

#include <ctime>
#include <exception>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/worker_commands.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/gates.h"
#include "desktop/assistant/overnight/page_report.h"
#include "desktop/assistant/overnight/run.h"
#include "desktop/assistant/overnight/run_state.h"
#include "desktop/assistant/overnight/schedule.h"
#include "desktop/assistant/overnight/settings.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::overnight {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

CommandReply refuse(std::string text) { return std::unexpected(std::move(text)); }

Json preferred_models() {
  Json models = Json::array();
  for (const char* name : gates::kPreferredModels) models.push_back(name);
  return models;
}

// Runs schedule work on the blocking pool: its result, or `failed` when the
// blocking task itself fails.
template <typename F>
asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> on_blocking_pool(const app::AppHandle& app, F work,
                                                                                      const char* failed) {
  try {
    co_return co_await app.runtime().blocking(std::move(work));
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(failed));
  }
}

asio::awaitable<CommandReply> status_reply(app::AppHandle app, std::string owner) {
  auto status = co_await overnight_status(std::move(app), std::move(owner));
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

asio::awaitable<CommandReply> status_command(const CommandCall& call, const Args& args) {
  co_return co_await status_reply(call.app, args.text("expectedOwner"));
}

asio::awaitable<CommandReply> save_settings(const CommandCall& call, const Args& args) {
  const app::AppHandle app = call.app;
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await signed_in(app, owner);
  if (!generation) co_return refuse(std::move(generation.error()));
  auto previous = co_await settings_for(app, owner, *generation);
  if (!previous) co_return refuse(std::move(previous.error()));
  Json update = args.at("update");
  auto saved = co_await settings_for(app, owner, *generation, std::move(update));
  if (!saved) co_return refuse(std::move(saved.error()));

  const auto place = schedule::place_for(app, services(app).limits);
  const bool changed = previous->enabled != saved->enabled || previous->hour != saved->hour ||
                       previous->minute != saved->minute;
  if (saved->enabled) {
    const std::uint32_t hour = saved->hour, minute = saved->minute;
    auto installed = co_await on_blocking_pool(
        app,
        [&place, changed, hour, minute]() -> schedule::Result {
          if (!changed && schedule::installed(place)) return {};
          return schedule::install(place, hour, minute);
        },
        kCouldNotScheduleText);
    if (!installed) co_return refuse(std::move(installed.error()));
    if (!*installed) co_return refuse(std::move(installed->error()));
  } else if (previous->enabled) {
    app.state<OvernightState>().cancelled->store(true);
    const bool wake = previous->wake;
    const auto wake_place = schedule::wake_place_for(app, services(app).limits);
    auto removed = co_await on_blocking_pool(
        app,
        [&place, &wake_place, wake] {
          schedule::uninstall(place);
          // The wake timer is this job's by its name, also when it was left
          // at an earlier run time.
          if (wake) (void)schedule::disable_wake(wake_place);
          return true;
        },
        kCouldNotRemoveText);
    if (!removed) co_return refuse(std::move(removed.error()));
    if (previous->wake) {
      Json wake_off = {{"command", worker_commands::overnight_settings},
                       {"update", {{"wake", false}}},
                       {"now", unix_seconds(services(app).limits)}};
      co_await local_store::request(app, *generation, owner, std::move(wake_off));
    }
  }
  emit(app, owner);
  co_return co_await status_reply(app, owner);
}

asio::awaitable<CommandReply> set_wake(const CommandCall& call, const Args& args) {
  const app::AppHandle app = call.app;
  const std::string owner = args.text("expectedOwner");
  const bool enabled = args.flag("enabled");
  auto generation = co_await signed_in(app, owner);
  if (!generation) co_return refuse(std::move(generation.error()));
  auto settings = co_await settings_for(app, owner, *generation);
  if (!settings) co_return refuse(std::move(settings.error()));
  if (enabled && !settings->enabled) co_return refuse(kTurnOnFirstText);
  const std::uint32_t hour = settings->hour, minute = settings->minute;
  const auto wake_place = schedule::wake_place_for(app, services(app).limits);
  auto changed = co_await on_blocking_pool(
      app,
      [&wake_place, enabled, hour, minute]() -> schedule::Result {
        if (enabled) return schedule::enable_wake(wake_place, hour, minute);
        // The wake timer is this job's by its name, whatever its time.
        return schedule::disable_wake(wake_place);
      },
      kCouldNotChangeWakeText);
  if (!changed) co_return refuse(std::move(changed.error()));
  if (!*changed) co_return refuse(std::move(changed->error()));
  Json update = {{"wake", enabled}};
  auto saved = co_await settings_for(app, owner, *generation, std::move(update));
  if (!saved && saved.error() != kSettingsUnreadableText) co_return refuse(std::move(saved.error()));
  co_return co_await status_reply(app, owner);
}

asio::awaitable<CommandReply> page_ready(const CommandCall& call, const Args& args) {
  const app::AppHandle app = call.app;
  const std::string owner = args.text("expectedOwner");
  const bool photos = args.flag("photos");
  auto generation = co_await signed_in(app, owner);
  if (!generation) co_return refuse(std::move(generation.error()));
  const auto& limits = services(app).limits;
  asio::steady_timer settle(co_await asio::this_coro::executor, wait_of(limits, limits.page_settle));
  boost::system::error_code ec;
  co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  {
    auto& page = app.state<OvernightState>().page;
    std::lock_guard guard(page.lock);
    page.value = PageReport{owner, photos};
  }
  // Kept for a timer-started run, which loads no page to report.
  if (const auto& folder = app.options().data_dir) {
    try {
      co_await app.runtime().blocking([&folder, &owner, photos] { keep_page_report(*folder, PageReport{owner, photos}); });
    } catch (const std::exception&) {
    }
  }
  start_pending(app);
  co_return Json(nullptr);
}

asio::awaitable<CommandReply> run_now(const CommandCall& call, const Args& args) {
  const app::AppHandle app = call.app;
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await signed_in(app, owner);
  if (!generation) co_return refuse(std::move(generation.error()));
  if (app.state<OvernightState>().run_active.load()) co_return refuse(kAlreadyRunningText);
  app.runtime().spawn(execute(app, owner, kManualTrigger));
  co_return Json{{"started", true}};
}

// The digest, card and cursor commands: one worker command each, its result
// unchanged.
asio::awaitable<CommandReply> pass_through(const CommandCall& call, std::string owner, Json action, bool emits) {
  const app::AppHandle app = call.app;
  auto generation = co_await signed_in(app, owner);
  if (!generation) co_return refuse(std::move(generation.error()));
  auto result = co_await local_store::request(app, *generation, owner, std::move(action));
  if (!result) co_return refuse(std::move(result.error()));
  if (emits) emit(app, owner);
  co_return std::move(*result);
}

asio::awaitable<CommandReply> digest(const CommandCall& call, const Args& args) {
  Json day = args.has("day") ? args.at("day") : Json(nullptr);
  Json action = {{"command", worker_commands::overnight_digest}, {"day", std::move(day)}};
  co_return co_await pass_through(call, args.text("expectedOwner"), std::move(action), false);
}

asio::awaitable<CommandReply> card(const CommandCall& call, const Args& args) {
  Json action = {{"command", worker_commands::overnight_card},
                 {"day", args.text("day")},
                 {"card", args.text("card")},
                 {"state", args.text("state")}};
  co_return co_await pass_through(call, args.text("expectedOwner"), std::move(action), true);
}

asio::awaitable<CommandReply> reset_cursors(const CommandCall& call, const Args& args) {
  Json action = {{"command", worker_commands::overnight_reset_cursors}};
  co_return co_await pass_through(call, args.text("expectedOwner"), std::move(action), false);
}

}  // namespace

std::string next_start(const LocalTime& now, std::uint32_t hour, std::uint32_t minute) {
  if (hour >= 24 || minute >= 60) hour = minute = 0;
  const auto target = std::chrono::hours(hour) + std::chrono::minutes(minute);
  const auto current = std::chrono::floor<std::chrono::seconds>(now.time_of_day);
  std::tm date{};
  date.tm_year = now.year - 1900;
  date.tm_mon = static_cast<int>(now.month) - 1;
  date.tm_mday = static_cast<int>(now.day) + (target > current ? 0 : 1);
  date.tm_hour = 12;
  date.tm_isdst = -1;
  std::time_t noon = ::timegm(&date);
  std::tm normal{};
  ::gmtime_r(&noon, &normal);
  return fmt::format("{}T{:02}:{:02}",
                     day_text(normal.tm_year + 1900, static_cast<unsigned>(normal.tm_mon + 1),
                              static_cast<unsigned>(normal.tm_mday)),
                     hour, minute);
}

asio::awaitable<std::expected<Json, std::string>> overnight_status(app::AppHandle app, std::string owner) {
  auto generation = co_await signed_in(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", worker_commands::overnight_status}};
  auto reply = co_await local_store::request(app, *generation, owner, std::move(action));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  Json status = reply->is_object() ? std::move(*reply) : Json::object();
  std::optional<Settings> read;
  if (auto it = status.find("settings"); it != status.end()) read = read_settings(*it);
  const Settings settings = read.value_or(Settings{});

  auto& state = app.state<OvernightState>();
  status["running"] = state.run_active.load();
  status["progress"] = progress_for(app, owner);
  const auto& limits = services(app).limits;
  const auto place = schedule::place_for(app, limits);
  auto scheduled = co_await on_blocking_pool(app, [&place] { return schedule::installed(place); }, "");
  status["scheduled"] = scheduled.value_or(false);
  const auto wake_place = schedule::wake_place_for(app, limits);
  auto wake_at = co_await on_blocking_pool(app, [&wake_place] { return schedule::current_repeat(wake_place); }, "");
  status["wakeScheduled"] =
      settings.wake && schedule::ours(settings.hour, settings.minute, wake_at.value_or(std::nullopt));
  status["wakeAvailable"] = wake_place.available;
  status["next"] = next_start(local_now(limits), settings.hour, settings.minute);
  status["preferredModels"] = preferred_models();
  co_return status;
}

void register_commands(app::CommandTable& table) {
  table.serve("overnight_status", app::AsyncBody(status_command));
  table.serve("overnight_save_settings", app::AsyncBody(save_settings));
  table.serve("overnight_set_wake", app::AsyncBody(set_wake));
  table.serve("overnight_page_ready", app::AsyncBody(page_ready));
  table.serve("overnight_run_now", app::AsyncBody(run_now));
  table.serve("overnight_digest", app::AsyncBody(digest));
  table.serve("overnight_card", app::AsyncBody(card));
  table.serve("overnight_reset_cursors", app::AsyncBody(reset_cursors));
}

}  // namespace ostrel::overnight
