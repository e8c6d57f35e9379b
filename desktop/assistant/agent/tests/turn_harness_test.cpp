// Whole agent turns through the command harness, as the web interface drives
// them: the real worker stores the turns, the fake account service signs the
// owner in, and the scripted runtime stands in for the agent runtimes on the
// program's search list (the .local/bin folder of its home folder).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/sign_in/tests/harness_session.h"
#include "testing/acp_peer.h"
#include "testing/fake_account_service.h"
#include "testing/fake_codex.h"
#include "testing/fake_oauth.h"
#include "testing/fake_model_server.h"
#include "testing/fake_runtimes.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_agent {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ostrel::sign_in_testing::HarnessSession;
using ostrel::testing::AcpPeer;
using ostrel::testing::FakeRuntimes;
using namespace std::chrono_literals;

namespace fake_codex = ostrel::testing::fake_codex;

constexpr char kTurnEvent[] = "ostrel-agent-turn";
// Gmail's app id in the Codex app server.
constexpr char kGmailApp[] = "connector_2128aebfecb84f64a069897515042a44";
constexpr char kAda[] = "owner-ada";
constexpr char kAdaPassword[] = "correct horse battery";
constexpr char kBob[] = "owner-bob";

bool final_phase(const Json& payload) {
  const Json& phase = payload["phase"];
  return phase == "done" || phase == "error" || phase == "storage_error";
}

// Waits up to ten seconds for `ready`.
template <typename Check>
bool eventually(Check ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

Json exchange(std::initializer_list<std::pair<const char*, const char*>> messages) {
  Json history = Json::array();
  for (const auto& [role, content] : messages) history.push_back(Json::array({role, content}));
  return history;
}

class TurnHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the peer's packages are missing";
    oauth.add_account({kAda, "ada@example.com", "ada", kAdaPassword});
    oauth.add_account({kBob, std::nullopt, "bob", "bobs password"});
    oauth.set_browser_account(kAda);
    open_program();
  }

  // Starts the program with the owner signed in.
  void open_program() {
    h.emplace(std::vector<std::string>{"--account-service", service.issuer(), "--browser", "follow"});
    // The harness's home folder is its data folder; runtimes are found in
    // its .local/bin.
    fs::create_directories(bin());
    for (const char* program : {"claude-agent-acp", "codex-acp", "cursor-agent"}) {
      fs::copy_file(peer.bin() / program, bin() / program);
    }
    sign_in();
  }

  fs::path bin() const { return h->data() / ".local" / "bin"; }

  void sign_in() {
    ASSERT_EQ(h->call("connect_ostrel_account")["ok"]["sub"], kAda);
  }

  // The request of a plain question to Claude in ask mode, with `changes`
  // laid over it.
  Json request(const std::string& question, Json changes = Json::object()) {
    Json args = {{"expectedOwner", kAda}, {"runtimeId", "claude"}, {"question", question},
                 {"sections", Json::array()}, {"history", Json::array()}, {"mode", "ask"}};
    args.update(changes);
    return args;
  }

  // The run id of an accepted turn, or the refusal.
  Json start(const Json& args) { return h->call("start_ostrel_turn", args); }
  std::string started(const Json& args) {
    Json answer = start(args);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json("")).get<std::string>();
  }

  // This run's events, up to and with its final one.
  std::vector<Json> events_until_final(const std::string& run) {
    std::vector<Json> payloads;
    for (;;) {
      Json line = h->until([&](const Json& l) {
        return l.contains("event") && l["event"] == kTurnEvent && l["payload"]["runId"] == run;
      });
      if (line.is_null()) break;
      payloads.push_back(line["payload"]);
      if (final_phase(payloads.back())) break;
    }
    return payloads;
  }

  // Waits for this run's next event of `phase`.
  Json next_event(const std::string& run, const std::string& phase) {
    Json line = h->until([&](const Json& l) {
      return l.contains("event") && l["event"] == kTurnEvent && l["payload"]["runId"] == run &&
             l["payload"]["phase"] == phase;
    });
    return line.is_null() ? line : line["payload"];
  }

  // Every event of this run seen so far.
  std::vector<Json> all_events(const std::string& run) {
    std::vector<Json> payloads;
    for (const Json& e : h->events(kTurnEvent)) {
      if (e["payload"]["runId"] == run) payloads.push_back(e["payload"]);
    }
    return payloads;
  }
  std::size_t finals(const std::string& run) {
    std::size_t count = 0;
    for (const Json& p : all_events(run)) count += final_phase(p) ? 1 : 0;
    return count;
  }

  Json history() {
    Json answer = h->call("ostrel_agent_history", {{"expectedOwner", kAda}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json::object());
  }
  Json stored(const std::string& run) {
    for (const Json& turn : history().value("turns", Json::array())) {
      if (turn["runId"] == run) return turn;
    }
    return nullptr;
  }

  std::string prompt_text(std::size_t index) {
    auto prompts = peer.received("session/prompt");
    if (prompts.size() <= index) return {};
    return prompts[index]["params"]["prompt"][0]["text"].get<std::string>();
  }

  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeOAuth oauth{service};
  AcpPeer peer{"turn-harness-peer"};
  std::optional<HarnessSession> h;
};

