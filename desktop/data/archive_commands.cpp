#include "desktop/data/archive_commands.h"

#include "desktop/data/data_owner.h"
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

Json status_action() { return Json{{"command", "archive_status"}}; }

// The worker checks the collection and the offset itself.
Json rows_action(const Args& args) {
  return Json{{"command", "archive_rows"}, {"collection", args.text("collection")}, {"offset", args.uint64("offset")}};
}

boost::asio::awaitable<CommandReply> desktop_archive_status(const CommandCall& call, const Args& args) {
  co_return co_await forward(call, args.text("expectedOwner"), status_action());
}

boost::asio::awaitable<CommandReply> desktop_archive_rows(const CommandCall& call, const Args& args) {
  co_return co_await forward(call, args.text("expectedOwner"), rows_action(args));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("desktop_archive_status", app::AsyncBody(desktop_archive_status));
  table.serve("desktop_archive_rows", app::AsyncBody(desktop_archive_rows));
}

}  // namespace ostrel::ostrel_data
