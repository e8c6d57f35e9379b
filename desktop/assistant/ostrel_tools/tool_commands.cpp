#include "desktop/assistant/ostrel_tools/tool_commands.h"

#include <utility>

#include "desktop/assistant/ostrel_tools/undo.h"

namespace ostrel::ostrel_tools {

namespace {

boost::asio::awaitable<app::CommandReply> undo_command(const app::CommandCall& call, const app::Args& args) {
  co_return co_await undo_trusted_ostrel_edit(call.app, args.text("expectedOwner"), args.text("operation"));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("undo_trusted_ostrel_edit", app::AsyncBody(undo_command));
}

}  // namespace ostrel::ostrel_tools