TEST_F(TurnHarness, ATurnStreamsEndsInOneDoneAndIsListed) {
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Hel"},{"chunk":"lo"},{"stop":"end_turn"}]]})"));
  std::string run = started(request("Hi"));
  ASSERT_FALSE(run.empty());
  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["text"], "Hello");
  std::string streamed;
  for (const Json& e : events) {
    EXPECT_EQ(e["owner"], kAda);
    if (e["phase"] == "text") streamed += e["text"].get<std::string>();
  }
  EXPECT_EQ(streamed, "Hello");

  Json turn = stored(run);
  ASSERT_TRUE(turn.is_object()) << history().dump();
  EXPECT_EQ(turn["state"], "done");
  EXPECT_EQ(turn["answer"], "Hello");
  EXPECT_EQ(turn["question"], "Hi");
  EXPECT_EQ(turn["usage"]["runtime"], "claude");
  EXPECT_EQ(history()["activeRun"], nullptr);

  // The turn's usage is logged beside the store.
  std::ifstream log(h->data() / ".local/state/app.ostrel.desktop/chat-usage.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  Json logged = Json::parse(line);
  EXPECT_EQ(logged["runId"], run);
  EXPECT_EQ(logged["runtime"], "claude");

  h->finish();
  EXPECT_EQ(finals(run), 1u);
  EXPECT_TRUE(final_phase(all_events(run).back())) << "nothing follows the final event";
}

TEST_F(TurnHarness, ATurnAfterASwitchCarriesTheUsageNote) {
  // Codex failed a turn at its limit; the interface asked for a plan, which
  // switched to Claude Code.
  const Json plan = h->call("ostrel_ai_failover_plan",
                            {{"request", {{"requested", "codex"}, {"runnable", {"codex", "claude"}}, {"phase", "mid"}}},
                             {"errorText", "You've hit your weekly limit; resets at 3pm"}});
  ASSERT_EQ(plan["ok"]["action"], "switch") << plan.dump();
  ASSERT_EQ(plan["ok"]["to"], "claude_code");
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Hi"},{"stop":"end_turn"}]]})"));
  std::string run = started(request("Hi"));
  ASSERT_FALSE(run.empty());
  events_until_final(run);
  const std::string sent = prompt_text(0);
  EXPECT_NE(sent.find(R"(,"aiUsage":"[ai: codex out until )"), std::string::npos) << sent.substr(0, 400);
  EXPECT_NE(sent.find("; using claude_code]"), std::string::npos);
}

TEST_F(TurnHarness, AWebTurnTellsTheRuntimeItsBrowserIsASeparateChromium) {
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Open until 6"},{"stop":"end_turn"}]]})"));
  std::string run = started(request("When does the museum close?", {{"webAccess", true}}));
  ASSERT_FALSE(run.empty());
  ASSERT_EQ(events_until_final(run).back()["phase"], "done");
  const std::string sent = prompt_text(0);
  EXPECT_NE(sent.find("This is a separate Chromium browser, not the user's existing browser tabs or cookies."),
            std::string::npos)
      << sent.substr(0, 400);
  EXPECT_EQ(sent.find("Chrome"), std::string::npos) << "the browser is Chromium on this computer";
}

TEST_F(TurnHarness, ASteerReachesTheRuntimeAndIsStoredWithTheTurn) {
  peer.scenario(Json::parse(
      R"({"steering":{"ack":"injected"},"turns":[[{"chunk":"Working"},{"waitSteers":1},{"chunk":" done"},{"stop":"end_turn"}]]})"));
  std::string run = started(request("Plan my day"));
  ASSERT_TRUE(next_event(run, "text").is_object());
  Json steer = {{"expectedOwner", kAda}, {"runId", run}, {"steerId", "steer-1"}, {"text", "Keep it short"}};
  Json answer;
  // Steering opens once the runtime has the prompt.
  ASSERT_TRUE(eventually([&] {
    answer = h->call("steer_ostrel_turn", steer);
    return answer != Json({{"ok", "unsupported"}});
  }));
  EXPECT_EQ(answer, Json({{"ok", "sent"}}));
  Json outcome = next_event(run, "steer");
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(outcome["steer"]["steerId"], "steer-1");
  EXPECT_EQ(outcome["steer"]["outcome"], "injected");
  EXPECT_EQ(events_until_final(run).back()["phase"], "done");
  ASSERT_EQ(peer.received("_session/steering").size(), 1u);

  Json turn = stored(run);
  EXPECT_EQ(turn["state"], "done");
  ASSERT_TRUE(turn.contains("steers")) << turn.dump();
  ASSERT_EQ(turn["steers"].size(), 1u);
  EXPECT_EQ(turn["steers"][0]["id"], "steer-1");
  EXPECT_EQ(turn["steers"][0]["text"], "Keep it short");
  EXPECT_EQ(h->call("steer_ostrel_turn", steer), Json({{"error", "This turn is no longer running"}}));
}

