// The text of the Instagram worker, embedded when the program is built: the
// small launcher (resources/instagram/worker.py) and the module it runs
// (resources/instagram/instagram_worker.py), whose compiled form the
// interpreter keeps between runs.
#pragma once

#include <string_view>

namespace ostrel::instagram {

std::string_view worker_script();
std::string_view worker_module();

}  // namespace ostrel::instagram
