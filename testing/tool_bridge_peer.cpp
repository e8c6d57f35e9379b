// ostrel-tool-bridge-peer: one data tool bridge of the desktop program, held
// for the tool server script's tests. Never shipped.
//
//   ostrel-tool-bridge-peer RESOURCE_DIR SCOPE_BYTE
//
// It starts a bridge for a running turn of the owner "owner-1" with the
// given scope byte (0 and 1 Inbox, 2 AgentLocal, 3 Agent, 4 Reader) and
// scripted tool families, and prints the bridge's tool server entry as one
// JSON line. Then each input line acts on the turn and is answered "ok":
//
//   cancel            sets the turn's stop flag
//   end-turn          removes the turn from the running turns
//   bump-generation   moves the account generation (another account)
//
// The scripted families: calendar "get_events"/"log_event"/"update_event",
// artifacts "local_list_artifacts", a cloud catalogue of "search_people"
// (read-only), "update_person" and "local_hidden"; every call answers the
// text result {"family": <family>, "name": <tool>, "arguments": <arguments>}.
// The program ends at the end of its input.

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/bounded_channel.h"
#include "desktop/account/account_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/app/app_handle.h"
#include "testing/program_states.h"
#include "desktop/assistant/ostrel_tools/tool_bridge.h"
#include "desktop/assistant/ostrel_tools/tool_results.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"

namespace {

namespace asio = boost::asio;
using namespace ostrel;
using json::Json;

constexpr char kOwner[] = "owner-1";
constexpr char kRun[] = "run-1";

Json tool(const std::string& name, bool read_only) {
  return {{"name", name},
          {"description", "The " + name + " tool"},
          {"inputSchema", {{"type", "object"}}},
          {"annotations", {{"readOnlyHint", read_only}}}};
}

ostrel_tools::ToolFamilies::Call answering(std::string family) {
  return [family](const ostrel_tools::DispatchContext&, std::string name,
                  Json arguments) -> asio::awaitable<ostrel_tools::JsonResult> {
    co_return ostrel_tools::text_result(Json{{"family", family}, {"name", name}, {"arguments", arguments}});
  };
}

ostrel_tools::ToolFamilies scripted() {
  ostrel_tools::ToolFamilies f = ostrel_tools::missing_families();
  f.calendar_catalog = [](const ostrel_tools::DispatchContext&) {
    return Json::array({tool("get_events", true), tool("log_event", false), tool("update_event", false)});
  };
  f.artifact_catalog = [](const ostrel_tools::DispatchContext&) {
    return Json::array({tool("local_list_artifacts", true)});
  };
  f.cloud_catalog = [](app::AppHandle, std::string) -> asio::awaitable<ostrel_tools::JsonResult> {
    co_return Json{{"tools", Json::array({tool("search_people", true), tool("update_person", false),
                                          tool("local_hidden", true)})}};
  };
  f.calendar = answering("calendar");
  f.artifacts = answering("artifacts");
  f.cloud = answering("cloud");
  return f;
}

template <typename T>
T run(app::AppHandle& handle, asio::awaitable<T> task) {
  return asio::co_spawn(handle.runtime().executor(), std::move(task), asio::use_future).get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrel-tool-bridge-peer RESOURCE_DIR SCOPE_BYTE\n";
    return 2;
  }
  testing::FakeShell shell;
  app::AppOptions options;
  options.secrets = std::make_shared<testing::MemorySecrets>();
  options.resource_dir = argv[1];
  auto core = std::make_shared<app::AppCore>(shell, std::move(options));
  ostrel::testing::register_program_states(core->states);
  app::AppHandle handle(core);

  auto& agents = handle.state<ostrel_agent::AgentState>();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = ostrel_account::account_generation(handle);
  run(handle, [&]() -> asio::awaitable<void> {
    auto decisions = channel::bounded<runtimes::acp::Decision>(ostrel_agent::kDecisionRoom);
    auto steers = channel::bounded<runtimes::acp::Steer>(ostrel_agent::kSteerRoom);
    auto held = co_await agents.jobs_lock.lock();
    agents.jobs.emplace(kRun, ostrel_agent::AgentJob{kOwner, cancelled, std::move(decisions.first),
                                                     std::move(steers.first),
                                                     std::make_shared<std::atomic<bool>>(false), generation});
  }());

  auto scope = ostrel_tools::ToolScope::from_byte(static_cast<std::uint8_t>(std::stoi(argv[2])));
  auto bridge = ostrel_tools::ToolBridge::start(handle, kOwner, kRun, generation, scope,
                                                std::make_shared<const ostrel_tools::ToolFamilies>(scripted()));
  if (!bridge) {
    std::cerr << bridge.error() << "\n";
    return 1;
  }
  auto entry = (*bridge)->config(handle);
  if (!entry) {
    std::cerr << entry.error() << "\n";
    return 1;
  }
  std::cout << json::dump(*entry) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "cancel") {
      cancelled->store(true);
    } else if (line == "end-turn") {
      run(handle, [&]() -> asio::awaitable<void> {
        auto held = co_await agents.jobs_lock.lock();
        agents.jobs.erase(kRun);
      }());
    } else if (line == "bump-generation") {
      handle.state<ostrel_account::AccountState>().generation.fetch_add(1);
    } else {
      std::cout << "unknown" << std::endl;
      continue;
    }
    std::cout << "ok" << std::endl;
  }
  bridge->reset();
  core->shut_down();
  return 0;
}
