#include "desktop/assistant/overnight/run.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "core/uuid.h"
#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/gates.h"
#include "desktop/assistant/overnight/page_report.h"
#include "desktop/assistant/overnight/power.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/assistant/overnight/run_state.h"
#include "desktop/assistant/overnight/schedule.h"
#include "desktop/local_store/store_bridge.h"
#include "runtime-connections/local_servers.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::overnight {

namespace {

namespace asio = boost::asio;
using json::Json;
using runtimes::local::Endpoint;

constexpr char kProbePath[] = "/api/ps";

asio::awaitable<void> sleep_for(std::chrono::nanoseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

std::string default_endpoint(const OvernightLimits& limits) {
  return "http://127.0.0.1:" + std::to_string(limits.server_port) + "/v1";
}

// Whether the endpoint is the local model server whose load is probed.
bool probed_server(const Endpoint& endpoint, const OvernightLimits& limits) {
  const std::string port = ":" + std::to_string(limits.server_port) + "/";
  return endpoint.base.starts_with("http://127.0.0.1" + port) || endpoint.base.starts_with("http://localhost" + port);
}

// The loaded models at 127.0.0.1, whatever the endpoint's host; nothing on
// any failure.
asio::awaitable<std::optional<Json>> loaded_models(const OvernightLimits& limits) {
  auto probe = Endpoint::parse("http://127.0.0.1:" + std::to_string(limits.server_port));
  if (!probe) co_return std::nullopt;
  auto deadline = runtimes::local::Clock::now() + limits.probe_limit;
  auto answer = co_await runtimes::local::get_json(*probe, deadline, kProbePath);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// A run that ends before its pipeline: a skip reason, or nothing for a run
// that leaves no record.
struct Stop {
  std::optional<std::string> reason;
};

struct Gated {
  Endpoint endpoint;
  std::string model;
  std::string day;  // the window's day of a scheduled run; empty: today
};

struct RunContext {
  app::AppHandle app;
  std::string owner;
  std::string trigger;
  bool manual = false;
  std::uint64_t generation = 0;
  Settings settings;
  std::string run_id;
  // The run's store requests before its pipeline (settings, status, the skip
  // record, the due-digest check) go over one worker process; it is closed
  // before the pipeline starts.
  std::unique_ptr<local_store::Session> session;
};

asio::awaitable<local_store::StoreResult> store(const RunContext& run, Json action) {
  if (run.session) co_return co_await run.session->request(std::move(action));
  co_return co_await local_store::request(run.app, run.generation, run.owner, std::move(action));
}

// The first server found on this computer that runs and offers models:
// the one Settings → Agent runtimes shows in use when the owner chose none.
asio::awaitable<std::optional<std::string>> found_server(const app::AppHandle& app) {
  // The search list reads the program's recorded folders.
  runtimes::local::Machine machine = co_await app.runtime().blocking([&app] {
    runtimes::local::Machine m;
    if (app.options().home) m.home = *app.options().home;
    m.search_paths = runtimes::search_paths();
    return m;
  });
  const std::optional<std::string> no_custom;
  auto servers = co_await runtimes::local::detect(no_custom, machine);
  if (!servers) co_return std::nullopt;
  for (const auto& server : *servers) {
    if (server.running && !server.models.empty()) co_return server.endpoint;
  }
  co_return std::nullopt;
}

// The settings' endpoint; else the server in use for local models, which
// the settings screen names as the one Overnight runs on: the one the owner
// chose, else the first found that runs with models; else the default
// server.
asio::awaitable<std::string> endpoint_text(const RunContext& run) {
  if (!run.settings.endpoint.empty()) co_return run.settings.endpoint;
  const auto& wired = services(run.app);
  if (wired.chosen_server) {
    const auto& chosen = wired.chosen_server;
    const app::AppHandle& app = run.app;
    auto kept = co_await run.app.runtime().blocking([&chosen, &app] { return chosen(app); });
    if (kept && !kept->empty()) co_return *kept;
  }
  if (wired.found_server) {
    auto found = co_await found_server(run.app);
    if (found) co_return *found;
  }
  co_return default_endpoint(wired.limits);
}

asio::awaitable<void> end_session(RunContext& run) {
  if (!run.session) co_return;
  co_await run.session->close();
  run.session.reset();
}

// The gates of steps 8 to 12 in order: the model to use, or why the run stops.
asio::awaitable<std::expected<Gated, Stop>> pass_gates(const RunContext& run) {
  const auto& limits = services(run.app).limits;
  std::string window_day;
  if (!run.manual) {
    Json status_action = {{"command", worker_commands::overnight_status}};
    auto status = co_await store(run, std::move(status_action));
    if (!status) co_return std::unexpected(Stop{});
    auto last_day = gates::last_completed_scheduled_day(*status, run.settings);
    auto day = gates::window(run.settings, local_now(limits), last_day);
    if (auto* reason = std::get_if<gates::Reason>(&day)) co_return std::unexpected(Stop{reason->code});
    window_day = std::get<std::string>(std::move(day));
  }

  std::optional<gates::Power> power;
  try {
    power = co_await run.app.runtime().blocking([&limits] { return read_power(limits); });
  } catch (const std::exception&) {
    co_return std::unexpected(Stop{});
  }
  if (auto reason = gates::power_gate(run.settings, *power, run.manual)) co_return std::unexpected(Stop{*reason});

  std::string text = co_await endpoint_text(run);
  auto endpoint = Endpoint::parse(text);
  if (!endpoint) co_return std::unexpected(Stop{gates::kInvalidEndpoint});

  auto listed = co_await runtimes::local::list_models(*endpoint, limits.model_list_limit);
  if (!listed) co_return std::unexpected(Stop{gates::kLocalModelUnavailable});
  std::vector<std::string> names;
  for (const auto& model : *listed) names.push_back(model.id);
  auto picked = gates::pick_model(run.settings.model, names);
  if (auto* reason = std::get_if<gates::Reason>(&picked)) co_return std::unexpected(Stop{reason->code});
  std::string model = std::get<std::string>(picked);

  if (!run.manual && probed_server(*endpoint, limits)) {
    auto loaded = co_await loaded_models(limits);
    if (loaded && gates::server_busy(*loaded, model)) co_return std::unexpected(Stop{gates::kModelServerBusy});
  }
  co_return Gated{std::move(*endpoint), std::move(model), std::move(window_day)};
}

bool photos_granted(const app::AppHandle& app, const std::string& owner) {
  auto& page = app.state<OvernightState>().page;
  std::lock_guard guard(page.lock);
  return page.value && page.value->owner == owner && page.value->photos;
}

// Steps 13 to 17: the pipeline, held awake and within its time budget.
asio::awaitable<void> run_pipeline(const RunContext& run, Gated gated) {
  const auto& wired = services(run.app);
  auto& state = run.app.state<OvernightState>();
  const std::uint64_t budget_seconds = run.settings.cap_minutes * 60;
  auto awake = schedule::Awake::hold(wired.limits, budget_seconds);

  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, wait_of(wired.limits, std::chrono::seconds(budget_seconds)));
  auto cancel = state.cancelled;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(
      executor,
      [timer, cancel, finished]() -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !finished->load()) cancel->store(true);
      },
      asio::detached);

