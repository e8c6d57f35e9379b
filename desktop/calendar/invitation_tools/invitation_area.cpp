#include "desktop/calendar/invitation_tools/invitation_area.h"

#include <utility>

#include "desktop/calendar/invitation_tools/catalog.h"

namespace ostrel::invitation_tools {

using json::Json;

namespace {

class Area final : public ostrel_tools::InvitationArea {
 public:
  explicit Area(Services services) : services_(std::move(services)) {}
  Json catalog() const override { return invitation_tools::catalog(); }
  ostrel_tools::AreaResult<Json> call(app::AppHandle app, std::string owner, std::string run, std::uint64_t generation,
                                      std::string token, std::shared_ptr<const std::atomic<bool>> stop,
                                      std::string tool, Json arguments) override {
    Turn turn{std::move(app), std::move(owner), generation, std::move(run), std::move(token), std::move(stop)};
    co_return co_await invitation_tools::call(std::move(tool), std::move(arguments), std::move(turn), services_);
  }

 private:
  Services services_;
};

}  // namespace

std::shared_ptr<ostrel_tools::InvitationArea> invitation_area(Services services) {
  return std::make_shared<Area>(std::move(services));
}

void attach(const app::AppHandle& app) {
  if (auto* areas = app.try_state<ostrel_tools::LocalAreas>()) areas->invitations = invitation_area(program_services());
}

}  // namespace ostrel::invitation_tools
