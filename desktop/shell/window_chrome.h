// Window reveal: a window that is created hidden is shown once its page has
// loaded, and at the latest after a delay, so a page that never finishes
// loading still gets its window on screen.
#pragma once

#include <string>

#include "desktop/app/area_services.h"

namespace ostrel::window_chrome {

// Asks for `label` to be shown when its page loads, at the latest after
// `delay`. A second request while one is pending shows the window at once.
void reveal_when_loaded(const app::AppHandle& app, const std::string& label, app::Seconds delay);

// Called when the page of a window's own web view finished loading.
void page_loaded(const app::AppHandle& app, const std::string& label);

}  // namespace ostrel::window_chrome
