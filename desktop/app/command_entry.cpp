#include "desktop/app/command_entry.h"

namespace ostrel::app {

namespace {

void refuse(Call& call, std::string text) {
  auto reply = std::move(call.reply);
  if (reply) reply(std::unexpected(std::move(text)));
}

}  // namespace

void CommandEntry::invoke(Call call) const {
  if (call.command.starts_with(kShellCommandPrefix)) {
    if (shell_commands_) {
      shell_commands_(std::move(call));
    } else {
      refuse(call, "Command " + call.command + " not found");
    }
    return;
  }
  if (guard_) {
    if (auto refusal = guard_(call)) {
      refuse(call, std::move(*refusal));
      return;
    }
  }
  if (!router_.route(call)) refuse(call, "Command " + call.command + " not found");
}

}  // namespace ostrel::app
