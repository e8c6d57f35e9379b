// Built into every GoogleTest program of the tree: a run in which every test
// that ran was skipped ends with status 77, which CTest reports as skipped
// (SKIP_RETURN_CODE 77). GoogleTest itself ends such a run with status 0,
// and CTest counted a test that never ran as passed. A run with a test that
// passed or failed ends as GoogleTest ends it.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class EveryTestSkipped : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (!unit.Passed() || unit.test_to_run_count() == 0) return;
    if (unit.skipped_test_count() != unit.test_to_run_count()) return;
    std::fflush(stdout);
    std::exit(77);
  }
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EveryTestSkipped);
  return true;
}();

}  // namespace
