// The answers the web interface's tests give their views in place of the
// back end: the kept copy is what the real handlers answer now.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/bin_dir.h"
#include "testing/command_answers.h"

namespace ostrel::testing {
namespace {

TEST(CommandAnswers, TheWebTestsReadTheHandlersAnswersAsTheyAre) {
  auto text = command_answers_text(bin_dir());
  ASSERT_TRUE(text) << text.error();
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/" + kCommandAnswersPath, std::ios::binary);
  ASSERT_TRUE(in) << kCommandAnswersPath << " is missing";
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_TRUE(kept.str() == *text) << kCommandAnswersPath
                                   << " differs from what the handlers answer; write it again with "
                                      "build/bin/ostrel-command-answers > "
                                   << kCommandAnswersPath << "\nThey answer now:\n"
                                   << *text;
}

}  // namespace
}  // namespace ostrel::testing
