// What a runtime offers before a turn starts: `ostrel_agent_models` (the
// models of a runtime's session with their effort levels) and
// `ostrel_hosted_connectors` (the hosted connectors of Claude or Codex).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/app/command_table.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/effort_probe.h"

namespace ostrel::ostrel_agent {

inline constexpr char kModelFolder[] = "agent-models";
inline constexpr char kChooseAssistantText[] = "Choose a supported assistant";
inline constexpr char kModelFolderText[] = "Could not prepare the model check";

struct ModelsLimits {
  runtimes::acp::ClientLimits client;
  runtimes::acp::ProbeLimits probe;
};

// {"current", "models"} of `runtime` ("claude", "cursor" or "codex"): the
// runtime started once in the "agent-models" folder of `data_dir` with its
// default chat model, its models probed for their effort levels, then
// ended. Blocks its thread.
std::expected<json::Json, std::string> agent_models(std::string_view runtime,
                                                    const std::optional<std::filesystem::path>& data_dir,
                                                    const ModelsLimits& limits = {});

void register_runtime_model_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_agent
