// The command entry: the one hook through which the shell delivers every
// call of the program's own commands. It asks the window guard first, then
// the router; a name the router does not know is refused with
// "Command <name> not found".
#pragma once

#include <functional>
#include <string>

#include "desktop/app/router.h"
#include "desktop/app/shell.h"

namespace ostrel::app {

// Decides whether a call may reach the router; on refusal gives the text.
using CallGuard = std::function<std::optional<std::string>(const Call&)>;

class CommandEntry {
 public:
  CommandEntry(CallGuard guard, const Router& router) : guard_(std::move(guard)), router_(router) {}

  void invoke(Call call) const;

 private:
  CallGuard guard_;
  const Router& router_;
};

}  // namespace ostrel::app
