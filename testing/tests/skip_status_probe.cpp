// The cases the skip status test runs one by one: a pass, a failure, a skip
// for something else and a skip for something scripts/setup installs,
// bubblewrap's among them.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/sandbox_skip.h"
#include "testing/setup_skip.h"

TEST(SkipProbe, Passes) { SUCCEED(); }

TEST(SkipProbe, Fails) { FAIL() << "the probe's failing case"; }

TEST(SkipProbe, SkipsForTheMachine) { GTEST_SKIP() << "the probe skips for what the machine lacks"; }

TEST(SkipProbe, SkipsUnlessSetUp) {
  const bool installed = false;
  if (!installed) OSTREL_SKIP_UNLESS_SET_UP() << "the probe's peer is missing";
  FAIL() << "ran past its skip";
}

// A sandbox the probe cannot have: its program missing, or present (this
// shell stands for it) but refused by the kernel.
TEST(SkipProbe, SkipsWithoutTheSandboxProgram) {
  OSTREL_SKIP_WITHOUT_SANDBOX(std::optional<std::string>("bubblewrap is not installed"), "/nonexistent/bwrap");
  FAIL() << "ran past its skip";
}

TEST(SkipProbe, SkipsWhereTheSandboxIsRefused) {
  OSTREL_SKIP_WITHOUT_SANDBOX(std::optional<std::string>("no namespaces here"), "/bin/sh");
  FAIL() << "ran past its skip";
}

TEST(SkipProbe, RunsWithTheSandbox) {
  OSTREL_SKIP_WITHOUT_SANDBOX(std::optional<std::string>(), "/bin/sh");
  SUCCEED();
}