TEST_F(TurnHarness, ASecondTurnContinuesTheRuntimeAndAChangedSwitchStartsAnew) {
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  std::string first = started(request("Hi"));
  ASSERT_EQ(events_until_final(first).back()["phase"], "done");

  std::string second = started(request("And tomorrow?", {{"history", exchange({{"user", "Hi"}, {"assistant", "Hello"}})}}));
  ASSERT_EQ(events_until_final(second).back()["phase"], "done");
  EXPECT_EQ(peer.received("initialize").size(), 1u) << "one runtime served both turns";
  EXPECT_TRUE(prompt_text(1).starts_with("OSTREL_NEXT_TURN: ")) << prompt_text(1).substr(0, 40);
  EXPECT_EQ(stored(second)["usage"]["nextTurn"], true);

  std::string third = started(request(
      "And the day after?",
      {{"history", exchange({{"user", "Hi"}, {"assistant", "Hello"}, {"user", "And tomorrow?"}, {"assistant", "Hello"}})},
       {"webAccess", true}}));
  ASSERT_EQ(events_until_final(third).back()["phase"], "done");
  EXPECT_EQ(peer.received("initialize").size(), 2u) << "web access needs a runtime started with it";
  EXPECT_TRUE(prompt_text(2).starts_with("You are")) << prompt_text(2).substr(0, 40);
  EXPECT_EQ(stored(third)["usage"]["nextTurn"], false);
}

TEST_F(TurnHarness, TheOwnerAnswersTheRuntimesPermissionRequest) {
  ostrel::testing::TempFolder project("turn-harness-project");
  Json edit = {{"toolCallId", "t1"}, {"kind", "edit"}, {"rawInput", {{"path", "notes.txt"}}}};
  Json options = Json::array({{{"kind", "allow_once"}, {"optionId", "yes"}, {"name", "Allow"}},
                              {{"kind", "reject_once"}, {"optionId", "no"}, {"name", "Reject"}}});
  Json scenario = {
      {"session", {{"sessionId", "s1"}, {"modes", {{"availableModes", {{{"id", "workspace-write"}, {"name", "Write"}}}},
                                                   {"currentModeId", "workspace-write"}}}}},
      {"turns", {{{{"permission", {{"toolCall", edit}, {"options", options}}}}, {{"chunk", "edited"}},
                  {{"stop", "end_turn"}}}}}};
  peer.scenario(scenario);
  std::string run = started(request("Fix my notes", {{"runtimeId", "codex"},
                                                     {"mode", "agent"},
                                                     {"computerAccess", true},
                                                     {"projectDirectory", project.path().string()}}));
  Json asked = next_event(run, "permission");
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["text"], "Waiting for your approval");
  std::string request_id = asked["permission"]["requestId"];

  auto answer = [&](const std::string& run_id, const std::string& id, const std::string& option = "yes") {
    return h->call("answer_ostrel_permission",
                   {{"expectedOwner", kAda}, {"runId", run_id}, {"requestId", id}, {"optionId", option}});
  };
  EXPECT_EQ(answer("another-run", request_id), Json({{"error", "Permission request is no longer active"}}));
  // An option the request did not offer is refused, naming the offered ones,
  // and the request still waits for the owner.
  EXPECT_EQ(answer(run, request_id, "always"),
            Json({{"error", "That choice was not offered. Choose one of: yes, no"}}));
  EXPECT_EQ(answer(run, request_id), Json({{"ok", nullptr}}));

  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["text"], "edited");
  Json outcome;
  for (const Json& message : peer.received()) {
    if (!message.contains("method") && message.contains("result") && message["result"].contains("outcome")) {
      outcome = message["result"]["outcome"];
    }
  }
  EXPECT_EQ(outcome, Json({{"optionId", "yes"}, {"outcome", "selected"}}));
  EXPECT_EQ(stored(run)["state"], "done");
}

TEST_F(TurnHarness, ACancelledTurnIsStoredCancelledWithOneError) {
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Partial"},{"waitCancel":true}]]})"));
  std::string run = started(request("Take your time"));
  ASSERT_TRUE(next_event(run, "text").is_object());
  EXPECT_EQ(h->call("cancel_ostrel_turn", {{"runId", run}}), Json({{"ok", nullptr}}));

  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "error");
  EXPECT_FALSE(events.back().contains("retry"));
  Json turn = stored(run);
  EXPECT_EQ(turn["state"], "cancelled");
  EXPECT_EQ(turn["answer"], nullptr);

  h->finish();
  std::size_t errors = 0;
  for (const Json& e : all_events(run)) errors += e["phase"] == "error" ? 1 : 0;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(finals(run), 1u);
}

