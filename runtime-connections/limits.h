// The waits of the runtime connections in one place. The program uses the
// defaults; tests and the command harness shorten them for the whole
// process before the first call that waits.
#pragma once

#include <chrono>

namespace ostrel::runtimes {

struct Limits {
  // How long a sign-in status command may run before its group is killed.
  std::chrono::milliseconds status_probe{8000};
  // How often a running status command is asked whether it has ended.
  std::chrono::milliseconds poll{25};
};

Limits limits();
void set_limits(const Limits& limits);

}  // namespace ostrel::runtimes
