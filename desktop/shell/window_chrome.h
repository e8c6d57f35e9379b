// Window reveal: a window that is created hidden is shown once its page has
// loaded, and at the latest after a delay, so a page that never finishes
// loading still gets its window on screen.
#pragma once

#include <string>

#include "desktop/app/area_services.h"

namespace ostrel::window_chrome {

inline constexpr app::Seconds kNewWindowRevealDelay{1.5};

// Asks for `label` to be shown when its page loads, at the latest after
// `delay`; at once when its page has loaded already.
void reveal_when_loaded(const app::AppHandle& app, const std::string& label, app::Seconds delay);

// For a window just built hidden: what is known of its label is forgotten
// (an earlier window of that label may have loaded), and the window is shown
// once its own page has loaded, at the latest after `kNewWindowRevealDelay`.
void reveal_new_window(const app::AppHandle& app, const std::string& label);

// Called when the page of a web view finished loading: remembers it, and
// shows the window of that label when it was waiting for it.
void page_loaded(const app::AppHandle& app, const std::string& label);

}  // namespace ostrel::window_chrome
