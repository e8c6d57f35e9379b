// An application for driving the data tool bridge's calendar and local tool
// calls: the real local worker among its resources, scripted areas behind
// the tools, and the shared state of one bridge bound to a run.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/assistant/ostrel_tools/call_context.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_tools::testing {

using json::Json;

inline constexpr char kOwner[] = "owner-1";
inline constexpr char kNeedsGrant[] = "CALENDAR_GRANT_REQUIRED";

inline Json tool_def(const std::string& name, Json properties) {
  return {{"name", name},
          {"description", name},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}}},
          {"annotations", Json::object()}};
}

// The calendar area as a script: reads answer the queued results (a
// failure text when the entry is a string), saved writes are finished in the
// store the first time and answer {"executed": id, "verified": ...}, or fail while
// `execute_failure` is set.
struct ScriptedCalendar : CalendarArea {
  std::deque<Json> reads;
  std::vector<Json> read_calls;  // {purpose, params}
  std::vector<std::string> executed;
  bool verify = true;
  std::optional<std::string> execute_failure;
  std::function<void()> during_read;

  Json catalog() const override {
    return Json::array({tool_def("get_events", Json::object()), tool_def("log_event", Json::object()),
                        tool_def("update_event", Json::object())});
  }
  AreaResult<Json> rpc(app::AppHandle, std::string, std::string purpose, Json params) override {
    read_calls.push_back({{"purpose", purpose}, {"params", params}});
    if (during_read) during_read();
    Json next = reads.empty() ? Json{{"content", Json::array()}} : reads.front();
    if (!reads.empty()) reads.pop_front();
    if (next.is_string()) co_return std::unexpected(next.get<std::string>());
    co_return next;
  }
  bool needs_connection(std::string_view error) const override { return error == kNeedsGrant; }
  Json not_connected_result() const override {
    return {{"content", {{{"type", "text"}, {"text", "calendar not connected"}}}}, {"isError", true}};
  }
  Json connection_card(std::string_view tool, std::string_view operation) const override {
    return {{"kind", "calendar"}, {"status", "needs_connection"}, {"tool", tool}, {"operation", operation}};
  }
  AreaResult<Json> execute_saved(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                                 std::function<bool()> live) override {
    const bool repeat = std::find(executed.begin(), executed.end(), operation) != executed.end();
    executed.push_back(operation);
    if (!live()) co_return std::unexpected(std::string(kTurnCancelledText));
    if (execute_failure) co_return std::unexpected(*execute_failure);
    Json result = {{"content", Json::array()}, {"executed", operation}, {"verified", verify}};
    if (repeat) co_return result;  // finished already: only read back
    Json finish = {{"command", "finish_action"}, {"operation", operation}, {"result", result}};
    auto finished = co_await local_store::request(app, generation, owner, std::move(finish));
    if (!finished) co_return std::unexpected(finished.error());
    co_return result;
  }
  bool verified(const Json& result) const override { return result.value("verified", false); }
  Json transport(std::string_view error) const override {
    return {{"content", {{{"type", "text"}, {"text", error}}}}, {"isError", true}, {"kept", true}};
  }
  std::optional<Json> receipt(std::string_view tool, std::string_view operation, const Json&,
                              const Json&) const override {
    return Json{{"kind", "calendar"}, {"status", "saved"}, {"tool", tool}, {"operation", operation}};
  }
};

struct ScriptedInvitations : InvitationArea {
  std::vector<Json> calls;  // {tool, arguments, token, run}
  std::deque<Json> answers;  // a string: a failure text

  Json catalog() const override { return Json::array({tool_def("local_send_invitation", Json::object())}); }
  AreaResult<Json> call(app::AppHandle, std::string, std::string run, std::uint64_t, std::string token,
                        std::shared_ptr<const std::atomic<bool>>, std::string tool, Json arguments) override {
    calls.push_back({{"tool", tool}, {"arguments", arguments}, {"token", token}, {"run", run}});
    Json next = answers.empty() ? Json{{"content", Json::array()}, {"n", calls.size()}} : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (next.is_string()) co_return std::unexpected(next.get<std::string>());
    co_return next;
  }
};

struct ScriptedLookups : MessageLookups {
  std::vector<Json> calls;  // {tool, arguments}
  Json answer = Json::object();
  std::optional<std::string> failure;
  std::function<void()> during;

  Json catalog() const override {
    return Json::array({tool_def("local_last_contact", {{"person", {{"type", "string"}}}}),
                        tool_def("local_search_messages", {{"query", {{"type", "string"}}}, {"limit", Json::object()}})});
  }
  AreaResult<Json> last_contact(LookupCall, Json arguments) override {
    co_return reply("local_last_contact", std::move(arguments));
  }
  AreaResult<Json> search_messages(LookupCall, Json arguments) override {
    co_return reply("local_search_messages", std::move(arguments));
  }
  std::expected<Json, std::string> reply(const char* tool, Json arguments) {
    calls.push_back({{"tool", tool}, {"arguments", std::move(arguments)}});
    if (during) during();
    if (failure) return std::unexpected(*failure);
    return answer;
  }
};

struct ScriptedUsage : AiUsageReport {
  std::function<std::expected<Json, std::string>(const Json&)> report_with;
  Json catalog() const override { return Json::array({tool_def("get_ai_usage", Json::object())}); }
  std::expected<Json, std::string> report(const app::AppHandle&, const Json& arguments) override {
    return report_with(arguments);
  }
};

// One bridge of an application with the real worker; `installed` false
// leaves the registered areas empty, as in a build without them.
struct BridgeApp {
  ostrel::testing::TempFolder data{"tools"};
  ostrel_account::testing::AccountApp t{std::nullopt, data.path(), local_store::testing::bin_dir()};
  std::shared_ptr<ScriptedCalendar> calendar = std::make_shared<ScriptedCalendar>();
  std::shared_ptr<ScriptedInvitations> invitations = std::make_shared<ScriptedInvitations>();
  std::shared_ptr<ScriptedLookups> lookups = std::make_shared<ScriptedLookups>();
  std::shared_ptr<ScriptedUsage> usage = std::make_shared<ScriptedUsage>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  bool agent_active = true;
  LocalCallContext call;

  explicit BridgeApp(bool installed = true) {
    if (installed) t.core->states.get<LocalAreas>() = LocalAreas{calendar, invitations, lookups, usage};
    call.app = t.app;
    call.owner = kOwner;
    call.run = "run-1";
    call.generation = t.account().generation.load();
    call.stop = stop;
    call.token = "bridge-token";
    call.operations = std::make_shared<OperationCache>();
    call.receipts = std::make_shared<RunReceipts>();
    call.life_context = std::make_shared<LifeContextCell>();
    call.active = [this]() -> boost::asio::awaitable<bool> { co_return agent_active; };
  }

  void bump_generation() { t.account().generation.fetch_add(1); }
  std::vector<Json> receipts(const std::string& run = "run-1") { return call.receipts->of(run); }
  local_store::StoreResult store(Json action) {
    return t.run(local_store::request(t.app, call.generation, kOwner, std::move(action)));
  }
  // The outcome as the bridge would answer it: the value, or the error text.
  template <typename Call>
  std::string outcome(Call&& task) {
    auto result = t.run(std::forward<Call>(task));
    return result ? json::dump(*result) : result.error();
  }
};

}  // namespace ostrel::ostrel_tools::testing
