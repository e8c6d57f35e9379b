#include "desktop/assistant/agent/runtime_turn.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/account/account_state.h"
#include "desktop/assistant/agent/acp_sessions.h"
#include "desktop/assistant/agent/digest.h"
#include "desktop/assistant/agent/history_compaction.h"
#include "desktop/assistant/agent/hosted_connectors.h"
#include "desktop/assistant/agent/policy_texts.h"
#include "desktop/assistant/agent/session_bridges.h"
#include "desktop/assistant/agent/session_reuse.h"
#include "desktop/assistant/agent/turn_events.h"
#include "desktop/assistant/agent/usage_log.h"
#include "desktop/assistant/agent/workspace.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/hosted.h"
#include "runtime-connections/managed_resolution.h"

namespace ostrel::ostrel_agent {

namespace {

namespace acp = runtimes::acp;
namespace hosted = runtimes::hosted;

constexpr char kTurnCancelled[] = "Turn cancelled";
constexpr char kRetryUnavailable[] = "unavailable";
constexpr char kRetryUsageLimit[] = "usage_limit";

// The answers the policy composition found, which the session is started for.
struct PolicyFlags {
  bool browser_ready = false;
  bool gmail_in_chat = false;
};

// What the turn needs to reach while it runs.
struct TurnScope {
  TurnSetup& setup;
  TurnSlots& slots;

