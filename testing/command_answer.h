// One asynchronous command run through its command table as the router runs
// it (arguments extracted by the command's parameters, then its body), and
// its answer as the interface gets it: its JSON, or its text.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "desktop/app/arguments.h"
#include "desktop/app/command_table.h"

namespace ostrel::testing {

struct CommandAnswer {
  std::optional<json::Json> value;
  std::string error;
};

// `run` waits for a task on the application's runtime and gives its result.
template <typename Run>
CommandAnswer invoke_command(const app::CommandTable& table, const app::AppHandle& app, const char* command,
                             const json::Json& args, Run&& run) {
  const auto* entry = table.find(command);
  if (entry == nullptr || !entry->async_body) return {std::nullopt, std::string("no asynchronous command ") + command};
  auto extracted = app::extract_args(command, entry->params, args);
  if (!extracted) return {std::nullopt, extracted.error()};
  app::CommandCall call{app, "main"};
  auto reply = run(entry->async_body(call, *extracted));
  if (!reply) return {std::nullopt, reply.error()};
  return {std::get<json::Json>(*reply), ""};
}

}  // namespace ostrel::testing
