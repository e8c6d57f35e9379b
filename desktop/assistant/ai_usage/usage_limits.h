// Reads the error texts that agent runtimes produce and tells whether one
// says that the owner's plan, rate or quota limit was hit. Pure: no store,
// no state, never fails.
#pragma once

#include <string_view>

namespace ostrel::ostrel_ai_usage::limits {

// True when the text names a usage, rate or quota limit (case does not
// matter, "429" must stand as a whole word), and false for any context-size
// error ("context length", "context window", "maximum context"), even one
// that also speaks of a limit.
bool is_usage_limit_error(std::string_view text);

}  // namespace ostrel::ostrel_ai_usage::limits
