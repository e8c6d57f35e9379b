// A calendar call in its steps: arguments and operation id; the operation
// cache and its limit; the per-turn cap; liveness; the read, or the write
// (field check, match, repeat of a completed "log_event", resume or save,
// execution); then the recording of the receipt.
#include "desktop/assistant/ostrel_tools/calendar_calls.h"

#include <optional>
#include <utility>

#include "desktop/account/owner_guard.h"
#include "desktop/data/action_validation.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"

namespace ostrel::ostrel_tools {

using json::Json;

namespace {

using CallResult = std::expected<Json, std::string>;

constexpr char kReadTool[] = "get_events";
constexpr char kLogTool[] = "log_event";
constexpr char kNeedsConnection[] = "needs_connection";

struct Outcome {
  Json result;
  std::optional<Json> receipt;
  std::string operation;  // the saved request the receipt belongs to
};

std::optional<std::string> text_member(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool true_member(const Json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && *it == true;
}

bool is_connection_card(const Json& receipt) { return text_member(receipt, "status") == kNeedsConnection; }

// Receipts of the run that count toward the turn's cap: all but trusted edits.
std::size_t calendar_receipts(const std::vector<Json>& receipts) {
  std::size_t count = 0;
  for (const auto& receipt : receipts) {
    if (text_member(receipt, "kind") != "edit") ++count;
  }
  return count;
}

std::function<bool()> liveness(const LocalCallContext& call) {
  return [app = call.app, stop = call.stop, generation = call.generation] {
    if (stop && stop->load()) return false;
    return ostrel_account::account_generation(app) == generation;
  };
}

boost::asio::awaitable<CallResult> read_events(const LocalCallContext& call, CalendarArea& area,
                                               const std::string& tool, const Json& arguments,
                                               const std::string& operation, Outcome& out) {
  Json params = {{"name", tool}, {"arguments", arguments}};
  auto read = co_await area.rpc(call.app, call.owner, call.purpose, std::move(params));
  if (!read) {
    if (call.purpose != "tools" || !area.needs_connection(read.error())) co_return std::unexpected(read.error());
    out.result = area.not_connected_result();
    out.receipt = area.connection_card(tool, operation);
    co_return Json();
  }
  if (!turn_live(call)) co_return std::unexpected(std::string(kTurnCancelledText));
  out.result = std::move(*read);
  co_return Json();
}

boost::asio::awaitable<CallResult> write_event(const LocalCallContext& call, CalendarArea& area,
                                               const std::string& tool, const Json& arguments,
                                               const std::string& operation, Outcome& out) {
  if (auto valid = ostrel_data::validate_action(tool, arguments); !valid) co_return std::unexpected(valid.error());

  std::string label = call.purpose == "qa" ? "qa:" + tool : tool;
  Json match_request = {{"command", "calendar_request_matches"},
                        {"tools", Json::array({tool, "qa:" + tool})},
                        {"args", arguments}};
  auto matches = co_await local_store::request(call.app, call.generation, call.owner, std::move(match_request));
  if (!matches) co_return std::unexpected(matches.error());
  Json exact = matches->is_object() && matches->contains("exact") ? (*matches)["exact"] : Json();
  std::optional<std::string> exact_id = text_member(exact, "id");
  bool completed = true_member(exact, "completed");

  // A "log_event" that already completed is answered from its saved request
  // while the event still reads back.
  if (completed && tool == kLogTool && exact_id) {
    auto repeated = co_await area.execute_saved(call.app, call.owner, call.generation, *exact_id, liveness(call));
    if (!repeated || area.verified(*repeated)) {
      out.result = repeated ? std::move(*repeated) : area.transport(repeated.error());
      out.operation = *exact_id;
      out.receipt = area.receipt(tool, out.operation, arguments, out.result);
      co_return Json();
    }
    exact_id.reset();
  }

  if (exact_id && !completed) {
    out.operation = *exact_id;
  } else {
    Json save = {{"command", "prepare_action"}, {"operation", operation}, {"tool", label}, {"args", arguments}};
    auto saved = co_await local_store::request(call.app, call.generation, call.owner, std::move(save));
    if (!saved) co_return std::unexpected(saved.error());
    out.operation = operation;
  }

  if (!turn_live(call)) co_return std::unexpected(std::string(kTurnCancelledText));
  auto executed = co_await area.execute_saved(call.app, call.owner, call.generation, out.operation, liveness(call));
  if (!executed && executed.error() == kTurnCancelledText) co_return std::unexpected(executed.error());
  out.result = executed ? std::move(*executed) : area.transport(executed.error());
  out.receipt = area.receipt(tool, out.operation, arguments, out.result);
  co_return Json();
}

// Adds the receipt to the run's list: a connection card only when the run
// has none yet, any other receipt with the result kept under the operation.
void record(const LocalCallContext& call, const std::string& operation, const Outcome& out) {
  if (!out.receipt) return;
  std::lock_guard guard(call.receipts->lock);
  auto& list = call.receipts->runs[call.run];
  if (is_connection_card(*out.receipt)) {
    for (const auto& held : list) {
      if (is_connection_card(held)) return;
    }
    list.push_back(*out.receipt);
    return;
  }
  list.push_back(*out.receipt);
  call.operations->results[operation] = out.result;
}

}  // namespace

boost::asio::awaitable<CallResult> calendar_call(LocalCallContext call, std::string tool, Json arguments) {
  std::shared_ptr<CalendarArea> area = installed_areas(call.app).calendar;
  if (!area) co_return std::unexpected(std::string(kCalendarUnavailableText));

  if (arguments.is_null()) arguments = Json::object();
  if (!arguments.is_object()) co_return std::unexpected(std::string(kInvalidCalendarFieldsText));
  arguments.erase("request_id");
  arguments.erase("idempotency_key");
  const std::string operation = operation_id(call.owner, call.run, tool, arguments);

  auto operations = co_await call.operations->lock.lock();
  if (auto held = call.operations->results.find(operation); held != call.operations->results.end()) {
    co_return held->second;
  }
  if (call.operations->results.size() >= kMaxBridgeOperations) {
    co_return std::unexpected(std::string(kRestartConnectionText));
  }
  {
    std::lock_guard receipts(call.receipts->lock);
    auto run = call.receipts->runs.find(call.run);
    if (run != call.receipts->runs.end() && calendar_receipts(run->second) >= kMaxTurnCalendarChanges) {
      co_return std::unexpected(std::string(kTurnCalendarCapText));
    }
  }
  if (!turn_live(call)) co_return std::unexpected(std::string(kTurnCancelledText));

  Outcome out;
  CallResult done;
  if (tool == kReadTool) {
    done = co_await read_events(call, *area, tool, arguments, operation, out);
  } else {
    done = co_await write_event(call, *area, tool, arguments, operation, out);
  }
  if (!done) co_return std::unexpected(std::move(done.error()));
  record(call, operation, out);
  co_return std::move(out.result);
}

}  // namespace ostrel::ostrel_tools