  PipelineRun request{run.app,     run.run_id,          run.trigger,
                      run.owner,   run.generation,      cancel,
                      std::move(gated.endpoint), gated.model, run.settings.frontier,
                      photos_granted(run.app, run.owner), run.settings, std::move(gated.day)};
  if (wired.run_pipeline) {
    const PipelineRunner& pipeline = wired.run_pipeline;
    try {
      RunEnd end = co_await pipeline(std::move(request));
      spdlog::info("the overnight run ended ({})", static_cast<int>(end));
    } catch (const std::exception& e) {
      spdlog::warn("the overnight run failed: {}", e.what());
    }
  } else {
    spdlog::warn("the overnight pipeline is not available; the run does no work");
  }
  finished->store(true);
  timer->cancel();
  co_await run.app.runtime().blocking([&awake] { awake.release(); });
}

// Steps 4 to 18: nothing when the run leaves no record.
asio::awaitable<void> run_or_skip(RunContext& run) {
  auto generation = co_await signed_in(run.app, run.owner);
  if (!generation) co_return;
  run.generation = *generation;
  run.session = std::make_unique<local_store::Session>(run.app, run.generation, run.owner);
  auto settings = co_await settings_for(run.app, *run.session);
  if (!settings) co_return;
  run.settings = std::move(*settings);
  if (!run.manual && !run.settings.enabled) co_return;
  auto id = uuid::random();
  if (!id) co_return;
  run.run_id = uuid::hyphenated(*id);

  auto gated = co_await pass_gates(run);
  if (gated) {
    co_await end_session(run);
    co_await run_pipeline(run, std::move(*gated));
    co_return;
  }
  if (!gated.error().reason) co_return;
  Json skip = {{"command", worker_commands::overnight_skip},
               {"run", run.run_id},
               {"trigger", run.trigger},
               {"reason", *gated.error().reason},
               {"now", unix_seconds(services(run.app).limits)}};
  co_await store(run, std::move(skip));
}

std::int64_t back_off(const Json& digest) {
  std::int64_t attempts = 0;
  if (auto sync = digest.find("sync"); sync != digest.end() && sync->is_object()) {
    if (auto a = sync->find("attempts"); a != sync->end() && a->is_number_integer()) {
      attempts = a->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(a->get<std::uint64_t>(), 8))
                                         : std::clamp<std::int64_t>(a->get<std::int64_t>(), 0, 8);
    }
  }
  return std::min(kBackOffStep * (attempts + 1), kBackOffMost);
}

struct SyncOutcome {
  std::string state;
  std::optional<std::int64_t> retry_at;
};

