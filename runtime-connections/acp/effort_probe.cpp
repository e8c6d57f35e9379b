#include "runtime-connections/acp/effort_probe.h"

namespace ostrel::runtimes::acp {

namespace {

std::expected<json::Json, std::string> switch_model(Client& client, const std::string& model,
                                                    const std::atomic<bool>& cancel, const ProbeLimits& limits) {
  json::Json params = {{"sessionId", client.session_id}, {"configId", *client.model_option}, {"value", model}};
  // A client kept between turns: its channel is read under its lock.
  auto held = client.idle.hold();
  return client.channel.rpc("session/set_config_option", std::move(params), limits.call, cancel);
}

}  // namespace

void probe_efforts(Client& client, const std::atomic<bool>& cancel, const ProbeLimits& limits) {
  if (client.runtime == "cursor" || !client.model_option) return;
  const auto prior = client.current_model;
  const auto start = process::Clock::now();
  for (auto& model : client.models) {
    if (process::Clock::now() - start >= limits.budget || cancel.load()) break;
    auto answer = switch_model(client, model.id, cancel, limits);
    if (!answer) break;
    client.read_config(*answer);
    model.efforts = client.efforts;
    model.default_effort = client.current_effort;
  }
  if (prior && client.current_model != prior) {
    if (auto answer = switch_model(client, *prior, cancel, limits)) client.read_config(*answer);
  }
}

}  // namespace ostrel::runtimes::acp