  std::uint64_t generation() const {
    return setup.app.state<ostrel_account::AccountState>().generation.load();
  }
  bool cancelled() const { return setup.cancelled->load() || generation() != setup.generation; }
  void say(std::string_view phase, std::string_view text) const {
    emit(setup.app, setup.run_id, setup.owner, phase, text);
  }
};

// Step 2: the hosted connectors the turn may use, checked with the runtime.
boost::asio::awaitable<hosted::Selection> hosted_selection(const TurnScope& turn) {
  const TurnSetup& setup = turn.setup;
  if (setup.hosted_connectors.empty()) co_return hosted::Selection{};
  turn.say(phase::kStatus, kCheckingConnectorsText);
  auto discovery = co_await hosted_report(setup.app, setup.runtime, false);
  auto chosen = hosted::parse(setup.hosted_connectors);
  if (!discovery || !chosen) {
    turn.say(phase::kActivity, kConnectorsUncheckedText);
    co_return hosted::Selection{};
  }
  hosted::Selection selection = hosted::Selection::resolve(*chosen, *discovery);
  std::string missing;
  for (const hosted::Service* service : *chosen) {
    if (std::find(selection.services.begin(), selection.services.end(), service) != selection.services.end()) continue;
    if (!missing.empty()) missing += ", ";
    missing += service->name;
  }
  if (!missing.empty()) {
    turn.say(phase::kActivity, "Not connected in " + std::string(discovery->provider) + ": " + missing);
  }
  co_return selection;
}

SessionConfig session_config(const TurnSetup& setup, const hosted::Selection& selection, PolicyFlags flags) {
  SessionConfig config;
  config.owner = setup.owner;
  config.generation = setup.generation;
  config.runtime = setup.runtime;
  config.model = setup.model;
  config.computer_access = setup.computer_access;
  if (setup.project_directory) config.project_directory = setup.project_directory->string();
  config.web_access = setup.web_access;
  config.browser_ready = flags.browser_ready;
  config.data_tools = setup.data_tools;
  config.linear_tools = setup.linear_tools;
  config.linear_generation = setup.linear_generation;
  config.sections = setup.sections;
  config.local_app_access = setup.local_app_access.value_or(json::Json());
  config.gmail_in_chat = flags.gmail_in_chat;
  config.approvals = setup.approvals;
  config.mode = setup.mode;
  config.effort = setup.effort;
  config.hosted_ids = selection.ids();
  config.hosted_blocked = selection.blocked;
  return config;
}

// Step 8: the runtime's working folder.
std::expected<std::filesystem::path, std::string> working_folder(const TurnSetup& setup) {
  if (setup.project_directory) return *setup.project_directory;
  const std::optional<std::filesystem::path>& home = setup.app.options().home;
  if (!home) return std::unexpected(std::string(kHomeUnavailableText));
  return ostrel_workspace::prepare(*home, setup.owner);
}

// Steps 7 to 11: a new session, or the error that ends the turn.
boost::asio::awaitable<std::expected<std::shared_ptr<LiveSession>, std::string>> start_session(
    const TurnScope& turn, std::string fingerprint, const hosted::Selection& selection, PolicyFlags flags) {
  TurnSetup& setup = turn.setup;
  auto& runtime = setup.app.runtime();
  auto program = runtimes::managed::adapter_binary(setup.runtime);
  if (!program) {
    turn.slots.retry = kRetryUnavailable;
    co_return std::unexpected(program.error());
  }
  auto cwd = co_await runtime.blocking([&] { return working_folder(setup); });
  if (!cwd) co_return std::unexpected(cwd.error());
  if (setup.computer_access) turn.say(phase::kActivity, "Working folder: " + cwd->string());

  turn.say(phase::kActivity, kConnectingText);
  auto bridges = start_bridges({setup.app, setup.owner, setup.generation, setup.run_id, flags.browser_ready,
                                tool_scope(setup.mode, setup.data_tools), setup.linear_tools},
                               setup.app.state<AgentState>().services.data_tools,
                               setup.app.state<AgentState>().services.browser_tools,
                               setup.app.state<AgentState>().services.linear_tools);
  if (!bridges) co_return std::unexpected(bridges.error());
  auto servers = tool_servers(*bridges, setup.app);
  if (!servers) co_return std::unexpected(servers.error());

  // A client cannot be made empty, so the blocking pool hands back an optional.
  auto launched = co_await runtime.blocking([&] {
    return std::optional(acp::spawn_with_connectors(*program, setup.runtime, *cwd, *servers, selection,
                                                    *setup.cancelled, setup.computer_access, setup.web_access,
                                                    setup.approvals, setup.mode));
  });
  std::expected<acp::Client, std::string>& client = *launched;
  if (!client) {
    turn.slots.retry = kRetryUnavailable;
    co_return std::unexpected(client.error());
  }
  client->native_tools = true;
  auto chosen = co_await runtime.blocking([&] {
    auto model = setup.model ? std::optional<std::string_view>(*setup.model) : std::nullopt;
    auto effort = setup.effort ? std::optional<std::string_view>(*setup.effort) : std::nullopt;
    return client->select_chat_model(setup.runtime, model, effort, *setup.cancelled);
  });
  if (!chosen) co_return std::unexpected(chosen.error());
  co_return std::make_shared<LiveSession>(std::move(fingerprint), std::move(*client), std::move(*bridges));
}

// The turn command checked the history: an array of [role, content] pairs.
std::vector<chat_context::HistoryMessage> history_messages(const json::Json& history) {
  std::vector<chat_context::HistoryMessage> messages;
  if (!history.is_array()) return messages;
  for (const json::Json& message : history) {
    if (message.is_array() && message.size() == 2 && message[0].is_string() && message[1].is_string()) {
      messages.push_back({message[0].get<std::string>(), message[1].get<std::string>()});
    }
  }
  return messages;
}

// The byte counts of the prompt as it was sent.
PromptBytes sent_bytes(const TurnPrompt& prompt, bool continued, bool context_sent) {
  std::uint64_t tail = prompt.tail.size();
  if (!continued) return {prompt.instructions.size(), prompt.context.size(), prompt.history.size(), tail};
  return {kNextTurnPreamble.size(), context_sent ? prompt.context.size() : 0, 0, tail};
}

}  // namespace

boost::asio::awaitable<TurnResult> run_agent_turn(TurnSetup& setup, TurnSlots& slots, TurnPrompt prompt,
                                                  ComposedPolicy policy) {
  const TurnScope turn{setup, slots};
  auto& runtime = setup.app.runtime();
  const PolicyFlags flags{policy.browser_ready, policy.gmail_in_chat};

  // A compacted context names a tool that fetches the rest; without a bridge
  // that serves it, the runtime gets the whole context.
  if (serves_life_context(setup.app.state<AgentState>().services.data_tools)) {
    auto compacted = prompt.summarize_context();
    if (!compacted) co_return std::unexpected(std::move(compacted.error()));
  }

  hosted::Selection selection = co_await hosted_selection(turn);
  if (turn.cancelled()) co_return std::unexpected(std::string(kTurnCancelled));

  std::string instructions = std::move(policy.instructions);
  if (auto provider = hosted::provider(setup.runtime)) {
    instructions += hosted_policy(*provider, selection.services, flags.gmail_in_chat);
  }
  const std::uint64_t instructions_digest = digest(instructions);
  std::string print = fingerprint(session_config(setup, selection, flags));
  const std::vector<chat_context::HistoryMessage> messages = history_messages(setup.history);
  const History history = messages;

  // The session choice: the lock is held to the end of the turn.
  AcpSessions& sessions = setup.app.state<AcpSessions>();
  auto held = co_await sessions.lock.lock();
  std::shared_ptr<LiveSession>& slot = sessions.session;
  if (slot) {
    const SessionLedger& ledger = slot->ledger;
    const SessionChoice choice =
        choose_session({ledger.turns, ledger.text_bytes, ledger.attachment_bytes},
                       ledger.continues(history, instructions_digest), slot->fingerprint == print);
    if (choice == SessionChoice::OverLimit) turn.say(phase::kActivity, kFreshSessionText);
    if (choice != SessionChoice::Reuse) slot.reset();
  }
  if (!slot) {
    auto started = co_await start_session(turn, std::move(print), selection, flags);
    if (!started) co_return std::unexpected(std::move(started.error()));
    slot = std::move(*started);
  }

  if (turn.cancelled()) {
    slot.reset();
    co_return std::unexpected(std::string(kTurnCancelled));
  }
  turn.say(phase::kActivity, kRuntimeThinkingText);
  if (!slot) co_return std::unexpected(std::string(kAssistantUnavailableText));
  LiveSession& session = *slot;
  session.bridges.bind_run(setup.run_id, setup.trusted_edits, prompt.context_compacted ? &prompt.selected : nullptr);
  prompt.instructions = std::move(instructions);

  const bool continued = session.ledger.continues(history, instructions_digest);
  bool context_sent = false;
  if (continued) {
    context_sent = !session.ledger.context_digest || *session.ledger.context_digest != digest(prompt.context);
  } else if (prompt.compacted > 0) {
    turn.say(phase::kActivity, kSummarizingText);
    chat_context::SummaryRequest request{setup.model, setup.owner, setup.runtime, history, std::nullopt,
                                         prompt.compacted};
    auto& summaries = setup.app.state<chat_context::HistorySummaries>();
    auto summary = co_await chat_context::summarize_history(summaries, std::move(request), summaries.provider,
                                                            *setup.cancelled);
    if (summary) {
      auto used = prompt.use_model_summary(history, *summary);
      if (!used) co_return std::unexpected(std::move(used.error()));
    }
    if (turn.cancelled()) {
      slot.reset();
      co_return std::unexpected(std::string(kTurnCancelled));
    }
    turn.say(phase::kActivity, kRuntimeThinkingText);
  }
  const std::string text = continued ? prompt.next_turn(context_sent) : prompt.full();

  acp::Client& client = session.client;
  client.trusted_edits = setup.trusted_edits;
  setup.steering->exchange(client.steering);
  const auto relay = update_relay(setup, slots);
  TurnResult outcome = co_await runtime.blocking([&] {
    std::vector<acp::PendingSteer> pending;
    auto result = client.turn(text, setup.images.get<std::vector<json::Json>>(), relay, *setup.cancelled,
                              *setup.decisions, *setup.steers, pending, setup.computer_access);
    client.settle_steers(pending, *setup.cancelled, relay);
    return result;
  });

  co_await reject_leftover_steers(setup);

  slots.usage = usage_record(setup.runtime, client.current_model, client.current_effort, setup.mode,
                             client.last_usage, sent_bytes(prompt, continued, context_sent), continued,
                             prompt.shape());
  if (outcome) {
    std::vector<std::string> steers;
    for (const TurnSteer& steer : slots.steers) steers.push_back(steer.text);
    const std::string asked = steered_question(setup.question, steers);
    session.ledger.record(prompt, asked, text.size() + outcome->size());
  } else if (outcome.error() == acp::kSignInText && !client.tool_activity && slots.steers.empty()) {
    // The runtime asked for its sign-in before it did anything: as a refused
    // start, another runtime may take the turn.
    slots.retry = kRetryUnavailable;
  } else if (usage_limit_retry(outcome.error(), !slots.steers.empty(), true, client.tool_activity,
                               client.restarted)) {
    slots.retry = kRetryUsageLimit;
  }

  // The receipts are read before a restarted session is let go, so the
  // calendar changes it saved still reach the answer.
  const std::vector<json::Json> receipts = session.bridges.receipts(setup.run_id);
  TurnEnding ending = end_turn(std::move(outcome), receipts, client.restarted);
  if (!ending.keep_session) {
    // The runtime gets its grace to end off the event loop; its bridges end here.
    co_await runtime.blocking([&] {
      auto held = client.idle.hold();
      client.channel.end();
      return true;
    });
    slot.reset();
  }
  co_return std::move(ending.result);
}

boost::asio::awaitable<void> reject_leftover_steers(TurnSetup& setup) {
  AgentState& agent = setup.app.state<AgentState>();
  auto held = co_await agent.jobs_lock.lock();
  setup.steering->exchange(false);
  if (!setup.steers) co_return;
  for (;;) {
    auto taken = setup.steers->try_receive();
    auto* steer = std::get_if<acp::Steer>(&taken);
    if (steer == nullptr) break;
    if (setup.app.state<ostrel_account::AccountState>().generation.load() != setup.generation) continue;
    TurnEvent event{setup.run_id, setup.owner, phase::kSteer, "", std::nullopt,
                    steer_event(steer->id, acp::SteerOutcome::Rejected, 0), std::nullopt};
    send_event(setup.app, event);
  }
}

}  // namespace ostrel::ostrel_agent