SyncOutcome outcome_of(const std::expected<ostrel_account::WriteReply, std::string>& write, std::int64_t now,
                       std::int64_t back_off_seconds) {
  if (!write) {
    if (write.error() == ostrel_account::kInteractionGrantRequired) return {"needs_grant", std::nullopt};
    return {"unavailable", now + kRetryLater};
  }
  std::uint16_t status = write->status;
  if (status >= 200 && status <= 299) return {"synced", std::nullopt};
  if (status == 401 || status == 403) return {"needs_grant", std::nullopt};
  if (status == 429) {
    std::int64_t wait = kRetryLater;
    if (write->retry_after) wait = static_cast<std::int64_t>(std::min<std::uint64_t>(*write->retry_after, kBackOffMost * 365));
    return {"unavailable", now + wait};
  }
  return {"unavailable", now + back_off_seconds};
}

asio::awaitable<void> upload_passes(app::AppHandle app) {
  const auto& limits = services(app).limits;
  co_await sleep_for(wait_of(limits, limits.first_upload));
  for (;;) {
    std::uint64_t generation = ostrel_account::account_generation(app);
    auto status = co_await ostrel_account::ostrel_account_status(app);
    if (status && *status && !app.state<OvernightState>().run_active.load()) {
      co_await sync_due(app, (*status)->sub, generation);
    }
    co_await sleep_for(wait_of(limits, limits.between_uploads));
  }
}

}  // namespace

asio::awaitable<void> execute(app::AppHandle app, std::string owner, std::string trigger) {
  auto& state = app.state<OvernightState>();
  if (state.run_active.exchange(true)) co_return;
  state.cancelled->store(false);
  RunContext run{app, owner, trigger, trigger == kManualTrigger};
  set_progress(app, owner, Json{{"stage", "starting"}, {"trigger", trigger}});

  co_await run_or_skip(run);

  set_progress(app, owner, std::nullopt);
  state.run_active.store(false);
  if (auto generation = co_await signed_in(app, owner)) {
    const bool same = run.session && *generation == run.generation;
    auto* session = same ? run.session.get() : nullptr;
    co_await sync_due(app, owner, *generation, session);
  }
  co_await end_session(run);
  emit(app, owner);
  if (state.headless.load()) app.shell().request_exit(0);
}

asio::awaitable<void> sync_due(app::AppHandle app, std::string owner, std::uint64_t generation,
                               local_store::Session* session) {
  const auto& wired = services(app);
  const std::int64_t now = unix_seconds(wired.limits);
  Json due_action = {{"command", worker_commands::overnight_sync_due}, {"now", now}};
  // One co_await per statement: g++ 12 miscompiles one in each arm of ?:.
  local_store::StoreResult due;
  if (session) {
    due = co_await session->request(std::move(due_action));
  } else {
    due = co_await local_store::request(app, generation, owner, std::move(due_action));
  }
  if (!due || !due->is_object()) co_return;
  // No worker waits open through the upload.
  if (session) co_await session->close();
  auto digest_it = due->find("digest");
  if (digest_it == due->end() || !digest_it->is_object()) co_return;
  const Json digest = *digest_it;
  std::string day = digest.contains("day") && digest["day"].is_string() ? digest["day"].get<std::string>() : "";
  if (!wired.sync_payload) {
    spdlog::warn("no upload body is built for overnight digests; the due digest waits");
    co_return;
  }
  Json body = wired.sync_payload(digest);
  auto write = co_await ostrel_account::write_api(app, owner, kDigestUploadPath, std::move(body));
  auto outcome = outcome_of(write, now, back_off(digest));
  Json result = {{"command", worker_commands::overnight_sync_result},
                 {"day", day},
                 {"state", outcome.state},
                 {"retry_at", outcome.retry_at ? Json(*outcome.retry_at) : Json(nullptr)},
                 {"now", unix_seconds(wired.limits)}};
  co_await local_store::request(app, generation, owner, std::move(result));
}

void start_pending(const app::AppHandle& app) {
  auto& state = app.state<OvernightState>();
  std::string owner;
  {
    std::lock_guard guard(state.page.lock);
    if (!state.page.value) return;
    owner = state.page.value->owner;
  }
  if (state.run_requested.exchange(false)) app.runtime().spawn(execute(app, std::move(owner), kScheduledTrigger));
}

void name_headless_owner(const app::AppHandle& app) {
  app.runtime().spawn([](app::AppHandle app) -> asio::awaitable<void> {
    auto status = co_await ostrel_account::ostrel_account_status(app);
    if (!status || !*status) co_return;
    const std::string owner = (*status)->sub;
    // Photos as the page last reported them for this owner.
    bool photos = false;
    if (const auto& folder = app.options().data_dir) {
      std::optional<PageReport> kept;
      try {
        kept = co_await app.runtime().blocking([&folder] { return kept_page_report(*folder); });
      } catch (const std::exception&) {
      }
      photos = kept && kept->owner == owner && kept->photos;
    }
    auto& state = app.state<OvernightState>();
    {
      std::lock_guard guard(state.page.lock);
      if (!state.page.value) state.page.value = PageReport{owner, photos};
    }
    start_pending(app);
  }(app));
}

void spawn(const app::AppHandle& app) { app.runtime().spawn(upload_passes(app)); }

}  // namespace ostrel::overnight
