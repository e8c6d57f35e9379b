#include "desktop/calendar/calendar_tools/calendar_area.h"

#include <utility>

#include "desktop/calendar/calendar_tools/catalog.h"
#include "desktop/calendar/calendar_tools/readback.h"
#include "desktop/calendar/calendar_tools/receipts.h"
#include "desktop/calendar/calendar_tools/saved_execution.h"
#include "desktop/calendar/calendar_tools/tool_client.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

class Area final : public ostrel_tools::CalendarArea {
 public:
  Json catalog() const override { return calendar_tools::catalog(); }
  ostrel_tools::AreaResult<Json> rpc(app::AppHandle app, std::string owner, std::string purpose,
                                     Json params) override {
    return calendar_tools::rpc(std::move(app), std::move(owner), std::move(purpose), "tools/call", std::move(params));
  }
  bool needs_connection(std::string_view error) const override { return calendar_tools::needs_connection(error); }
  Json not_connected_result() const override { return calendar_tools::not_connected_result(); }
  Json connection_card(std::string_view tool, std::string_view operation) const override {
    return calendar_tools::connection_card(tool, operation);
  }
  ostrel_tools::AreaResult<Json> execute_saved(app::AppHandle app, std::string owner, std::uint64_t generation,
                                               std::string operation, std::function<bool()> live) override {
    return calendar_tools::execute_saved(std::move(app), std::move(owner), generation, std::move(operation),
                                         std::move(live));
  }
  bool verified(const Json& result) const override { return calendar_tools::verified(result); }
  Json transport(std::string_view error) const override { return calendar_tools::transport(error); }
  std::optional<Json> receipt(std::string_view tool, std::string_view operation, const Json& arguments,
                              const Json& result) const override {
    return calendar_tools::receipt(tool, operation, arguments, result);
  }
};

}  // namespace

std::shared_ptr<ostrel_tools::CalendarArea> calendar_area() { return std::make_shared<Area>(); }

void attach(const app::AppHandle& app) {
  if (auto* areas = app.try_state<ostrel_tools::LocalAreas>()) areas->calendar = calendar_area();
}

}  // namespace ostrel::calendar_tools
