// What a child that did not end in time was doing, for a test's failure
// message: each thread's stack as gdb shows it (when gdb is installed and may
// attach), and each thread's name, state and kernel wait channel.
#pragma once

#include <expected>
#include <string>

#include <sys/types.h>

#include "core/process.h"

namespace ostrel::testing {

// The threads of a running process, described; never stops it for long.
std::string where_stuck(pid_t pid);

// Describes the running child (`where_stuck`), then kills it and collects
// what it wrote to standard error before; answers the description.
std::string describe_and_end(process::Child& child);

// Waits for the child's end until the deadline. A child still running then
// is described (`where_stuck`), killed, and the description is the error.
std::expected<int, std::string> wait_or_describe(process::Child& child, process::Clock::time_point deadline);

}  // namespace ostrel::testing