TEST_F(TurnHarness, StoppingTheAgentEndsTheKeptRuntimeAndEmptiesTheSlot) {
  auto control = [&](const char* action) {
    return h->call("control_ostrel_agent", {{"expectedOwner", kAda}, {"action", action}});
  };
  // Between turns: the kept runtime ends.
  peer.scenario(Json::parse(R"({"grandchild":true,"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  std::string first = started(request("Hi"));
  ASSERT_EQ(events_until_final(first).back()["phase"], "done");
  ASSERT_TRUE(eventually([&] { return peer.grandchild().has_value(); }));
  pid_t kept = *peer.grandchild();
  EXPECT_FALSE(FakeRuntimes::ended(kept)) << "the session is kept between turns";
  EXPECT_EQ(control("stop"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(kept); }));
  EXPECT_EQ(start(request("Still there?")), Json({{"error", "Ostrel Agent is stopped. Start it before sending."}}));
  EXPECT_EQ(history()["agentStopped"], true);

  // During a turn: the stop answers once the turn has left the slot.
  EXPECT_EQ(control("start"), Json({{"ok", nullptr}}));
  peer.scenario(Json::parse(R"({"grandchild":true,"turns":[[{"chunk":"Partial"},{"waitCancel":true}]]})"));
  std::string second = started(request("Take your time"));
  ASSERT_TRUE(next_event(second, "text").is_object());
  pid_t running = *peer.grandchild();
  EXPECT_NE(running, kept);
  EXPECT_EQ(control("stop"), Json({{"ok", nullptr}}));
  Json listed = history();
  EXPECT_EQ(listed["activeRun"], nullptr);
  EXPECT_EQ(listed["agentStopped"], true);
  EXPECT_EQ(stored(second)["state"], "cancelled");
  EXPECT_EQ(events_until_final(second).back()["phase"], "error");
  EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(running); }));

  // A restart lets turns run again, on a runtime of their own.
  EXPECT_EQ(control("restart"), Json({{"ok", nullptr}}));
  EXPECT_EQ(history()["agentStopped"], false);
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  std::string third = started(request("Still there?"));
  EXPECT_EQ(events_until_final(third).back()["phase"], "done");
  // The scripted runtime records what it was sent on its own time.
  EXPECT_TRUE(eventually([&] { return peer.received("initialize").size() == 3u; }));
}

TEST_F(TurnHarness, AnAccountChangeEndsTheTurnWithoutAFinalEvent) {
  peer.scenario(Json::parse(R"({"grandchild":true,"turns":[[{"chunk":"Partial"},{"waitCancel":true}]]})"));
  std::string run = started(request("Take your time"));
  ASSERT_TRUE(next_event(run, "text").is_object());
  ASSERT_TRUE(eventually([&] { return peer.grandchild().has_value(); }));
  EXPECT_EQ(h->call("disconnect_ostrel_account")["ok"], true);
  EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(*peer.grandchild()); }));

  // Another owner signs in meanwhile and is not told of the old turn.
  oauth.set_browser_account(kBob);
  ASSERT_EQ(h->call("connect_ostrel_account")["ok"]["sub"], kBob);
  EXPECT_EQ(h->call("ostrel_agent_history", {{"expectedOwner", kAda}}), Json({{"error", "Ostrel account changed"}}));
  EXPECT_EQ(h->call("disconnect_ostrel_account")["ok"], true);
  oauth.set_browser_account(kAda);

  // Signed in again, the old turn no longer holds the slot: a new one runs.
  sign_in();
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  Json answer;
  ASSERT_TRUE(eventually([&] {
    answer = start(request("Hi again"));
    return !answer.contains("error") || answer["error"] != "Wait for the current turn or cancel it first";
  }));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  std::string next = answer["ok"];
  EXPECT_EQ(events_until_final(next).back()["phase"], "done");
  EXPECT_EQ(stored(run)["state"], "interrupted") << "nothing was stored for the old turn";

  h->finish();
  EXPECT_EQ(finals(run), 0u);
}

