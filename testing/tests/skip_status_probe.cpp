// The cases the skip status test runs one by one: a pass, a failure, a skip
// for something else and a skip for something scripts/setup installs.

#include <gtest/gtest.h>

#include "testing/setup_skip.h"

TEST(SkipProbe, Passes) { SUCCEED(); }

TEST(SkipProbe, Fails) { FAIL() << "the probe's failing case"; }

TEST(SkipProbe, SkipsForTheMachine) { GTEST_SKIP() << "the probe skips for what the machine lacks"; }

TEST(SkipProbe, SkipsUnlessSetUp) {
  const bool installed = false;
  if (!installed) OSTREL_SKIP_UNLESS_SET_UP() << "the probe's peer is missing";
  FAIL() << "ran past its skip";
}
