// Reads the error texts that agent runtimes produce: whether one says that
// the owner's plan, rate or quota limit was hit, and when that limit resets
// when the text names it, in the machine's local time. Pure: no store, no
// state of their own, never fail; an answer they cannot give is none.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/assistant/ai_usage/time_text.h"

namespace ostrel::ostrel_ai_usage::limits {

// True when the text names a usage, rate or quota limit (case does not
// matter, "429" must stand as a whole word), and false for any context-size
// error ("context length", "context window", "maximum context"), even one
// that also speaks of a limit.
bool is_usage_limit_error(std::string_view text);

// The reset instant a limit text names: a dated reset ("resets Jan 5 at
// 3pm", "try again at March 3, 2025 9:15am") first, else a time of day
// ("try again at 3:30 PM"), the next one after `now`. A dated reset without
// a year that passed more than 24 hours ago is taken as next year's.
std::optional<Instant> parse_reset(std::string_view text, Instant now);

// The instant at which the local clock shows `day` at hour:minute:00; the
// earlier one when it occurs twice, none when it does not occur.
std::optional<Instant> local(date::year_month_day day, unsigned hour, unsigned minute);

}  // namespace ostrel::ostrel_ai_usage::limits
