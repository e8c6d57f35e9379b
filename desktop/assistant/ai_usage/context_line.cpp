#include "desktop/assistant/ai_usage/context_line.h"

namespace ostrel::ostrel_ai_usage {

std::string context_line(const app::AppHandle&, std::string_view) { return {}; }

}  // namespace ostrel::ostrel_ai_usage
