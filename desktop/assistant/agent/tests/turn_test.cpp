// A turn from request to stored outcome with the real worker and scripted
// turn tasks: the slot, completion, relayed events, the control commands.
#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/assistant/agent/tests/turn_fixture.h"
#include "desktop/assistant/agent/turn_events.h"
#include "desktop/assistant/agent/turn_runner.h"

namespace ostrel::ostrel_agent {
namespace {

using namespace testing;
using runtimes::acp::SteerOutcome;
using runtimes::acp::Update;
using runtimes::acp::TextUpdate;
using runtimes::acp::ActivityUpdate;
using runtimes::acp::StatusUpdate;
using runtimes::acp::PermissionUpdate;
using runtimes::acp::SteerUpdate;

asio::awaitable<void> pause(std::chrono::milliseconds wait = std::chrono::milliseconds(5)) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// Relays `updates`, then ends with `result`.
TurnTask scripted(std::vector<Update> updates, TurnResult result, std::optional<std::string> retry = std::nullopt) {
  return [=](TurnSetup& setup, TurnSlots& slots) -> asio::awaitable<TurnResult> {
    for (const auto& u : updates) relay_update(setup, slots, u);
    slots.retry = retry;
    co_return result;
  };
}

// Takes steering, drains the queue, and runs until cancelled (or `ignore`).
TurnTask running(bool ignore_cancel = false, std::shared_ptr<std::atomic<int>> taken = nullptr) {
  return [=](TurnSetup& setup, TurnSlots&) -> asio::awaitable<TurnResult> {
    setup.steering->store(true);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (setup.cancelled->load() && !ignore_cancel) co_return std::unexpected(std::string("Turn cancelled"));
      while (std::holds_alternative<runtimes::acp::Steer>(setup.steers->try_receive())) {
        if (taken) ++*taken;
      }
      co_await pause();
    }
    co_return std::unexpected(std::string("never cancelled"));
  };
}

Json stored_turn(TurnApp& t, const std::string& run_id) {
  auto history = t.history();
  EXPECT_TRUE(history) << history.error();
  if (!history) return nullptr;
  for (const auto& turn : (*history)["turns"]) {
    if (turn["runId"] == run_id) return turn;
  }
  return nullptr;
}

TEST(TurnCompletion, StoresTheAnswerAndInjectedSteersOnceThenSendsDone) {
  TurnApp t;
  SteerUpdate injected{"s-1", "also lunch", 7, SteerOutcome::Injected};
  t.set_task(scripted({Update{StatusUpdate{"Writing"}}, Update{TextUpdate{"Lunch at noon."}}, Update{injected},
                       Update{injected}, Update{SteerUpdate{"s-2", "x", 9, SteerOutcome::Rejected}},
                       Update{PermissionUpdate{{{"requestId", "7"}}}}},
                      std::string("Lunch at noon.")));
  auto run = t.start();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(t.slot_frees());
  ASSERT_TRUE(t.final_event_comes());

  Json turn = stored_turn(t, *run);
  EXPECT_EQ(turn["state"], "done");
  EXPECT_EQ(turn["answer"], "Lunch at noon.");
  EXPECT_EQ(turn["mode"], "agent");
  EXPECT_EQ(turn["sections"], Json({"mood", "goals", "mood"})) << "as sent";
  ASSERT_EQ(turn["steers"].size(), 1u) << turn.dump();
  EXPECT_EQ(turn["steers"][0]["id"], "s-1");
  EXPECT_EQ(turn["steers"][0]["offset"], 7);

  std::vector<std::string> phases;
  for (const auto& e : t.turn_events()) {
    EXPECT_EQ(e["runId"], *run);
    EXPECT_EQ(e["owner"], kOwner);
    phases.push_back(e["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"status", "text", "steer", "steer", "steer", "permission", "done"}));
  auto events = t.turn_events();
  EXPECT_EQ(events[4]["steer"], Json({{"steerId", "s-2"}, {"outcome", "rejected"}, {"offset", 9}}));
  EXPECT_EQ(events[4]["text"], "");
  EXPECT_EQ(events[5]["text"], kWaitingForApprovalText);
  EXPECT_EQ(events[6]["text"], "Lunch at noon.");
}

struct EndCase {
  std::string name;
  TurnResult result;
  std::optional<std::string> retry;
  bool cancel;
  std::string state;       // stored
  Json final_event;        // phase, text, retry
};

TEST(TurnCompletion, FinalEventAndStoredStateForEachEnding) {
  const EndCase cases[] = {
      {"failure with a retry hint", std::unexpected(std::string("Limit reached")), "usage_limit", false, "error",
       {{"phase", "error"}, {"text", "Limit reached"}, {"retry", "usage_limit"}}},
      {"cancelled: no retry hint", std::unexpected(std::string("Turn cancelled")), "usage_limit", true, "cancelled",
       {{"phase", "error"}, {"text", "Turn cancelled"}}},
      {"a blank answer the store refuses (left running, so recovered)", std::string("  "), "usage_limit", false,
       "interrupted",
       {{"phase", "storage_error"}, {"text", kSaveNotConfirmedText}}},
  };
  for (const auto& c : cases) {
    TurnApp t;
    bool cancel = c.cancel;
    TurnTask inner = scripted({}, c.result, c.retry);
    t.set_task([=](TurnSetup& setup, TurnSlots& slots) -> asio::awaitable<TurnResult> {
      if (cancel) setup.cancelled->store(true);
      auto ending = inner(setup, slots);
      TurnResult result = co_await std::move(ending);
      co_return result;
    });
    auto run = t.start();
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(t.slot_frees()) << c.name;
    ASSERT_TRUE(t.final_event_comes()) << c.name;
    EXPECT_EQ(stored_turn(t, *run)["state"], c.state) << c.name;
    auto events = t.turn_events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    Json expected = c.final_event;
    expected["runId"] = *run;
    expected["owner"] = kOwner;
    EXPECT_EQ(events[0], expected) << c.name;
  }
}

TEST(TurnCompletion, AfterAnAccountChangeNothingIsStoredOrReportedButTheSlotFrees) {
  TurnApp t;
  t.set_task([&](TurnSetup& setup, TurnSlots& slots) -> asio::awaitable<TurnResult> {
    ++t.store.t.account().generation;
    relay_update(setup, slots, Update{TextUpdate{"late"}});
    relay_update(setup, slots, Update{SteerUpdate{"s-1", "hi", 1, SteerOutcome::Injected}});
    slots.usage = Json{{"runtime", "claude"}};
    co_return std::string("answer");
  });
  auto run = t.start();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(t.slot_frees());
  EXPECT_TRUE(t.turn_events().empty());
  // Back on the generation the store knows: the turn was never finished.
  --t.store.t.account().generation;
  auto history = t.store.t.run(ostrel_agent_history(t.app, kOwner));
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ((*history)["turns"][0]["state"], "interrupted") << "recovered, as nobody finished it";
}

TEST(TurnCompletion, UpdatesAfterCancelSendNothingButTheFinalEventComes) {
  TurnApp t;
  t.set_task([](TurnSetup& setup, TurnSlots& slots) -> asio::awaitable<TurnResult> {
    setup.cancelled->store(true);
    for (Update u : {Update{TextUpdate{"a"}}, Update{StatusUpdate{"s"}}, Update{ActivityUpdate{"x"}},
                     Update{PermissionUpdate{Json::object()}}, Update{SteerUpdate{"s", "t", 0, SteerOutcome::Timeout}}}) {
      relay_update(setup, slots, u);
    }
    co_return std::unexpected(std::string("Turn cancelled"));
  });
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.slot_frees());
  ASSERT_TRUE(t.final_event_comes());
  auto events = t.turn_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "error");
}

TEST(TurnSlot, OneTurnAtATimeAndTheRunningOneIsActiveInHistory) {
  TurnApp t;
  t.set_task(running());
  auto first = t.start();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ(t.start(), std::unexpected(std::string(kTurnRunningText)));

  auto history = t.history();
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ((*history)["activeRun"], *first);
  EXPECT_EQ((*history)["agentStopped"], false);
  EXPECT_EQ((*history)["turns"][0]["state"], "running") << "not recovered while it runs";

  t.store.t.run(cancel_ostrel_turn(t.app, "unknown-run"));
  EXPECT_EQ(t.jobs(), 1u);
  t.store.t.run(cancel_ostrel_turn(t.app, *first));
  ASSERT_TRUE(t.slot_frees());
  EXPECT_EQ(stored_turn(t, *first)["state"], "cancelled");
  EXPECT_EQ((*t.history())["activeRun"], nullptr);
  EXPECT_TRUE(t.start()) << "free again";
  t.store.t.run(cancel_ostrel_turn(t.app, *t.history().value()["turns"].back()["runId"].get_ptr<const std::string*>()));
  ASSERT_TRUE(t.slot_frees());
}

TEST(PermissionAnswer, ReachesTheRunningTurnOnceAndOnlyThatTurn) {
  TurnApp t;
  // What the turn took from its decisions, handed from its thread to the test's.
  auto decided = std::make_shared<std::promise<std::optional<runtimes::acp::Decision>>>();
  auto read = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<bool>>(false);
  t.set_task([decided, read, asked](TurnSetup& setup, TurnSlots&) -> asio::awaitable<TurnResult> {
    for (const char* id : {"7", "8"})
      setup.permissions->asked(
          json::Json{{"requestId", id}, {"options", json::Json::array({json::Json{{"optionId", "allow"}}})}});
    asked->store(true);
    while (!read->load()) co_await pause();
    std::optional<runtimes::acp::Decision> taken;
    if (auto got = setup.decisions->try_receive(); std::holds_alternative<runtimes::acp::Decision>(got)) {
      taken = std::get<runtimes::acp::Decision>(got);
    }
    decided->set_value(std::move(taken));
    while (!setup.cancelled->load()) co_await pause();
    co_return std::unexpected(std::string("Turn cancelled"));
  });
  auto run = t.start();
  ASSERT_TRUE(run);
  while (!asked->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto answer = [&](std::string owner, std::string run_id, std::string request) {
    return t.store.t.run(answer_ostrel_permission(t.app, owner, run_id, request, "allow"));
  };
  const std::expected<void, std::string> gone = std::unexpected(std::string(kPermissionGoneText));
  EXPECT_EQ(answer(kOwner, "other-run", "7"), gone);
  EXPECT_EQ(answer(kOwner, *run, "browser:5f0c"), std::unexpected(std::string("Browser review is no longer active")))
      << "no such review is open; nothing reaches the runtime";
  EXPECT_EQ(answer("owner-2", *run, "7"), std::unexpected(std::string("Ostrel account changed")));
  EXPECT_EQ(answer(kOwner, *run, "6"), gone) << "no request 6 waits; a later one under that id would take it";
  EXPECT_TRUE(answer(kOwner, *run, "7"));
  EXPECT_EQ(answer(kOwner, *run, "8"), std::unexpected(std::string(kPermissionUndeliveredText)))
      << "the first answer is not consumed yet";
  read->store(true);
  auto taken = decided->get_future().get();
  EXPECT_TRUE(taken) << "the turn took the answer";
  EXPECT_EQ(taken.value_or(runtimes::acp::Decision{}).request_id, "7");
  EXPECT_EQ(taken.value_or(runtimes::acp::Decision{}).option_id, "allow");
  t.store.t.run(cancel_ostrel_turn(t.app, *run));
  EXPECT_EQ(answer(kOwner, *run, "9"), gone) << "a cancelled turn takes no answer";
  ASSERT_TRUE(t.slot_frees());
}

TEST(Steering, QueuesUpToTheTurnsLimitAndRefusesTheRest) {
  TurnApp t;
  auto taken = std::make_shared<std::atomic<int>>(0);
  TurnTask task = running(false, taken);
  // Steering not confirmed yet.
  t.set_task([](TurnSetup& setup, TurnSlots&) -> asio::awaitable<TurnResult> {
    while (!setup.cancelled->load()) co_await pause();
    co_return std::unexpected(std::string("Turn cancelled"));
  });
  auto run = t.start();
  ASSERT_TRUE(run);
  auto steer = [&](std::string id, std::string text = "and lunch?", std::string run_id = "") {
    return t.store.t.run(steer_ostrel_turn(t.app, kOwner, run_id.empty() ? *run : run_id, id, text));
  };
  EXPECT_EQ(steer("s-1"), std::string("unsupported"));
  t.store.t.run(cancel_ostrel_turn(t.app, *run));
  ASSERT_TRUE(t.slot_frees());

  t.set_task(task);
  run = t.start();
  ASSERT_TRUE(run);
  while (!t.agent().jobs.begin()->second.steering->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(steer("s-" + std::to_string(i)), std::string("sent")) << i;
    while (taken->load() <= i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(steer("s-10"), std::unexpected(std::string(kSteerRefusedText))) << "the store keeps ten";

  const std::pair<std::string, std::string> refused[] = {
      {std::string(65, 'a'), kSteerRefusedText},
      {"", kSteerRefusedText},
      {"a_b", kSteerRefusedText},
      {"\xC3\xA9", kSteerRefusedText},
  };
  for (const auto& [id, text] : refused) EXPECT_EQ(steer(id), std::unexpected(text)) << id;
  EXPECT_EQ(steer("ok", std::string(8001, 'x')), std::unexpected(std::string(kShortenSteerText)));
  EXPECT_EQ(steer("ok", " \n\t "), std::unexpected(std::string(kShortenSteerText)));
  EXPECT_EQ(steer("ok", "hi", "other-run"), std::unexpected(std::string(kTurnEndedText)));
  EXPECT_EQ(t.store.t.run(steer_ostrel_turn(t.app, "owner-2", *run, "ok", "hi")),
            std::unexpected(std::string("Ostrel account changed")));
  t.store.t.run(cancel_ostrel_turn(t.app, *run));
  EXPECT_EQ(steer("ok"), std::unexpected(std::string(kTurnEndedText)));
  ASSERT_TRUE(t.slot_frees());
}

std::expected<void, std::string> control(TurnApp& t, std::string action, ControlLimits limits = {}) {
  return t.store.t.run(control_ostrel_agent(t.app, kOwner, std::move(action), limits));
}

TEST(AgentControl, StopWindsDownTheTurnAndRefusesNewOnesUntilStarted) {
  TurnApp t;
  t.set_task(running());
  auto run = t.start();
  ASSERT_TRUE(run);
  auto kept = std::make_shared<int>(1);
  std::weak_ptr<int> watch = kept;
  // Any owner stands in for the live session: only its end is watched.
  t.app.state<AcpSessions>().session = std::shared_ptr<LiveSession>(std::move(kept), nullptr);

  EXPECT_EQ(control(t, "Stop"), std::unexpected(std::string(kUnsupportedControlText)));
  EXPECT_EQ(t.store.t.run(control_ostrel_agent(t.app, "owner-2", "stop")),
            std::unexpected(std::string("Ostrel account changed")));
  ASSERT_TRUE(control(t, "stop"));
  EXPECT_EQ(t.jobs(), 0u) << "waited for the turn to leave the slot";
  EXPECT_TRUE(watch.expired()) << "the kept session ended";
  EXPECT_EQ(stored_turn(t, *run)["state"], "cancelled");
  EXPECT_EQ(t.start(), std::unexpected(std::string(kAgentStoppedText)));
  EXPECT_EQ((*t.history())["agentStopped"], true);

  ASSERT_TRUE(control(t, "start"));
  EXPECT_EQ((*t.history())["agentStopped"], false);
  run = t.start();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(control(t, "restart"));
  EXPECT_TRUE(t.start()) << "ready after a restart";
  ASSERT_TRUE(control(t, "stop"));
}

TEST(AgentControl, AStopThatIsNotConfirmedLeavesTheAgentStopped) {
  TurnApp t;
  auto release = std::make_shared<std::atomic<bool>>(false);
  t.set_task([release](TurnSetup&, TurnSlots&) -> asio::awaitable<TurnResult> {
    while (!release->load()) co_await pause();
    co_return std::unexpected(std::string("Turn cancelled"));
  });
  ASSERT_TRUE(t.start());
  EXPECT_EQ(control(t, "restart", {std::chrono::milliseconds(100), std::chrono::milliseconds(5)}),
            std::unexpected(std::string(kStopNotConfirmedText)));
  release->store(true);
  ASSERT_TRUE(t.slot_frees());
  EXPECT_EQ(t.start(), std::unexpected(std::string(kAgentStoppedText)));
  // Another account generation is not bound by the old stop.
  ++t.store.t.account().generation;
  auto after = t.start();
  EXPECT_NE(after, std::unexpected(std::string(kAgentStoppedText)));
}

struct RefusalCase {
  std::string name;
  std::function<void(TurnRequest&, RequestChecks&)> edit;
  std::string refusal;
};

TEST(TurnRequestChecks, RefuseInOrderBeforeAnythingIsRecorded) {
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  const RefusalCase cases[] = {
      {"runtime by exact name", [](auto& r, auto&) { r.runtime_id = "Claude"; }, kUnsupportedAssistantText},
      {"runtime before the model",
       [&](auto& r, auto& c) {
         r.runtime_id = " codex";
         c.model = [&](auto) { return fail("Choose a model from the list"); };
       },
       kUnsupportedAssistantText},
      {"model prefixed", [&](auto&, auto& c) { c.model = [&](auto) { return fail("Choose a model from the list"); }; },
       "PRE_TURN: Choose a model from the list"},
      {"mode prefixed", [](auto& r, auto&) { r.mode = "Agent"; }, "PRE_TURN: Choose a supported chat mode"},
      {"images prefixed", [](auto& r, auto&) { r.images.push_back(Json("x")); }, "PRE_TURN: Invalid image name"},
      {"local images", [](auto& r, auto&) { r.runtime_id = "local"; r.images = {}; r.images.clear(); r.images.push_back(Json{{"name", "a.png"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}); },
       kLocalImagesText},
      {"approvals even without computer access", [](auto& r, auto&) { r.approvals = "always"; },
       "PRE_TURN: Choose a supported approval setting"},
      {"seven connectors even in build mode",
       [](auto& r, auto&) {
         r.mode = "build";
         r.hosted_connectors = {"gmail", "google_calendar", "google_drive", "slack", "outlook", "notion", "gmail"};
       },
       "PRE_TURN: Choose fewer connectors"},
      {"tools without a protocol runtime", [](auto& r, auto&) { r.acp = false; r.web_access = true; },
       kToolsNeedConnectionText},
      {"sections unprefixed",
       [&](auto&, auto& c) { c.sections = [&](auto) { return std::expected<std::string, std::string>(fail("Choose supported life-context sections")); }; },
       "Choose supported life-context sections"},
      {"prompt refusal as is",
       [](auto&, auto& c) { c.prompt = [](auto, const Json&) { return std::optional<std::string>("Shorten the question or start a new conversation"); }; },
       "Shorten the question or start a new conversation"},
      {"another owner", [](auto& r, auto&) { r.expected_owner = "Owner-1"; }, kStartNewTurnText},
      {"data tools", [](auto& r, auto&) { r.data_tools = true; }, kToolsUnavailableText},
      {"Linear tools", [](auto& r, auto&) { r.linear_tools = true; }, kToolsUnavailableText},
  };
  for (const auto& c : cases) {
    TurnApp t;
    TurnRequest r = request();
    RequestChecks checks = accepting_checks();
    c.edit(r, checks);
    t.agent().services.checks = checks;
    auto started = t.start(r);
    EXPECT_EQ(started ? "started" : started.error(), c.refusal) << c.name;
    EXPECT_EQ(t.jobs(), 0u) << c.name;
    auto history = t.history();
    ASSERT_TRUE(history) << history.error();
    EXPECT_TRUE((*history)["turns"].empty()) << c.name;
  }
}

// A data tool bridge that is never started; only its presence counts here.
DataTools data_tools_with(std::function<std::expected<Json, std::string>()> catalog,
                          std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0)) {
  DataTools tools;
  tools.start = [](const app::AppHandle&, const std::string&, const std::string&, std::uint64_t,
                   std::uint8_t) -> std::expected<std::unique_ptr<DataToolBridge>, std::string> {
    return std::unexpected(std::string("not started in this test"));
  };
  tools.catalog = [catalog, asked](app::AppHandle, std::string) -> asio::awaitable<std::expected<Json, std::string>> {
    ++*asked;
    co_return catalog();
  };
  return tools;
}

TEST(TurnRequestChecks, DataToolsNeedTheOwnersCatalogue) {
  auto fail = [](std::string text) { return std::expected<Json, std::string>(std::unexpected(std::move(text))); };
  struct Case {
    std::string name;
    std::function<std::expected<Json, std::string>()> catalog;
    std::string outcome;
  };
  const Case cases[] = {
      {"its own failure text is not shown", [&] { return fail("Connect this Ostrel permission first"); },
       kCatalogUnreachableText},
      {"no tool list", [] { return Json{{"tools", nullptr}}; }, kNoCatalogText},
      {"not an object", [] { return Json::array(); }, kNoCatalogText},
      {"a catalogue", [] { return Json{{"tools", Json::array()}}; }, "started"},
  };
  for (const auto& c : cases) {
    TurnApp t;
    t.agent().services.data_tools = data_tools_with(c.catalog);
    TurnRequest r = request();
    r.data_tools = true;
    auto started = t.start(r);
    EXPECT_EQ(started ? "started" : started.error(), c.outcome) << c.name;
    if (started) ASSERT_TRUE(t.slot_frees());
  }
  // The catalogue is asked only when the turn has data tools.
  TurnApp t;
  auto asked = std::make_shared<std::atomic<int>>(0);
  t.agent().services.data_tools = data_tools_with([] { return Json{{"tools", Json::array()}}; }, asked);
  TurnRequest ask = request();
  ask.mode = "ask";
  ask.data_tools = true;
  ASSERT_TRUE(t.start(ask));
  ASSERT_TRUE(t.slot_frees());
  EXPECT_EQ(asked->load(), 0);
}

TEST(TurnRequestChecks, EffectiveSwitchesReachTheTurn) {
  struct SwitchCase {
    std::string name;
    std::function<void(TurnRequest&)> edit;
    std::function<void(const TurnSetup&)> check;
  };
  const SwitchCase cases[] = {
      {"local agent runs as ask, tools ignored",
       [](auto& r) { r.runtime_id = "local"; r.web_access = true; r.data_tools = true; r.effort = "bad effort!"; },
       [](const TurnSetup& s) {
         EXPECT_EQ(s.mode, runtimes::ChatMode::Ask);
         EXPECT_EQ(s.requested_mode, runtimes::ChatMode::Agent);
         EXPECT_FALSE(s.web_access || s.data_tools || s.use_acp);
         EXPECT_FALSE(s.effort);
         ASSERT_TRUE(s.local_target);
       }},
      {"computer access off for cursor, folder ignored",
       [](auto& r) { r.runtime_id = "cursor"; r.computer_access = true; r.project_directory = "/etc/passwd"; r.approvals = "project"; },
       [](const TurnSetup& s) {
         EXPECT_FALSE(s.computer_access);
         EXPECT_FALSE(s.project_directory);
         EXPECT_EQ(s.approvals, runtimes::acp::Approvals{});
       }},
      {"connectors kept for a provider",
       [](auto& r) { r.hosted_connectors = {"gmail", "slack"}; },
       [](const TurnSetup& s) { EXPECT_EQ(s.hosted_connectors, (std::vector<std::string>{"gmail", "slack"})); }},
      {"connectors dropped in build mode",
       [](auto& r) { r.hosted_connectors = {"gmail"}; r.mode = "build"; },
       [](const TurnSetup& s) { EXPECT_TRUE(s.hosted_connectors.empty()); }},
  };
  for (const auto& c : cases) {
    TurnApp t;
    auto seen = std::make_shared<std::optional<std::function<void()>>>();
    std::function<void(const TurnSetup&)> check = c.check;
    t.set_task([check](TurnSetup& setup, TurnSlots&) -> asio::awaitable<TurnResult> {
      check(setup);
      co_return std::string("ok");
    });
    TurnRequest r = request();
    c.edit(r);
    auto run = t.start(r);
    ASSERT_TRUE(run) << c.name << ": " << run.error();
    ASSERT_TRUE(t.slot_frees());
  }
}

TEST(TurnRequestChecks, LinearToolsNeedAConnectedLinearAndKeepItsGeneration) {
  using Status = std::expected<Json, std::string>;
  struct Case {
    std::string name;
    std::optional<Status> status;  // none: no Linear area in the program
    std::string refusal;           // empty: the turn starts
  };
  const Case cases[] = {
      {"no Linear area", std::nullopt, kToolsUnavailableText},
      {"status fails", Status(std::unexpected(std::string("Allow Ostrel to access the saved Linear connection"))),
       kLinearUnavailableText},
      {"not connected", Status(Json{{"connected", false}, {"generation", 3}}), kConnectLinearText},
      {"connected", Status(Json{{"connected", true}, {"generation", 3}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnApp t;
    t.agent().services.checks = accepting_checks();
    if (c.status) {
      Status status = *c.status;
      t.agent().services.linear_tools.status = [status](app::AppHandle, std::string) -> asio::awaitable<Status> {
        co_return status;
      };
      t.agent().services.linear_tools.start = [](const app::AppHandle&, const std::string&, std::uint64_t,
                                                 const std::string&)
          -> std::expected<std::unique_ptr<LinearToolBridge>, std::string> {
        return std::unexpected(std::string(kLinearBridgeFailedText));
      };
    }
    auto generation = std::make_shared<std::uint64_t>(0);
    t.set_task([generation](TurnSetup& setup, TurnSlots&) -> asio::awaitable<TurnResult> {
      *generation = setup.linear_generation;
      co_return std::string("ok");
    });
    TurnRequest r = request();
    r.linear_tools = true;
    auto started = t.start(r);
    EXPECT_EQ(started ? "" : started.error(), c.refusal);
    if (started) {
      ASSERT_TRUE(t.slot_frees());
      EXPECT_EQ(*generation, 3u);
    }
  }
}

}  // namespace
}  // namespace ostrel::ostrel_agent
