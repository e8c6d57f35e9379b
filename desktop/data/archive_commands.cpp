#include "desktop/data/archive_commands.h"

#include "core/worker_commands.h"
#include "desktop/data/data_commands.h"
#include "desktop/data/data_owner.h"
#include "desktop/data/data_state.h"
#include "desktop/sign_in/grant_request.h"
#include "desktop/data/offline_edit_queue.h"
#include "desktop/data/saved_actions.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::ostrel_data {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

boost::asio::awaitable<CommandReply> forward(const CommandCall& call, std::string expected_owner, Json action) {
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto result = co_await local_store::request(call.app, *generation, std::move(expected_owner), std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

Json status_action() { return Json{{"command", worker_commands::archive_status}}; }

// The worker checks the collection and the offset itself.
Json rows_action(const Args& args) {
  return Json{{"command", worker_commands::archive_rows},
              {"collection", args.text("collection")},
              {"offset", args.uint64("offset")}};
}

boost::asio::awaitable<CommandReply> desktop_archive_status(const CommandCall& call, const Args& args) {
  co_return co_await forward(call, args.text("expectedOwner"), status_action());
}

boost::asio::awaitable<CommandReply> desktop_archive_rows(const CommandCall& call, const Args& args) {
  co_return co_await forward(call, args.text("expectedOwner"), rows_action(args));
}

// Downloads the newest export under the archive grant, stores it and answers
// with what is stored now. Holds the data lock throughout.
boost::asio::awaitable<CommandReply> sync_desktop_archive(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  auto& state = call.app.state<DataState>();
  if (!state.lock.try_lock()) co_return std::unexpected(std::string(kDataBusyText));
  app::AsyncLock::Guard permit(&state.lock);

  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const std::string purpose = "archive";
  const std::optional<Json> no_request;
  auto exported = co_await ostrel_account::grant_request(call.app, expected_owner, purpose, no_request);
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  auto owner_id = exported->is_object() ? exported->find("owner_id") : exported->end();
  if (!exported->is_object() || owner_id == exported->end() || *owner_id != Json(expected_owner)) {
    co_return std::unexpected(std::string(kArchiveAccountMismatchText));
  }
  Json save = {{"command", worker_commands::save_archive}, {"archive", std::move(*exported)}};
  auto saved = co_await local_store::request(call.app, *generation, expected_owner, std::move(save));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return co_await local_store::request(call.app, *generation, expected_owner, status_action());
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("desktop_archive_status", app::AsyncBody(desktop_archive_status));
  table.serve("desktop_archive_rows", app::AsyncBody(desktop_archive_rows));
  table.serve("sync_desktop_archive", app::AsyncBody(sync_desktop_archive));
  register_action_commands(table);
  offline_edits::register_commands(table);
}

}  // namespace ostrel::ostrel_data
