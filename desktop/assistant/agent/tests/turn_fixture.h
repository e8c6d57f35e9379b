// An application with the real worker, a signed-in owner, turn request
// checks that accept everything, and a scripted turn task.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/account/slots.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/control_commands.h"
#include "desktop/assistant/agent/turn_request.h"
#include "desktop/local_store/tests/store_fixture.h"

namespace ostrel::ostrel_agent::testing {

using json::Json;
namespace asio = boost::asio;

inline constexpr char kOwner[] = "owner-1";

inline RequestChecks accepting_checks() {
  RequestChecks c;
  c.model = [](std::optional<std::string_view> m) -> std::expected<std::optional<std::string>, std::string> {
    if (!m || m->empty()) return std::nullopt;
    return std::string(*m);
  };
  c.effort = [](std::optional<std::string_view> e, bool chosen) -> std::expected<std::optional<std::string>, std::string> {
    if (!chosen || !e) return std::nullopt;
    return std::string(*e);
  };
  c.project_directory = [](std::optional<std::string_view> f) -> std::expected<std::optional<std::filesystem::path>, std::string> {
    if (!f) return std::nullopt;
    return std::filesystem::path(*f);
  };
  c.sections = [](std::span<const std::string>) -> std::expected<std::string, std::string> { return std::string(); };
  c.page = [](const Json&, std::span<const std::string>) -> std::expected<std::optional<Json>, std::string> {
    return std::nullopt;
  };
  c.local_target = [](std::optional<std::string>, std::optional<std::string> model)
      -> asio::awaitable<std::expected<LocalTarget, std::string>> {
    LocalTarget target;
    target.model = model.value_or("llama3");
    co_return target;
  };
  c.prompt = [](std::string_view, const Json&) -> std::optional<std::string> { return std::nullopt; };
  return c;
}

inline TurnRequest request(std::string runtime = "claude") {
  TurnRequest r;
  r.expected_owner = kOwner;
  r.runtime_id = std::move(runtime);
  r.question = "What is on today?";
  r.sections = {"mood", "goals", "mood"};
  return r;
}

struct TurnApp {
  local_store::testing::RealWorkerApp store;
  app::AppHandle app = store.t.app;

  TurnApp() {
    sign_in(kOwner);
    agent().services.checks = accepting_checks();
  }
  // A turn still running in the background would outlive the application.
  ~TurnApp() { EXPECT_TRUE(slot_frees()); }

  void sign_in(const std::string& sub) {
    store.t.store(ostrel_account::kUserSlot,
                  ostrel_account::testing::session_for(sub, "http://127.0.0.1:9/api/v1", {"desktop.session"},
                                                       ostrel_account::now() + 3600));
  }
  AgentState& agent() { return app.state<AgentState>(); }
  void set_task(TurnTask task) { agent().services.task = std::move(task); }

  std::expected<std::string, std::string> start(TurnRequest r = request()) {
    return store.t.run(start_ostrel_turn(app, std::move(r)));
  }
  std::expected<Json, std::string> history() { return store.t.run(ostrel_agent_history(app, kOwner)); }

  std::size_t jobs() {
    return store.t.run([](AgentState& a) -> asio::awaitable<std::size_t> {
      auto held = co_await a.jobs_lock.lock();
      co_return a.jobs.size();
    }(agent()));
  }
  // Waits until the turn slot is empty again.
  bool slot_frees(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (jobs() != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Whether the turn's final event came within `limit`: the slot frees just
  // before the final event goes out, so a test that waited for the slot
  // waits for this too.
  bool final_event_comes(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (const auto& e : turn_events()) {
        const auto phase = e.value("phase", std::string());
        if (phase == "done" || phase == "error" || phase == "storage_error") return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The turn events sent so far.
  std::vector<Json> turn_events() {
    std::vector<Json> out;
    for (const auto& e : store.t.shell.events()) {
      if (e.event == "ostrel-agent-turn") out.push_back(e.payload);
    }
    return out;
  }
};

}  // namespace ostrel::ostrel_agent::testing
