#include "desktop/assistant/ai_usage/usage_area.h"

#include "desktop/assistant/ai_usage/usage_service.h"
#include "desktop/assistant/ai_usage/usage_tool.h"

namespace ostrel::ai_usage {
namespace {

class Area : public ostrel_tools::AiUsageReport {
 public:
  json::Json catalog() const override { return ai_usage::catalog(); }
  std::expected<json::Json, std::string> report(const app::AppHandle& app, const json::Json& arguments) override {
    return call(app, arguments);
  }
};

}  // namespace

json::Json catalog() { return json::Json::array({ostrel_ai_usage::tool_definition()}); }

std::expected<json::Json, std::string> call(const app::AppHandle& app, const json::Json& arguments) {
  return with_store(app, [&](ostrel_ai_usage::Store& store) { return ostrel_ai_usage::tool_output(store, arguments); });
}

std::shared_ptr<ostrel_tools::AiUsageReport> usage_area() { return std::make_shared<Area>(); }

void attach(const app::AppHandle& app) {
  if (auto* areas = app.try_state<ostrel_tools::LocalAreas>()) areas->ai_usage = usage_area();
}

}  // namespace ostrel::ai_usage
