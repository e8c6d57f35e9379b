#include "desktop/assistant/agent/turn_task.h"

#include <utility>
#include <vector>

#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/command_line_turn.h"
#include "desktop/assistant/agent/history_compaction.h"
#include "desktop/assistant/agent/history_summaries.h"
#include "desktop/assistant/agent/local_model_turn.h"
#include "desktop/assistant/agent/policy_texts.h"
#include "desktop/assistant/agent/prompt.h"
#include "desktop/assistant/agent/runtime_turn.h"
#include "desktop/assistant/agent/saved_context.h"
#include "desktop/assistant/agent/turn_context.h"
#include "desktop/assistant/agent/turn_events.h"
#include "desktop/assistant/agent/usage_log.h"
#include "desktop/assistant/ai_usage/context_line.h"

namespace ostrel::ostrel_agent {

namespace asio = boost::asio;
using json::Json;

namespace {

TurnEmit turn_emit(const TurnSetup& setup) {
  return [app = setup.app, run_id = setup.run_id, owner = setup.owner](std::string_view phase, std::string_view text) {
    emit(app, run_id, owner, phase, text);
  };
}

TurnWatch turn_watch(const TurnSetup& setup) {
  return {setup.cancelled, &setup.app.state<ostrel_account::AccountState>().generation, setup.generation};
}

// The request validated the history's shape; anything else is left out.
std::vector<chat_context::HistoryMessage> history_of(const TurnSetup& setup) {
  std::vector<chat_context::HistoryMessage> history;
  if (!setup.history.is_array()) return history;
  for (const auto& message : setup.history) {
    try {
      history.push_back(message.get<chat_context::HistoryMessage>());
    } catch (const json::Json::exception&) {
    }
  }
  return history;
}

PolicyInputs policy_inputs(const TurnSetup& setup) {
  PolicyInputs inputs;
  inputs.agent_name = setup.agent_name;
  inputs.computer_access = setup.computer_access;
  inputs.web_access = setup.web_access;
  inputs.data_tools = setup.data_tools;
  inputs.linear_tools = setup.linear_tools;
  inputs.acp = setup.use_acp;
  inputs.mode = setup.mode;
  inputs.local_target = setup.local_target.has_value();
  inputs.life_context_sections = setup.sections;
  if (setup.project_directory) inputs.project_folder = setup.project_directory->string();
  inputs.runtime = setup.runtime;
  inputs.build = current_build_info(setup.app.context().version);
  return inputs;
}

PromptBytes prompt_bytes(const TurnPrompt& prompt) {
  return {prompt.instructions.size(), prompt.context.size(), prompt.history.size(), prompt.tail.size()};
}

asio::awaitable<TurnResult> local_model_turn(TurnSetup& setup, TurnSlots& slots, TurnPrompt prompt,
                                             std::string instructions, const TurnWatch& watch,
                                             const TurnEmit& emit) {
  LocalTurn turn{setup.local_target->endpoint, setup.local_target->model, setup.requested_mode, setup.mode};
  announce_local_turn(turn, emit);
  if (prompt.compacted > 0) {
    emit("activity", kLocalSummarizingText);
    auto history = history_of(setup);
    std::optional<std::string> summary;
    if (auto* summaries = setup.app.try_state<chat_context::HistorySummaries>()) {
      chat_context::SummaryRequest request{std::nullopt, setup.owner, setup.runtime, history, setup.local_target,
                                           prompt.compacted};
      summary = co_await chat_context::summarize_history(*summaries, std::move(request), summaries->provider,
                                                         *setup.cancelled);
    }
    if (summary) {
      auto used = prompt.use_model_summary(history, *summary);
      if (!used) co_return std::unexpected(std::move(used.error()));
    }
    if (watch.cancelled()) co_return std::unexpected(std::string(kTurnCancelledText));
    emit("activity", kThinkingText);
  }
  prompt.instructions = std::move(instructions);
  auto reply = co_await local_answer(turn, prompt.full(), watch, emit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  slots.usage = usage_record(setup.runtime, setup.local_target->model, std::nullopt, setup.mode, reply->usage,
                             prompt_bytes(prompt), false, prompt.shape());
  co_return std::move(reply->text);
}

asio::awaitable<TurnResult> one_shot_turn(TurnSetup& setup, TurnPrompt prompt, std::string instructions,
                                          const TurnWatch& watch, const TurnEmit& emit) {
  prompt.instructions = std::move(instructions);
  CommandLineTurn turn{setup.run_id, setup.runtime, setup.model, watch};
  co_return co_await command_line_turn(setup.app, std::move(turn), prompt.full(), emit);
}

}  // namespace

PolicyServices policy_services(const app::AppHandle& app, std::string_view owner) {
  PolicyServices services;
  services.browser_ready = [app] {
    const BrowserTools& browser = app.state<AgentState>().services.browser_tools;
    return browser.ready && browser.start && browser.ready(app);
  };
  services.mail_grant_ready = [app, owner = std::string(owner)] { return ostrel_account::mail_grant_ready(app, owner); };
  return services;
}

asio::awaitable<TurnResult> turn_task(TurnSetup& setup, TurnSlots& slots) {
  const TurnEmit emit = turn_emit(setup);
  const TurnWatch watch = turn_watch(setup);

  // Steps 1 to 7: the life context.
  ContextRequest request{setup.owner, setup.context_sections, setup.sections, setup.page, setup.local_app_access,
                         setup.data_tools};
  ContextSources sources = app_context_sources(setup.app, setup.owner, setup.generation);
  sources.select_saved = [&setup](const Json& snapshot) {
    return selected_cached_context(snapshot, setup.owner, setup.sections);
  };
  auto context = co_await gather_life_context(request, sources, watch, emit);
  if (!context) co_return std::unexpected(std::move(context.error()));

  // Step 8: the prompt.
  auto history = history_of(setup);
  auto built = prompt(setup.question, *context, history);
  if (!built) co_return std::unexpected(std::move(built.error()));

  // Step 9: the instructions and the usage line; the instructions stay apart
  // until the back end makes the prompt text.
  const PolicyInputs inputs = policy_inputs(setup);
  ComposedPolicy policy = compose_policy(inputs, policy_services(setup.app, setup.owner));
  built->tail += usage_tail(ai_usage::context_line(setup.app, setup.runtime));

  // Step 10: the back end.
  if (setup.local_target) {
    co_return co_await local_model_turn(setup, slots, std::move(*built), std::move(policy.instructions), watch, emit);
  }
  if (!setup.use_acp) {
    co_return co_await one_shot_turn(setup, std::move(*built), std::move(policy.instructions), watch, emit);
  }
  co_return co_await run_agent_turn(setup, slots, std::move(*built), std::move(policy));
}

}  // namespace ostrel::ostrel_agent
