#include "desktop/sources/photos/index_session.h"

namespace ostrel::photos::index {

void stop() {
  with([](IndexSession& s) {
    s.generation += 1;
    s.running = false;
    s.owner.reset();
    s.phase = "stopped";
    s.user_paused = false;
    s.active.reset();
    s.fallback_error.reset();
    return true;
  });
}

}  // namespace ostrel::photos::index
