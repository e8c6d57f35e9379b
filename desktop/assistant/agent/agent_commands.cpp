#include "desktop/assistant/agent/agent_commands.h"

#include <utility>

#include "desktop/assistant/agent/control_commands.h"
#include "desktop/assistant/agent/turn_request.h"

namespace ostrel::ostrel_agent {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;

template <typename T>
CommandReply reply(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return json::Json(std::move(*result));
}

asio::awaitable<CommandReply> start_turn_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await start_ostrel_turn(call.app, TurnRequest::from_args(args)));
}

asio::awaitable<CommandReply> control_command(const CommandCall& call, const Args& args) {
  auto done = co_await control_ostrel_agent(call.app, args.text("expectedOwner"), args.text("action"));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return json::Json(nullptr);
}

asio::awaitable<CommandReply> cancel_command(const CommandCall& call, const Args& args) {
  co_await cancel_ostrel_turn(call.app, args.text("runId"));
  co_return json::Json(nullptr);
}

asio::awaitable<CommandReply> steer_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await steer_ostrel_turn(call.app, args.text("expectedOwner"), args.text("runId"),
                                             args.text("steerId"), args.text("text")));
}

asio::awaitable<CommandReply> permission_command(const CommandCall& call, const Args& args) {
  auto done = co_await answer_ostrel_permission(call.app, args.text("expectedOwner"), args.text("runId"),
                                                args.text("requestId"), args.text("optionId"));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return json::Json(nullptr);
}

asio::awaitable<CommandReply> history_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await ostrel_agent_history(call.app, args.text("expectedOwner")));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("start_ostrel_turn", app::AsyncBody(start_turn_command));
  table.serve("control_ostrel_agent", app::AsyncBody(control_command));
  table.serve("cancel_ostrel_turn", app::AsyncBody(cancel_command));
  table.serve("steer_ostrel_turn", app::AsyncBody(steer_command));
  table.serve("ostrel_agent_history", app::AsyncBody(history_command));
  table.serve("answer_ostrel_permission", app::AsyncBody(permission_command));
}

}  // namespace ostrel::ostrel_agent
