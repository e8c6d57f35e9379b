// The state objects of the areas not built yet, as they stand at start:
// empty slots and tables, free locks, flags false and counters at zero.
// They are registered already so that the exit sequence and the start-up
// sweeps can set their flags, counters and sweep times. Each type moves
// into its area's folder once the area is built there, as the built areas'
// states sit in theirs.
#pragma once

#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/linkedin/linkedin_state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/json.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"

namespace ostrel {

namespace social_mirror {
struct SocialMirrorState {
  app::AsyncLock sweep_lock, settings_lock;
  app::JsonMap queues;
  app::SweepClock sweeps;
};
}  // namespace social_mirror
}  // namespace ostrel
