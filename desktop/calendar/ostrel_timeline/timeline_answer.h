// The account service's timeline answer rebuilt for the interface: every
// field through its rule, every list capped, every record without its key
// fields dropped, every other key left behind. An answer of any shape gives
// a cleaned timeline: {"status":"ok","today","end","next","days"}.
#pragma once

#include "core/json.h"

namespace ostrel::ostrel_timeline {

inline constexpr std::size_t kMaxTimelineDays = 14;
inline constexpr int kMaxPhotoCount = 10'000;

json::Json sanitize_timeline(const json::Json& answer);

}  // namespace ostrel::ostrel_timeline
