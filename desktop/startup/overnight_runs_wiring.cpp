#include "desktop/startup/overnight_runs_wiring.h"

#include <utility>
#include <variant>

#include "desktop/assistant/ai_usage/local_address.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/assistant/overnight/run_state.h"
#include "desktop/assistant/overnight_pipeline/model.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"

namespace ostrel::app {

namespace {

namespace pipeline = overnight::pipeline;

pipeline::RunSettings run_settings(const overnight::Settings& settings) {
  pipeline::RunSettings out;
  for (const auto& [source, on] : settings.sources) out.sources.emplace(source, on);
  out.sync_digest = settings.sync_digest;
  return out;
}

boost::asio::awaitable<overnight::RunEnd> run_pipeline(overnight::PipelineRun run) {
  pipeline::AppHostConfig config;
  config.owner = run.owner;
  config.endpoint = run.endpoint;
  config.model = run.model;
  if (run.frontier) config.frontier = pipeline::Frontier{run.frontier->runtime, run.frontier->model};
  config.cancel = run.cancel;
  config.generation = run.generation;
  config.photos = run.photos;
  if (auto day = overnight::model::parse_day(run.day)) config.day = *day;
  config.progress = [app = run.app, owner = run.owner](json::Json progress) {
    overnight::set_progress(app, owner, std::move(progress));
  };
  auto host = pipeline::app_host(run.app, std::move(config));
  auto outcome = co_await pipeline::run(*host, run_settings(run.settings), run.run_id, run.trigger);
  if (!outcome) co_return overnight::RunEnd::StoreFailed;
  if (std::holds_alternative<pipeline::Completed>(*outcome)) co_return overnight::RunEnd::Completed;
  if (std::holds_alternative<pipeline::Cancelled>(*outcome)) co_return overnight::RunEnd::Cancelled;
  co_return overnight::RunEnd::Failed;
}

}  // namespace

void wire_overnight_runs(overnight::OvernightState& state) {
  auto services = std::make_shared<overnight::RunServices>();
  services->run_pipeline = run_pipeline;
  services->sync_payload = [](const json::Json& digest) { return pipeline::sync_payload(digest); };
  services->chosen_server = [](const AppHandle& app) { return ai_usage::local_address(app); };
  services->found_server = true;
  state.services = std::move(services);
}

}  // namespace ostrel::app
