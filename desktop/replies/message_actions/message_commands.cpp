#include "desktop/replies/message_actions/message_commands.h"

#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/confirmation.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/thread_reads.h"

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
  register_prepare_command(table);
  register_confirm_command(table);
}

}  // namespace ostrel::message_actions
