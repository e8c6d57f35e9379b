#include "desktop/assistant/ostrel_tools/undo.h"

#include <utility>

#include "core/uuid.h"
#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/assistant/ostrel_tools/edit_receipts.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"
#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::string_view kSavedToolPrefix = "qa:";

// Step 4: the `change_id` of a finished trusted edit, or nothing.
std::optional<std::string> undoable_change(const Json& saved) {
  if (!saved.is_object()) return std::nullopt;
  auto request = saved.find("request");
  if (request == saved.end() || !request->is_object()) return std::nullopt;
  auto tool = request->find("tool");
  if (tool == request->end() || !tool->is_string()) return std::nullopt;
  std::string_view name = tool->get_ref<const std::string&>();
  if (!name.starts_with(kSavedToolPrefix) || !runtimes::acp::trusted_edit_tool(name.substr(kSavedToolPrefix.size()))) {
    return std::nullopt;
  }
  auto result = saved.find("result");
  if (result == saved.end() || result->is_null() || is_error(*result)) return std::nullopt;
  return result_string(*result, "change_id");
}

const Json* recorded_result(const Json& saved) {
  if (!saved.is_object()) return nullptr;
  auto result = saved.find("result");
  return result == saved.end() || result->is_null() ? nullptr : &*result;
}

// Step 11 for a failed undo: the service's message, at most 300 characters.
std::string undo_failure(const Json& result) {
  std::string text = kUndoFailedText;
  auto content = result.find("content");
  if (content != result.end() && content->is_array() && !content->empty()) {
    const Json& first = content->front();
    if (first.is_object()) {
      auto item = first.find("text");
      if (item != first.end() && item->is_string()) text = item->get<std::string>();
    }
  }
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); at += runtimes::local::utf8_sequence_length(text, at)) {
    if (characters++ == kMaxUndoErrorCharacters) return text.substr(0, at);
  }
  return text;
}

}  // namespace

asio::awaitable<JsonResult> undo_trusted_ostrel_edit(app::AppHandle app, std::string expected_owner,
                                                     std::string operation) {
  // 1. and 2.
  if (!uuid::parse(operation)) co_return fail(kChooseEditText);
  std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return fail(ostrel_account::kSignInFirstText);
  if ((*status)->sub != expected_owner || ostrel_account::account_generation(app) != generation) {
    co_return fail(ostrel_account::kAccountChangedText);
  }
  auto store = [&](Json command) { return local_store::request(app, generation, expected_owner, std::move(command)); };

  // 3. and 4.
  Json read_edit = {{"command", worker_commands::action}, {"operation", operation}};
  auto edit = co_await store(std::move(read_edit));
  if (!edit) co_return std::unexpected(std::move(edit.error()));
  auto change = undoable_change(*edit);
  if (!change) co_return fail(kNoUndoText);

  // 5. to 7.
  Json arguments = {{"change_id", *change}};
  std::string undo_operation = operation_id(expected_owner, operation, kUndoTool, arguments);
  arguments["request_id"] = undo_operation;
  Json prepare = {{"command", worker_commands::prepare_action},
                  {"operation", undo_operation},
                  {"tool", std::string(kSavedToolPrefix) + kUndoTool},
                  {"args", arguments}};
  auto prepared = co_await store(std::move(prepare));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  Json read_undo = {{"command", worker_commands::action}, {"operation", undo_operation}};
  auto saved = co_await store(std::move(read_undo));
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  Json result;
  if (const Json* recorded = recorded_result(*saved)) {
    result = *recorded;
  } else {
    // 8. to 10.
    auto offered = co_await known_tool(app, expected_owner, std::string(kUndoTool));
    if (!offered) co_return std::unexpected(std::move(offered.error()));
    if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
    Json params = {{"name", kUndoTool}, {"arguments", arguments}};
    auto called = co_await rpc(std::move(params), app, expected_owner, std::string("tools/call"));
    if (!called) co_return std::unexpected(std::move(called.error()));
    result = std::move(*called);
    if (!is_error(result)) {
      Json finish = {{"command", worker_commands::finish_action}, {"operation", undo_operation}, {"result", result}};
      auto finished = co_await store(std::move(finish));
      if (!finished) co_return std::unexpected(std::move(finished.error()));
    }
  }

  // 11.
  if (is_error(result)) co_return std::unexpected(undo_failure(result));
  co_return Json{{"operation", operation}, {"owner", expected_owner}, {"status", "undone"}};
}

}  // namespace ostrel::ostrel_tools
