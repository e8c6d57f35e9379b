#include "desktop/assistant/ostrel_tools/cloud_call.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/worker_commands.h"
#include "desktop/assistant/agent/turn_events.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/assistant/ostrel_tools/edit_receipts.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"
#include "desktop/assistant/ostrel_tools/tool_results.h"
#include "desktop/assistant/ostrel_tools/trusted_edit_slots.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kSavedToolPrefix[] = "qa:";
constexpr char kReviewToolPrefix[] = "ostrel_";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool read_only(const Json& entry) {
  auto annotations = entry.find("annotations");
  if (annotations == entry.end() || !annotations->is_object()) return false;
  auto hint = annotations->find("readOnlyHint");
  return hint != annotations->end() && *hint == Json(true);
}

asio::awaitable<bool> live(const CloudBridge& bridge) {
  co_return co_await live_turn(bridge.app, bridge.owner, bridge.run, bridge.generation, bridge.stop);
}

asio::awaitable<JsonResult> store(const CloudBridge& bridge, Json command) {
  co_return co_await local_store::request(bridge.app, bridge.generation, bridge.owner, std::move(command));
}

std::expected<std::string, std::string> review_body(const CloudBridge& bridge, const std::string& name,
                                                   const std::string& operation, const Json& arguments) {
  try {
    return json::dump(Json{{"arguments", arguments},
                           {"notice", kReviewNotice},
                           {"operation", operation},
                           {"runId", bridge.run},
                           {"tool", kReviewToolPrefix + name}});
  } catch (const std::exception&) {
    return fail(kReviewNotPreparedText);
  }
}

// Steps 9 and 10: true when the owner allowed the write; the denial result
// when the owner declined; the error text when no decision was had.
asio::awaitable<std::expected<bool, std::string>> ask_owner(const CloudBridge& bridge, const std::string& name,
                                                            const std::string& operation, const Json& arguments) {
  auto body = review_body(bridge, name, operation, arguments);
  if (!body) co_return std::unexpected(std::move(body.error()));
  browser_tools::ReviewRequest request{"POST", browser_tools::kReviewPath, "Bearer " + bridge.token,
                                       browser_tools::given_body(std::move(*body))};
  auto answer = co_await browser_tools::review(std::move(request), bridge.app, bridge.owner, bridge.generation,
                                               bridge.token, bridge.review_limits);
  // Only a 200 answer is the owner's decision; a refused review (body too
  // large, turn gone, too many open) asked nobody.
  if (answer.status != 200) co_return fail(kReviewUnavailableText);
  co_return answer.allowed;
}

}  // namespace

Json denial_result() {
  Json result = tool_error(kDeniedText);
  result["denied"] = true;
  return result;
}

std::string trusted_edit_text(std::string_view tool) {
  std::string words(tool);
  for (char& c : words) {
    if (c == '_') c = ' ';
  }
  return "Trusted edit: saving " + words + " without review";
}

asio::awaitable<JsonResult> call_cloud_tool(CloudBridge bridge, std::string name, Json arguments) {
  // 1. The tool in the current catalogue.
  auto listed = co_await catalog(bridge.app, bridge.owner);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const Json* found = catalog_entry(*listed, name);
  if (found == nullptr) co_return fail(kNotInCatalogText);
  Json entry = *found;

  // 2. to 4. Fields, scope and identity.
  if (arguments.is_null()) arguments = Json::object();
  arguments = canonical(arguments);
  if (!arguments.is_object()) co_return fail(kInvalidFieldsText);
  arguments.erase("request_id");
  arguments.erase("idempotency_key");
  bool reads = read_only(entry);
  if (!bridge.allows_cloud || !bridge.allows_cloud(name, reads)) co_return fail(kScopeRefusedText);
  std::string operation = operation_id(bridge.owner, bridge.run, name, arguments);

  // 5. to 10. A write is saved first, then trusted or reviewed.
  std::optional<EditSlot> slot;
  if (!reads) {
    arguments["request_id"] = operation;
    Json prepare = {{"command", worker_commands::prepare_action},
                    {"operation", operation},
                    {"tool", kSavedToolPrefix + name},
                    {"args", arguments}};
    auto prepared = co_await store(bridge, std::move(prepare));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    Json read = {{"command", worker_commands::action}, {"operation", operation}};
    auto saved = co_await store(bridge, std::move(read));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    if (saved->is_object()) {
      auto recorded = saved->find("result");
      if (recorded != saved->end() && !recorded->is_null()) co_return *recorded;
    }

    bool trusted = bridge.trusted_edits && bridge.trusted_edits->load();
    if (!needs_review(trusted, name, entry)) {
      slot = reserve_edit(bridge.receipts, bridge.run);
      if (!slot) co_return fail(kTrustedEditCapText);
      ostrel_agent::emit(bridge.app, bridge.run, bridge.owner, ostrel_agent::phase::kActivity, trusted_edit_text(name));
    } else {
      auto allowed = co_await ask_owner(bridge, name, operation, arguments);
      if (!allowed) co_return std::unexpected(std::move(allowed.error()));
      if (!*allowed) {
        Json denial = denial_result();
        Json finish = {{"command", worker_commands::finish_action}, {"operation", operation}, {"result", denial}};
        auto finished = co_await store(bridge, std::move(finish));
        if (!finished) co_return std::unexpected(std::move(finished.error()));
        co_return denial;
      }
    }
  }

  // 11. and 12. The call of a live turn.
  if (!co_await live(bridge)) co_return fail(kTurnCancelledText);
  Json params = {{"name", name}, {"arguments", arguments}};
  auto result = co_await rpc(std::move(params), bridge.app, bridge.owner, std::string("tools/call"));
  if (!result) co_return std::unexpected(std::move(result.error()));

  // 13. and 14. Recorded, and a trusted edit's receipt.
  if (!reads && !is_error(*result)) {
    Json finish = {{"command", worker_commands::finish_action}, {"operation", operation}, {"result", *result}};
    auto finished = co_await store(bridge, std::move(finish));
    if (!finished) co_return std::unexpected(std::move(finished.error()));
  }
  if (slot) slot->fill(edit_receipt(name, operation, arguments, *result));

  // 15.
  if (!co_await live(bridge)) co_return fail(kTurnCancelledText);
  co_return std::move(*result);
}

}  // namespace ostrel::ostrel_tools
