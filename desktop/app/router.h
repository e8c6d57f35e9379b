// The command router: finds a command by its exact name, extracts its
// arguments in declared order, runs its body and replies to the calling view.
//
// Synchronous commands run and reply inside `route`, on the delivering
// thread. Asynchronous commands are moved whole into a task on the runtime:
// `route` returns at once, and the task extracts, runs and replies, so an
// argument failure of an asynchronous command arrives after `route`
// returned. The router keeps nothing between calls and never logs a call's
// arguments or result: passwords, codes and keys cross this bridge.
#pragma once

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/app/shell.h"

namespace ostrel::app {

// The reply of a body that ended with an exception instead of a result.
inline constexpr char kCommandFailedText[] = "The command could not finish";

class Router {
 public:
  Router(const CommandTable& table, AppHandle app) : table_(table), app_(std::move(app)) {}

  // True when the name belongs to a command: the router has then taken the
  // call and its reply. False for an unknown name: `call` is left untouched
  // and no reply was sent.
  bool route(Call& call) const;

 private:
  const CommandTable& table_;
  AppHandle app_;
};

}  // namespace ostrel::app
