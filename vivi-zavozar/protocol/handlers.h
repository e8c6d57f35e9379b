// The handler of each command: a store operation on the open Replica that
// takes the decoded fields and gives the reply's `result` or an `Error`.
// Each domain adds its own handlers to the table; a command is given at most
// one handler, and one without a handler answers `UnsupportedSchema`.
#pragma once

#include <array>
#include <functional>

#include "core/json.h"
#include "protocol/commands.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

using Handler = std::function<Result<json::Json>(Replica&, const json::Json& fields)>;

class Handlers {
 public:
  void add(Command command, Handler handler);
  bool served(Command command) const;
  Result<json::Json> run(Command command, Replica& replica, const json::Json& fields) const;

 private:
  std::array<Handler, kCommandCount> handlers_{};
};

}  // namespace ostrel::worker
