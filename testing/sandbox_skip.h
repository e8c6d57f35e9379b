#pragma once

// A test that needs bubblewrap's namespaces skips where it cannot have them,
// saying why: where the program itself is missing, as a skip for what
// scripts/setup installs (a failure where the setup is required); where it
// is there but the kernel refuses its namespaces, as a skip for the machine.
//
//   OSTREL_SKIP_WITHOUT_SANDBOX(cursor::sandbox_problem(home), cursor::kSandboxProgram);

#include <filesystem>

#include "testing/setup_skip.h"

#define OSTREL_SKIP_WITHOUT_SANDBOX(problem, program)                                       \
  do {                                                                                     \
    if (auto sandbox_reason = (problem)) {                                                 \
      if (!std::filesystem::exists(program)) OSTREL_SKIP_UNLESS_SET_UP() << *sandbox_reason; \
      GTEST_SKIP() << *sandbox_reason;                                                     \
    }                                                                                      \
  } while (false)
