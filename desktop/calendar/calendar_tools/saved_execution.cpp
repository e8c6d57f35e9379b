// The steps: load, name and field checks, an outcome already recorded, the
// duplicate check of a `log_event`, the recorded attempt, the call, and the
// read-back that decides whether the outcome is recorded.
#include "desktop/calendar/calendar_tools/saved_execution.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/worker_commands.h"
#include "desktop/calendar/calendar_tools/readback.h"
#include "desktop/data/action_validation.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

const std::string kCallMethod = "tools/call";

const Json& member(const Json& value, const char* key) {
  static const Json missing;
  if (!value.is_object()) return missing;
  auto it = value.find(key);
  return it == value.end() ? missing : *it;
}

// Tracked with an integer count not above 0.
bool untried(const Json& attempts) {
  if (member(attempts, "tracked") != true) return false;
  const Json& count = member(attempts, "count");
  return count.is_number_integer() && count.get<std::int64_t>() <= 0;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> id_of(const Json& event) {
  const Json& id = member(event, "id");
  if (!is_id(id)) return std::nullopt;
  return id.get<std::string>();
}

// The worker actions, built outside the coroutine (g++ 12 cannot keep
// brace-initialised temporaries holding string literals across a co_await).
Json load_action(const std::string& operation) {
  return {{"command", worker_commands::action}, {"operation", operation}};
}
Json match_action(const Json& arguments) {
  return {{"command", worker_commands::calendar_request_matches},
          {"tools", Json::array({"log_event", "qa:log_event"})},
          {"args", arguments}};
}
Json attempt_action(const std::string& operation) {
  return {{"command", worker_commands::attempt_action}, {"operation", operation}, {"now", now_seconds()}};
}
Json finish_action(const std::string& operation, const Json& result) {
  return {{"command", worker_commands::finish_action}, {"operation", operation}, {"result", result}};
}
Json call_params(const std::string& tool, Json arguments) { return {{"name", tool}, {"arguments", std::move(arguments)}}; }
Json adopted_result(const Json& event) {
  return with_readback(Json{{"structuredContent", {{"event", event}}}}, event, true);
}

}  // namespace

std::string service_tool(std::string_view saved_tool) {
  while (saved_tool.starts_with("qa:")) saved_tool.remove_prefix(3);
  return std::string(saved_tool);
}

Json sent_arguments(std::string_view tool, Json arguments, std::string_view operation) {
  if (!arguments.is_object()) arguments = Json::object();
  arguments["request_id"] = operation;
  if (tool == "log_event") {
    arguments["visibility"] = "private";
    if (!arguments.contains("reminder_enabled")) arguments["reminder_enabled"] = false;
  }
  return arguments;
}

bool needs_precheck(const Json& attempts, const Json& similar) {
  if (!untried(attempts)) return true;
  if (!similar.is_array()) return false;
  for (const auto& entry : similar) {
    if (!untried(member(entry, "attempts"))) return true;
  }
  return false;
}

Json expected_event(std::string_view tool, const Json& arguments, const Json& event) {
  if (tool == "update_event") return arguments;
  Json expected = Json::object();
  for (const char* key : {"title", "event_date"}) {
    if (event.is_object() && event.contains(key)) expected[key] = event[key];
  }
  return expected;
}

boost::asio::awaitable<CallResult> execute_saved(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                 std::string operation, std::function<bool()> live) {
  auto store = [&](Json action) { return local_store::request(app, generation, owner, std::move(action)); };

  auto saved = co_await store(load_action(operation));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  const Json& request = member(*saved, "request");
  const Json& saved_tool = member(request, "tool");
  if (!saved_tool.is_string()) co_return std::unexpected(std::string(kInvalidSavedActionText));
  const std::string label = saved_tool.get<std::string>();
  const std::string tool = service_tool(label);
  if (tool != "log_event" && tool != "update_event") co_return std::unexpected(std::string(kUnsupportedActionText));
  const std::string purpose = label.starts_with("qa:") ? "qa" : "tools";

  Json arguments = member(request, "args");
  if (auto valid = ostrel_data::validate_action(tool, arguments); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }

  // An outcome recorded once is never sent again; it is only re-read.
  if (const Json& recorded = member(*saved, "result"); !recorded.is_null()) {
    if (verified(recorded)) co_return recorded;
    if (member(recorded, "isError") == true || member(recorded, "denied") == true) co_return recorded;
    const Json event = member(payload(recorded), "event");
    if (auto id = id_of(event)) {
      auto read = co_await read_events(app, owner, purpose, event);
      if (!read) co_return std::unexpected(std::move(read.error()));
      co_return with_readback(recorded, find_event(*read, id, expected_event(tool, arguments, event)), false);
    }
    co_return with_readback(recorded, std::nullopt, false);
  }

  if (!live()) co_return std::unexpected(std::string(kTurnCancelledText));

  if (tool == "log_event") {
    auto matches = co_await store(match_action(arguments));
    if (!matches) co_return std::unexpected(std::move(matches.error()));
    if (needs_precheck(member(*saved, "attempts"), member(*matches, "similar"))) {
      auto read = co_await read_events(app, owner, purpose, arguments);
      if (!read) co_return std::unexpected(std::move(read.error()));
      if (auto found = find_event(*read, std::nullopt, arguments)) {
        Json adopted = adopted_result(*found);
        auto finished = co_await store(finish_action(operation, adopted));
        if (!finished) co_return std::unexpected(std::move(finished.error()));
        co_return adopted;
      }
    }
  }

  if (!live()) co_return std::unexpected(std::string(kTurnCancelledText));
  auto attempted = co_await store(attempt_action(operation));
  if (!attempted) co_return std::unexpected(std::move(attempted.error()));

  auto called = co_await rpc(app, owner, purpose, kCallMethod, call_params(tool, sent_arguments(tool, arguments, operation)));
  if (!called) co_return transport(called.error());

  Json result = std::move(*called);
  if (member(result, "isError") == true) co_return result;
  const Json answer = payload(result);
  if (member(answer, "verified") == false) co_return result;
  const Json event = member(answer, "event");
  auto id = id_of(event);
  if (!id || (tool == "update_event" && member(arguments, "event_id") != Json(*id))) {
    co_return with_readback(result, std::nullopt, false);
  }
  auto read = co_await read_events(app, owner, purpose, event);
  if (!read) co_return with_readback(result, std::nullopt, false);
  Json checked = with_readback(result, find_event(*read, id, expected_event(tool, arguments, event)), false);
  if (verified(checked)) {
    auto finished = co_await store(finish_action(operation, checked));
    if (!finished) co_return std::unexpected(std::move(finished.error()));
  }
  co_return checked;
}

}  // namespace ostrel::calendar_tools