TEST_F(TurnHarness, TheRuntimesModelsAreListedThroughTheSameSearchList) {
  peer.scenario(Json::parse(R"({"session":{"sessionId":"s1","models":{"availableModels":[{"modelId":"opus","name":"Opus"},{"modelId":"sonnet","name":"Sonnet"}],"currentModelId":"opus"}}})"));
  Json answer = h->call("ostrel_agent_models", {{"runtimeId", "claude"}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_NE(answer.dump().find("sonnet"), std::string::npos) << answer.dump();
  EXPECT_EQ(peer.received("initialize").size(), 1u);
}

TEST_F(TurnHarness, ALargeLifeContextGoesCompactedBesideTheToolThatServesTheRest) {
  Json memories = Json::array();
  for (int i = 0; i < 40; ++i) memories.push_back("Memory " + std::to_string(i) + ": " + std::string(100, 'm'));
  service.answer("GET", "/api/v1/context",
                 ostrel::testing::FakeAccountService::json(200, {{"context", {{"memories", memories}}}}));
  std::string run = started(request("What do I remember?", {{"sections", {"memories", "instagram"}}}));
  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["phase"], "context");
  EXPECT_EQ(events.back()["phase"], "done");
  std::string sent = prompt_text(0);
  EXPECT_EQ(sent.find(json::dump(memories)), std::string::npos) << "the memories are summarized";
  EXPECT_NE(sent.find("\"_onDemand\""), std::string::npos);
  // No Instagram is connected here: the section says so rather than inventing facts.
  EXPECT_NE(sent.find(R"("instagram":{"schemaVersion":1,"source":"local_instagram_cache","status":"disconnected"})"),
            std::string::npos)
      << sent;
  ASSERT_EQ(service.requests_to("GET", "/api/v1/context").size(), 1u);
  // The data tool bridge that serves the rest is the runtime's tool server.
  Json servers = peer.received("session/new").at(0)["params"]["mcpServers"];
  ASSERT_EQ(servers.size(), 1u) << servers.dump();
  EXPECT_EQ(servers[0]["name"], "ostrel_data");
}

TEST_F(TurnHarness, EachRuntimeAnswersInItsProtectedMode) {
  peer.scenario(Json::parse(R"({"session":{"sessionId":"s1","modes":{"availableModes":[
      {"id":"read-only","name":"Read only"},{"id":"ask","name":"Ask"}],"currentModeId":"ask"}}})"));
  struct Case {
    const char* runtime;
    Json mode;  // the mode the runtime is set to, null for none
  };
  // Cursor runs confined by bubblewrap.
  const Case cases[] = {{"claude", nullptr}, {"codex", "read-only"}, {"cursor", "ask"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime);
    std::size_t modes_before = peer.received("session/set_mode").size();
    std::string run = started(request("Hi", {{"runtimeId", c.runtime}}));
    std::vector<Json> events = events_until_final(run);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Json({{"owner", kAda}, {"phase", "done"}, {"runId", run}, {"text", "Hello"}}));
    auto modes = peer.received("session/set_mode");
    if (c.mode.is_null()) {
      EXPECT_EQ(modes.size(), modes_before);
    } else {
      ASSERT_EQ(modes.size(), modes_before + 1);
      EXPECT_EQ(modes.back()["params"]["modeId"], c.mode);
    }
    EXPECT_EQ(stored(run)["runtime"], c.runtime);
  }
  EXPECT_EQ(peer.received("initialize").size(), 3u) << "another runtime is another session";
}

TEST_F(TurnHarness, RefusedTurnsLeaveNoTrace) {
  peer.scenario(Json::parse(R"({"turns":[[{"chunk":"Partial"},{"waitCancel":true}]]})"));
  struct Case {
    const char* name;
    Json changes;
    const char* refusal;
  };
  const Case cases[] = {
      {"data tools", {{"mode", "agent"}, {"dataTools", true}}, "QA_PRE_TURN: Ostrel tools could not connect. Reconnect the personal Ostrel tool permission before sending."},
      {"Linear tools", {{"mode", "agent"}, {"linearTools", true}}, "PRE_TURN: Connect Linear before sending."},
      {"another owner", {{"expectedOwner", kBob}}, "Ostrel account changed. Start a new turn."},
      {"another assistant", {{"runtimeId", "gemini"}}, "Choose a supported assistant"},
      {"tools without the protocol", {{"acp", false}, {"webAccess", true}},
       "Choose a supported assistant connection to use computer tools"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start(request("Hi", c.changes)), Json({{"error", c.refusal}})) << c.name;
  }
  EXPECT_EQ(history()["turns"], Json::array());

  // One turn at a time.
  std::string run = started(request("Take your time"));
  EXPECT_EQ(history()["activeRun"], run);
  EXPECT_EQ(start(request("Me too")), Json({{"error", "Wait for the current turn or cancel it first"}}));
  EXPECT_EQ(h->call("cancel_ostrel_turn", {{"runId", run}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(events_until_final(run).back()["phase"], "error");
  EXPECT_EQ(history()["turns"].size(), 1u);
}

TEST_F(TurnHarness, ACodexTurnGetsTheConnectorsItsAppServerListsConnected) {
  // The Codex adapter starts its app server as "codex-acp cli app-server";
  // that is the app server stand-in here, everything else the peer.
  FakeRuntimes::program(bin(), "codex-acp",
                        "if [ \"$1\" = cli ]; then exec '" + fake_codex::program().string() + "' \"$@\"; fi\n"
                        "exec '" + (peer.bin() / "codex-acp").string() + "' \"$@\"");
  fs::path discovery = h->data() / "agent-connectors";
  fs::create_directories(discovery);
  fake_codex::script(discovery, fake_codex::answering({fake_codex::app(kGmailApp, "Gmail")}));
  peer.scenario(Json::parse(R"({"session":{"sessionId":"s1","modes":{"availableModes":[
      {"id":"read-only","name":"Read only"}],"currentModeId":"read-only"}}})"));

  Json listed = h->call("ostrel_hosted_connectors", {{"runtimeId", "codex"}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(listed["ok"]["provider"], "ChatGPT");
  EXPECT_EQ(listed["ok"]["connectors"][0], Json({{"id", "gmail"}, {"name", "Gmail"}, {"status", "connected"}}));

  std::string run = started(request("Any mail?", {{"runtimeId", "codex"}, {"hostedConnectors", {"gmail"}}}));
  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  for (const Json& e : events) EXPECT_FALSE(e["text"].get<std::string>().starts_with("Not connected")) << e.dump();
  Json config = Json::parse(peer.started()["env"]["CODEX_CONFIG"].get<std::string>());
  EXPECT_EQ(config["features"]["apps"], true);
  EXPECT_EQ(config["apps"][kGmailApp]["enabled"], true);
  EXPECT_EQ(config["apps"][kGmailApp]["destructive_enabled"], false);
}

TEST_F(TurnHarness, QuittingDuringATurnEndsItsRuntime) {
  peer.scenario(Json::parse(R"({"grandchild":true,"turns":[[{"chunk":"Partial"},{"waitCancel":true}]]})"));
  std::string run = started(request("Take your time"));
  ASSERT_TRUE(next_event(run, "text").is_object());
  ASSERT_TRUE(peer.grandchild().has_value());
  auto quit = std::chrono::steady_clock::now();
  h->finish();  // the program ends cleanly
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 10s) << "the runtime's turn held the program";
  EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(*peer.grandchild()); }));
  ASSERT_FALSE(all_events(run).empty());
  EXPECT_EQ(all_events(run).back()["phase"], "error") << "the turn ends as cancelled";
  EXPECT_EQ(finals(run), 1u);
}

