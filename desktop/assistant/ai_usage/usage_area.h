// The agent's `get_ai_usage` tool as the data tool bridge reaches it: the
// bridge's AI usage area, put in place when the application starts. A call
// holds the usage service's store lock for its whole answer.
#pragma once

#include <memory>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"

namespace ostrel::ai_usage {

// The one tool definition the bridge lists.
json::Json catalog();
// One call's answer or its error text; it blocks (the bridge runs it on the
// blocking pool).
std::expected<json::Json, std::string> call(const app::AppHandle& app, const json::Json& arguments);

std::shared_ptr<ostrel_tools::AiUsageReport> usage_area();
// Installs the AI usage area among the bridge's local areas.
void attach(const app::AppHandle& app);

}  // namespace ostrel::ai_usage
