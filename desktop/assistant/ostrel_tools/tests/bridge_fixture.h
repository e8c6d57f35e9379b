// An application with a turn of the owner running in the agent state, the
// dispatch context of a data tool bridge bound to it, and a table of tool
// families that records which family each call reached.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/ostrel_tools/dispatch.h"

namespace ostrel::ostrel_tools::testing {

using json::Json;

inline constexpr char kOwner[] = "owner-1";
inline constexpr char kRun[] = "run-1";

struct RunningTurn {
  ostrel_account::testing::AccountApp t;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = ostrel_account::account_generation(t.app);

  RunningTurn() { start(kRun); }

  void start(const std::string& run) {
    auto& agents = t.app.state<ostrel_agent::AgentState>();
    auto decisions = channel::bounded<runtimes::acp::Decision>(ostrel_agent::kDecisionRoom);
    auto steers = channel::bounded<runtimes::acp::Steer>(ostrel_agent::kSteerRoom);
    ostrel_agent::AgentJob job{kOwner, cancelled, std::move(decisions.first), std::move(steers.first),
                               std::make_shared<std::atomic<bool>>(false), generation};
    t.run([&]() -> boost::asio::awaitable<void> {
      auto held = co_await agents.jobs_lock.lock();
      agents.jobs.emplace(run, std::move(job));
    }());
  }
  void end(const std::string& run = kRun) {
    auto& agents = t.app.state<ostrel_agent::AgentState>();
    t.run([&]() -> boost::asio::awaitable<void> {
      auto held = co_await agents.jobs_lock.lock();
      agents.jobs.erase(run);
    }());
  }
  void bump_generation() { t.account().generation.fetch_add(1); }

  DispatchContext context(ToolScope scope) {
    return DispatchContext{t.app,
                           kOwner,
                           scope,
                           kRun,
                           std::make_shared<OperationCache>(),
                           std::make_shared<RunReceipts>(),
                           generation,
                           cancelled,
                           "token",
                           std::make_shared<LifeContextCell>(),
                           std::make_shared<std::atomic<bool>>(false)};
  }
};

inline Json tool(const std::string& name, std::optional<Json> read_only = std::nullopt) {
  Json definition = {{"name", name}, {"description", name}, {"inputSchema", {{"type", "object"}}}};
  definition["annotations"] = read_only ? Json{{"readOnlyHint", *read_only}} : Json::object();
  return definition;
}

// Families that answer every call with {"family": <family>, "name": <tool>}
// and keep the families reached; the cloud catalogue is `cloud` when set.
struct RecordingFamilies {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> reached = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::optional<JsonResult>> cloud = std::make_shared<std::optional<JsonResult>>();
  std::shared_ptr<int> catalog_calls = std::make_shared<int>(0);

  ToolFamilies table() const {
    ToolFamilies f = missing_families();
    auto call = [this](std::string family) {
      return [family, lock = lock, reached = reached](const DispatchContext&, std::string name,
                                                      Json) -> boost::asio::awaitable<JsonResult> {
        {
          std::lock_guard held(*lock);
          reached->push_back(family);
        }
        co_return Json{{"family", family}, {"name", name}};
      };
    };
    f.calendar = call("calendar");
    f.gmail = call("gmail");
    f.messages = call("messages");
    f.artifacts = call("artifacts");
    f.ai_usage = call("ai_usage");
    f.invitations = call("invitations");
    f.cloud = call("cloud");
    f.is_gmail_read_tool = [](std::string_view name) { return name == "search_gmail" || name == "read_gmail"; };
    f.gmail_catalog = [](const DispatchContext&) -> boost::asio::awaitable<Json> {
      co_return Json::array({tool("search_gmail", true)});
    };
    f.calendar_catalog = [](const DispatchContext&) {
      return Json::array({tool("get_events", true), tool("log_event"), tool("update_event")});
    };
    f.invitation_catalog = [](const DispatchContext&) {
      return Json::array({tool("local_create_invitation")});
    };
    f.message_catalog = [](const DispatchContext&) {
      return Json::array({tool("local_last_contact", true), tool("local_search_messages", true)});
    };
    f.artifact_catalog = [](const DispatchContext&) {
      return Json::array({tool("local_list_artifacts", true), tool("local_get_artifact", true)});
    };
    f.ai_usage_catalog = [](const DispatchContext&) {
      return Json::array({tool("get_ai_usage", true)});
    };
    if (cloud->has_value()) {
      f.cloud_catalog = [cloud = cloud, calls = catalog_calls](app::AppHandle, std::string) -> boost::asio::awaitable<JsonResult> {
        ++*calls;
        co_return **cloud;
      };
    }
    return f;
  }
  std::vector<std::string> families_reached() const {
    std::lock_guard held(*lock);
    return *reached;
  }
};

}  // namespace ostrel::ostrel_tools::testing
