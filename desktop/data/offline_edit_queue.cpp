#include "desktop/data/offline_edit_queue.h"

#include <chrono>

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/action_validation.h"
#include "desktop/data/data_owner.h"
#include "desktop/data/offline_edit_replay.h"
#include "desktop/data/offline_edits_state.h"

namespace ostrel::offline_edits {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;
using local_store::NamedStoreResult;
using local_store::StoreFailure;

void announce(const app::AppHandle& app, const std::string& owner) {
  try {
    app.emit(kChangedEvent, Json{{"owner", owner}});
  } catch (const std::exception&) {
    // A window that cannot take the event reads the queue again later.
  }
}

boost::asio::awaitable<CommandReply> queue_offline_edit(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string kind = args.text("kind");
  const std::string record = args.text("record");
  const Json base = args.at("base");
  const Json changes = args.at("changes");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto edit_tool = tool(kind);
  if (!edit_tool) co_return std::unexpected(std::move(edit_tool.error()));
  if (!changes.is_object()) co_return std::unexpected(std::string(kChooseFieldsText));
  Json checked = changes;
  checked[edit_tool->record_member] = record;
  if (auto valid = ostrel_data::validate_action(edit_tool->tool, checked); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }

  auto held = co_await call.app.state<OfflineEditsState>().lock.lock();
  auto id = local_store::request_id();
  auto request = local_store::request_id();
  if (!id || !request) co_return std::unexpected(std::string(!id ? id.error() : request.error()));
  Json queue_args = {{"id", *id}, {"request", *request}, {"kind", kind},
                     {"record", record}, {"base", base},   {"changes", changes}};
  const std::string queue_operation = "queue";
  auto queued = co_await replica_named(call.app, *generation, expected_owner, queue_operation, std::move(queue_args));
  if (!queued) {
    // An open edit of the record that was already sent or waits for review,
    // or a full queue.
    if (queued.error().worker_error == "OperationConflict") co_return std::unexpected(std::string(kQueuedConflictText));
    co_return std::unexpected(std::move(queued.error().text));
  }
  announce(call.app, expected_owner);
  co_return std::move(*queued);
}

boost::asio::awaitable<CommandReply> list_offline_edits(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  Json filters = {{"kind", args.at("kind")}, {"record", args.at("record")}};
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const std::string list_operation = "list";
  co_return co_await replica(call.app, *generation, expected_owner, list_operation, std::move(filters));
}

boost::asio::awaitable<CommandReply> discard_offline_edit(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string id = args.text("id");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto held = co_await call.app.state<OfflineEditsState>().lock.lock();
  const std::string discard_operation = "discard";
  const Json id_args = {{"id", id}};
  auto discarded = co_await replica(call.app, *generation, expected_owner, discard_operation, id_args);
  if (!discarded) co_return std::unexpected(std::move(discarded.error()));
  announce(call.app, expected_owner);
  co_return std::move(*discarded);
}

boost::asio::awaitable<CommandReply> retry_offline_edit(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string id = args.text("id");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto held = co_await call.app.state<OfflineEditsState>().lock.lock();
  const std::string retry_operation = "retry";
  const Json id_args = {{"id", id}};
  co_return co_await replica(call.app, *generation, expected_owner, retry_operation, id_args);
}

const Json* listed_edit(const Json& listed, const std::string& id) {
  auto edits = listed.find("edits");
  if (edits == listed.end() || !edits->is_array()) return nullptr;
  for (const auto& edit : *edits) {
    if (edit.is_object() && edit.contains("id") && edit["id"] == Json(id)) return &edit;
  }
  return nullptr;
}

boost::asio::awaitable<CommandReply> resolve_offline_edit(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string id = args.text("id");
  const Json choices = args.at("choices");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto held = co_await call.app.state<OfflineEditsState>().lock.lock();
  const std::string list_operation = "list";
  const Json no_args = Json::object();
  auto listed = co_await replica(call.app, *generation, expected_owner, list_operation, no_args);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const Json* edit = listed_edit(*listed, id);
  if (edit == nullptr) co_return std::unexpected(std::string(kNotWaitingText));
  auto edit_tool = tool(edit->value("kind", Json()).is_string() ? (*edit)["kind"].get<std::string>() : "");
  if (!edit_tool) co_return std::unexpected(std::move(edit_tool.error()));
  if (!choices.is_object()) co_return std::unexpected(std::string(kChooseVersionText));
  Json record = edit->contains("record") ? (*edit)["record"] : Json("");
  for (const auto& [field, choice] : choices.items()) {
    if (!choice.is_object() || !choice.contains("value")) continue;
    Json single = {{edit_tool->record_member, record}, {field, choice["value"]}};
    if (auto valid = ostrel_data::validate_action(edit_tool->tool, single); !valid) {
      co_return std::unexpected(std::move(valid.error()));
    }
  }
  auto request = local_store::request_id();
  if (!request) co_return std::unexpected(std::move(request.error()));
  Json resolve_args = {{"id", id}, {"request", *request}, {"choices", choices}};
  const std::string resolve_operation = "resolve";
  auto resolved = co_await replica(call.app, *generation, expected_owner, resolve_operation, std::move(resolve_args));
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  announce(call.app, expected_owner);
  co_return std::move(*resolved);
}

boost::asio::awaitable<CommandReply> sync_command(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  co_return co_await sync_offline_edits(call.app, expected_owner);
}

}  // namespace

