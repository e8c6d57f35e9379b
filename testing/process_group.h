// Whether a process group still has a running process, for tests that check
// that a killed group is gone. Killed processes whose parent has not reaped
// them yet (zombies) do not count: they run nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace ostrel::testing {

inline bool group_running(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the open and the read fails the read
    // (ESRCH): the stream's own read turns that into a failed stream and an
    // empty line, where reading its buffer directly threw out of the test.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Gives the group up to a second to go.
inline bool group_outlives_kill(pid_t group) {
  for (int i = 0; i < 100 && group_running(group); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return group_running(group);
}

}  // namespace ostrel::testing
