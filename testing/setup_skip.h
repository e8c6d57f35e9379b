#pragma once

// A test that needs what scripts/setup installs (Node.js and the scripted
// peers' packages, the tool servers' packages, dbus, Evolution Data Server,
// the de_DE.UTF-8 locale) skips without it, saying what is missing:
//
//   if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer";
//
// Where the setup has run, as in CI (OSTREL_REQUIRE_SETUP=1, which .ci/run
// sets and scripts/test passes on), the same absence fails the test: a skip
// there would count a test that never ran.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace ostrel::testing {

inline bool setup_required() {
  const char* value = std::getenv("OSTREL_REQUIRE_SETUP");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace ostrel::testing

// One statement, as GTEST_SKIP() is: a skip, or a fatal failure where the
// setup is required.
#define OSTREL_SKIP_UNLESS_SET_UP()                                                                    \
  return GTEST_MESSAGE_(::ostrel::testing::setup_required()                                          \
                            ? "Missing, although scripts/setup installs it (OSTREL_REQUIRE_SETUP)"   \
                            : "Skipped",                                                             \
                        ::ostrel::testing::setup_required() ? ::testing::TestPartResult::kFatalFailure \
                                                            : ::testing::TestPartResult::kSkip)