std::expected<EditTool, std::string> tool(std::string_view kind) {
  if (kind == "contact") return EditTool{"update_person", "person_id"};
  if (kind == "event") return EditTool{"update_event", "event_id"};
  return std::unexpected(std::string(kChooseKindText));
}

Async<std::uint64_t> owner(app::AppHandle app, std::string expected_owner) {
  co_return co_await ostrel_data::owner(std::move(app), std::move(expected_owner));
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

boost::asio::awaitable<NamedStoreResult> replica_named(app::AppHandle app, std::uint64_t generation, std::string owner,
                                                       std::string operation, Json args) {
  Json command = {{"args", std::move(args)}, {"command", worker_commands::offline_edits}, {"now", unix_now()},
                  {"operation", std::move(operation)}};
  auto result = co_await local_store::request_named(app, generation, owner, std::move(command));
  if (!result) co_return result;
  auto named = result->is_object() ? result->find("owner") : result->end();
  if (!result->is_object() || named == result->end() || *named != Json(owner)) {
    co_return std::unexpected(StoreFailure{std::string(ostrel_account::kAccountChangedText), std::nullopt});
  }
  co_return result;
}

Async<Json> replica(app::AppHandle app, std::uint64_t generation, std::string owner, std::string operation,
                    Json args) {
  auto result = co_await replica_named(std::move(app), generation, std::move(owner), std::move(operation),
                                       std::move(args));
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return std::move(*result);
}

Async<Json> cache_contact(app::AppHandle app, std::uint64_t generation, std::string owner, Json person) {
  const std::string operation = "cache_contact";
  Json args = {{"person", std::move(person)}};
  co_return co_await replica(std::move(app), generation, std::move(owner), operation, std::move(args));
}

boost::asio::awaitable<std::optional<Json>> cached_contact(app::AppHandle app, std::uint64_t generation,
                                                           std::string owner, std::string record) {
  const std::string operation = "cached_contact";
  Json args = {{"record", std::move(record)}};
  auto result = co_await replica(std::move(app), generation, std::move(owner), operation, std::move(args));
  if (!result) co_return std::nullopt;
  auto cached = result->find("cached");
  if (cached == result->end() || cached->is_null()) co_return std::nullopt;
  co_return *cached;
}

void register_commands(app::CommandTable& table) {
  table.serve("queue_offline_edit", app::AsyncBody(queue_offline_edit));
  table.serve("list_offline_edits", app::AsyncBody(list_offline_edits));
  table.serve("discard_offline_edit", app::AsyncBody(discard_offline_edit));
  table.serve("retry_offline_edit", app::AsyncBody(retry_offline_edit));
  table.serve("resolve_offline_edit", app::AsyncBody(resolve_offline_edit));
  table.serve("sync_offline_edits", app::AsyncBody(sync_command));
}

}  // namespace ostrel::offline_edits
