// The command entry: the one hook through which the shell delivers every
// call from a page. The shell's own commands ("plugin:<module>|<command>")
// go to their handler, which checks them against the window capabilities;
// they never pass the window guard. For the program's own commands it asks
// the window guard first, then the router; a name the router does not know
// is refused with "Command <name> not found".
#pragma once

#include <functional>
#include <string>

#include "desktop/app/router.h"
#include "desktop/app/shell.h"

namespace ostrel::app {

// Decides whether a call may reach the router; on refusal gives the text.
using CallGuard = std::function<std::optional<std::string>(const Call&)>;

// Takes a call of a shell command and its reply.
using ShellCommandHandler = std::function<void(Call)>;

inline constexpr char kShellCommandPrefix[] = "plugin:";

class CommandEntry {
 public:
  CommandEntry(CallGuard guard, const Router& router, ShellCommandHandler shell_commands = {})
      : guard_(std::move(guard)), router_(router), shell_commands_(std::move(shell_commands)) {}

  void invoke(Call call) const;

 private:
  CallGuard guard_;
  const Router& router_;
  ShellCommandHandler shell_commands_;
};

}  // namespace ostrel::app
