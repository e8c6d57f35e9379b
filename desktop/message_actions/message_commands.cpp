#include "desktop/message_actions/message_commands.h"

#include "desktop/message_actions/access_modes.h"
#include "desktop/message_actions/thread_reads.h"

namespace ostrel::message_actions {

namespace {

app::CommandReply set_access_body(const app::CommandCall& call, const app::Args& args) {
  messaging_set_access(call.app, args.text("source"), args.text("accessMode"));
  return json::Json(nullptr);
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("messaging_set_access", app::SyncBody(set_access_body));
  register_thread_commands(table);
}

}  // namespace ostrel::message_actions
