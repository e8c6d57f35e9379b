// The text of the Instagram worker script (resources/instagram/worker.py),
// embedded when the program is built.
#pragma once

#include <string_view>

namespace ostrel::instagram {

std::string_view worker_script();

}  // namespace ostrel::instagram