TEST_F(TurnHarness, QuittingBetweenTurnsEndsTheKeptRuntime) {
  peer.scenario(Json::parse(R"({"grandchild":true,"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  std::string run = started(request("Hi"));
  ASSERT_EQ(events_until_final(run).back()["phase"], "done");
  ASSERT_TRUE(peer.grandchild().has_value());
  h->finish();
  EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(*peer.grandchild()); }));
}

// Conversations in one project folder, in the read-only approval mode, whose
// first runtime may go on running while its conversation is let go. A read
// of the folder's notes is one the read-only check lets through unasked
// when nothing may change the folder.
class EndingHarness : public TurnHarness {
 protected:
  void SetUp() override {
    TurnHarness::SetUp();
    std::ofstream(project.path() / "notes.md") << "notes\n";
  }

  Json agent_request(const std::string& question) {
    return request(question, {{"runtimeId", "codex"},
                              {"mode", "agent"},
                              {"computerAccess", true},
                              {"approvals", "read_only"},
                              {"projectDirectory", project.path().string()}});
  }

  static Json session() {
    return {{"sessionId", "s1"},
            {"modes", {{"availableModes", {{{"id", "workspace-write"}, {"name", "Write"}}}},
                       {"currentModeId", "workspace-write"}}}};
  }

  // How the first conversation's runtime ends once asked to: at once; only
  // once the next conversation's read has been answered, noting then that
  // it ended of itself (killed at its stop's grace if that never comes); or
  // never of itself.
  enum class Hold { None, ForTheNextRead, ForEver };

  // Starts the first conversation, whose turn makes `steps`, and waits
  // until its runtime has said something.
  std::string start_first(Json steps, Hold hold) {
    std::filesystem::remove(peer.dir() / "notes.txt");
    std::filesystem::remove(peer.dir() / "grandchild.pid");
    if (hold != Hold::None) {
      Json later = hold == Hold::ForEver ? Json::array({{{"hang", true}}})
                                         : Json::array({{{"waitNote", "answered r2"}}, {{"note", "first ended"}}});
      steps.insert(steps.begin(), Json{{"later", later}, {"ms", 0}});
    }
    peer.scenario({{"session", session()}, {"finishOnTerm", true}, {"grandchild", true},
                   {"turns", Json::array({steps})}});
    std::string run = started(agent_request("Hi"));
    EXPECT_TRUE(next_event(run, "text").is_object());
    EXPECT_TRUE(peer.grandchild().has_value());
    // The next runtime started asks to read the notes, first thing, and
    // reads them.
    Json read = {{"toolCallId", "r2"},
                 {"title", "Read notes"},
                 {"kind", "read"},
                 {"rawInput", {{"file_path", (project.path() / "notes.md").string()}}}};
    Json options = Json::array({{{"kind", "allow_once"}, {"optionId", "yes"}, {"name", "Allow"}},
                                {{"kind", "reject_once"}, {"optionId", "no"}, {"name", "Reject"}}});
    Json ask = {{"permission", {{"toolCall", read}, {"options", options}}}, {"noteAnswer", true}};
    // Reported finished: nothing of it runs on for the conversations after.
    Json finished = {{"toolUpdate", {{"toolCallId", "r2"}, {"status", "completed"}}}};
    peer.scenario({{"session", session()},
                   {"turns", Json::array({Json::array({ask, finished, {{"chunk", "read"}}, {{"stop", "end_turn"}}})})}});
    return run;
  }

