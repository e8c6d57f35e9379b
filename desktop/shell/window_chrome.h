// Window reveal: a window that is created hidden is shown once its page has
// loaded, and at the latest after a delay, so a page that never finishes
// loading still gets its window on screen.
#pragma once

#include <string>

#include "desktop/app/area_services.h"

namespace ostrel::window_chrome {

inline constexpr app::Seconds kSettingsRevealDelay{1.5};

// Asks for `label` to be shown when its page loads, at the latest after
// `delay`. A second request while one is pending shows the window at once.
void reveal_when_loaded(const app::AppHandle& app, const std::string& label, app::Seconds delay);

// For a window that a page created hidden: any earlier reveal request of its
// label is dropped, and the window is shown once its page has loaded; the
// settings window at the latest after `kSettingsRevealDelay`.
void reveal_new_window(const app::AppHandle& app, const std::string& label);

// Called when the page of a window's own web view finished loading.
void page_loaded(const app::AppHandle& app, const std::string& label);

}  // namespace ostrel::window_chrome
