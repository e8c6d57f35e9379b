#include "core/percent.h"

#include <gtest/gtest.h>

namespace ostrel::percent {
namespace {

TEST(Percent, DecodesEscapesAndKeepsWhatIsNotOne) {
  struct Case {
    std::string in, kept, form;
  };
  const Case cases[] = {{"a%20b", "a b", "a b"},
                        {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
                        {"a+b", "a+b", "a b"},
                        {"%2B", "+", "+"},
                        {"100%", "100%", "100%"},
                        {"%4", "%4", "%4"},
                        {"%zz%41", "%zzA", "%zzA"},
                        {"%00", std::string(1, '\0'), std::string(1, '\0')}};
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.in), c.kept) << c.in;
    EXPECT_EQ(decode(c.in, Plus::Space), c.form) << c.in;
  }
}

}  // namespace
}  // namespace ostrel::percent
