#include "desktop/assistant/ostrel_tools/local_areas.h"

namespace ostrel::ostrel_tools {

LocalAreas installed_areas(const app::AppHandle& app) {
  const LocalAreas* areas = app.try_state<LocalAreas>();
  return areas ? *areas : LocalAreas{};
}

}  // namespace ostrel::ostrel_tools