  std::vector<std::string> notes() const {
    std::vector<std::string> lines;
    std::ifstream in(peer.dir() / "notes.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // How the next conversation's read went: the card the owner was shown
  // (answered with a no), or null when it was let through; the turn then
  // runs to its end.
  Json judged(const std::string& run) {
    Json line = h->until([&](const Json& l) {
      return l.contains("event") && l["event"] == kTurnEvent && l["payload"]["runId"] == run &&
             (l["payload"]["phase"] == "permission" || final_phase(l["payload"]));
    });
    if (line.is_null() || line["payload"]["phase"] != "permission") {
      EXPECT_EQ(line["payload"]["phase"], "done") << line.dump();
      return nullptr;
    }
    Json card = line["payload"];
    EXPECT_EQ(h->call("answer_ostrel_permission", {{"expectedOwner", kAda},
                                                   {"runId", run},
                                                   {"requestId", card["permission"]["requestId"]},
                                                   {"optionId", "no"}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(events_until_final(run).back()["phase"], "done");
    return card;
  }

  ostrel::testing::TempFolder project{"turn-harness-ending"};
};

// However a conversation is let go while the next may start, the next
// one's first read is never let through unasked while the first's runtime
// still runs: either its card names the conversation still ending, or the
// road waited until the first had ended (here killed at its grace, since it
// waits for that read) and judged the read with what it left. With nothing
// left running, the read passes.
TEST_F(EndingHarness, AConversationStillEndingHoldsTheNextOnesReads) {
  const Json answered = Json::array({{{"chunk", "Hello"}}, {{"stop", "end_turn"}}});
  const Json failing = Json::array({{{"chunk", "Partial"}}, {{"error", {{"code", -32603}, {"message", "broke"}}}}});
  const Json waiting = Json::array({{{"chunk", "Partial"}}, {{"waitCancel", true}}});
  // Each lets the first conversation go as the web interface does and
  // starts the next one as soon as it is taken.
  using Road = std::function<std::string(const std::string& first)>;
  const Road new_conversation = [this](const std::string& first) {
    EXPECT_EQ(events_until_final(first).back()["phase"], "done");
    return started(agent_request("Read my notes"));
  };
  const Road failed = [this](const std::string& first) {
    EXPECT_EQ(events_until_final(first).back()["phase"], "error");
    return started(agent_request("Read my notes"));
  };
  const Road cancelled = [this](const std::string& first) {
    EXPECT_EQ(h->call("cancel_ostrel_turn", {{"runId", first}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(events_until_final(first).back()["phase"], "error");
    return started(agent_request("Read my notes"));
  };
  // A restart answers once the kept runtime has ended.
  const Road restarted = [this](const std::string& first) {
    EXPECT_EQ(events_until_final(first).back()["phase"], "done");
    EXPECT_EQ(h->call("control_ostrel_agent", {{"expectedOwner", kAda}, {"action", "restart"}}), Json({{"ok", nullptr}}));
    return started(agent_request("Read my notes"));
  };
  const Road signed_out = [this](const std::string& first) {
    EXPECT_EQ(events_until_final(first).back()["phase"], "done");
    EXPECT_EQ(h->call("disconnect_ostrel_account")["ok"], true);
    sign_in();
    return started(agent_request("Read my notes"));
  };
  const Road signed_out_and_ended = [this](const std::string& first) {
    EXPECT_EQ(events_until_final(first).back()["phase"], "done");
    EXPECT_EQ(h->call("disconnect_ostrel_account")["ok"], true);
    EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(*peer.grandchild()); }));
    sign_in();
    return started(agent_request("Read my notes"));
  };
  struct Case {
    const char* name;
    const Json& steps;  // of the first conversation's turn
    Hold hold;
    const Road& road;
    bool passes;  // the read is let through, the first having ended before
  };
  const Case cases[] = {
      {"a new conversation", answered, Hold::ForTheNextRead, new_conversation, true},
      {"a failed turn", failing, Hold::ForTheNextRead, failed, true},
      {"a cancelled turn", waiting, Hold::ForTheNextRead, cancelled, true},
      {"a restart of the agent", answered, Hold::ForTheNextRead, restarted, true},
      {"a sign-out", answered, Hold::ForTheNextRead, signed_out, false},
      {"control: a new conversation, the first ending at once", answered, Hold::None, new_conversation, true},
      {"control: a sign-out, the first's runtime gone", answered, Hold::None, signed_out_and_ended, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = start_first(c.steps, c.hold);
    ASSERT_FALSE(first.empty());
    pid_t first_runtime = peer.grandchild().value_or(-1);
    std::string next = c.road(first);
    ASSERT_FALSE(next.empty());
    Json card = judged(next);
    // Whatever the first runtime notes, it notes before it ends.
    EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(first_runtime); }));
    // With nothing left running, an earlier case's sign-out may still be
    // ending its conversation on a busy machine: the read is asked again
    // until that one has ended, and then passes.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         c.hold == Hold::None && !card.is_null() && std::chrono::steady_clock::now() < until &&
         card["permission"]["review"].value("running", Json()) == Json::array({"a conversation still ending"});) {
      std::this_thread::sleep_for(100ms);
      card = judged(started(agent_request("Read my notes")));
    }
    std::vector<std::string> noted = notes();
    auto has = [&](const char* line) { return std::find(noted.begin(), noted.end(), line) != noted.end(); };
    if (card.is_null()) {
      EXPECT_TRUE(has("answered r2 yes")) << Json(noted).dump();
      // It can have ended of itself only after the read was judged (one
      // that ends at once notes nothing; an earlier case's may note it
      // once a read it waited for is answered).
      if (c.hold != Hold::None)
        EXPECT_FALSE(has("first ended")) << "the read passed while the first runtime still ran";
    } else {
      EXPECT_NE(card.dump().find("a conversation still ending"), std::string::npos) << card.dump();
      EXPECT_TRUE(has("answered r2 no")) << Json(noted).dump();
    }
    // The sign-out lets the session go before its runtime has ended; a busy
    // machine may still see the runtime killed at its grace before the next
    // read, which then passes.
    if (c.passes) {
      EXPECT_TRUE(card.is_null()) << card.dump();
    }
  }
}

// A quit while a conversation's runtime will not end of itself (kept
// between turns, still ending after a sign-out let its session go, or being
// ended for a new conversation that is starting) ends the program within
// the bound a quit keeps on a loaded machine, and the runtime with it.
TEST_F(EndingHarness, QuitWhileAConversationEndsIsBounded) {
  constexpr auto kQuitWithin = 10s;
  const Json answered = Json::array({{{"chunk", "Hello"}}, {{"stop", "end_turn"}}});
  enum class Then { Nothing, SignOut, NewConversation };
  struct Case {
    const char* name;
    Then then;  // after the first conversation's turn, before the quit
  };
  const Case cases[] = {{"the kept runtime", Then::Nothing},
                        {"a runtime still ending after a sign-out", Then::SignOut},
                        {"a runtime ended for a new conversation", Then::NewConversation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!h) open_program();
    std::string first = start_first(answered, Hold::ForEver);
    ASSERT_EQ(events_until_final(first).back()["phase"], "done");
    pid_t runtime = peer.grandchild().value_or(-1);
    if (c.then == Then::SignOut) {
      EXPECT_EQ(h->call("disconnect_ostrel_account")["ok"], true);
    } else if (c.then == Then::NewConversation) {
      EXPECT_FALSE(started(agent_request("Read my notes")).empty());
    }
    auto quit = std::chrono::steady_clock::now();
    h->finish();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, kQuitWithin);
    EXPECT_TRUE(eventually([&] { return FakeRuntimes::ended(runtime); }));
    h.reset();
  }
}

TEST_F(TurnHarness, ALocalModelTurn) {
  ostrel::testing::FakeModelServer server;
  server.stream("/v1/chat/completions",
                {ostrel::testing::FakeModelServer::content_event("Hel"),
                 ostrel::testing::FakeModelServer::content_event("lo from here"), "data: [DONE]\n\n"},
                ostrel::testing::FakeModelServer::Framing::Chunked, 5ms);
  std::string run = started(request("Hi", {{"runtimeId", "local"}, {"model", "llama3:8b"},
                                           {"localEndpoint", server.address()}}));
  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["text"], "Hello from here");
  Json turn = stored(run);
  EXPECT_EQ(turn["state"], "done");
  EXPECT_EQ(turn["runtime"], "local");
  EXPECT_EQ(turn["usage"]["model"], "llama3:8b");
}

TEST_F(TurnHarness, ACommandLineTurn) {
  FakeRuntimes::program(bin(), "claude",
                        "case \"$1 $2\" in\n"
                        "  'auth status') exit 0 ;;\n"
                        "  *) cat > /dev/null; printf '{\"is_error\":false,\"result\":\"from the command line\"}' ;;\n"
                        "esac");
  std::string run = started(request("Hi", {{"acp", false}}));
  std::vector<Json> events = events_until_final(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "done");
  EXPECT_EQ(events.back()["text"], "from the command line");
  EXPECT_EQ(stored(run)["state"], "done");
  EXPECT_TRUE(peer.received("initialize").empty());
}

}  // namespace
}  // namespace ostrel::ostrel_agent
