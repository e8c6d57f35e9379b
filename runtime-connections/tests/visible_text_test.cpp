#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime-connections/visible_text.h"

namespace ostrel::runtimes::local {
namespace {

struct Case {
  const char* raw;
  const char* visible;
};

const Case kCases[] = {
    {"", ""},
    {"plain answer", "plain answer"},
    {"<think>plan</think>answer", "answer"},
    {"a<think>x</think>b<think>y</think>c", "abc"},
    {"Hello <think>plan</think> world", "Hello  world"},
    {"before<think>never closed", "before"},
    {"before <th<think>never closed", "before <th"},  // an unfinished section keeps a partial tag
    {"held <", "held "},
    {"held <t", "held "},
    {"held <think", "held "},
    {"not a tag <thinking", "not a tag <thinking"},
    {"<<", "<"},
    {"x<</think>", "x<</think>"},  // a closing tag alone stays
    {"a<<think>b</think>x", "a<x"},
    {"a<<think>b</think>th", "a"},  // the held ending spans a finished section
    {"a<<think>b</think>think words", "a<think words"},  // and is let go once it cannot be a tag
    {"<THINK>loud</THINK>", "<THINK>loud</THINK>"},
    {"  spaces stay  ", "  spaces stay  "},
    {"<think></think>", ""},
    {"x</think><think>y", "x</think>"},
};

TEST(VisibleText, LeavesOutReasoningAndHoldsBackPartialTags) {
  for (const auto& c : kCases) EXPECT_EQ(visible_text(c.raw), c.visible) << c.raw;
}

TEST(VisibleText, GrowingTextMatchesTheWholeAtEverySplit) {
  for (const auto& c : kCases) {
    std::string raw = c.raw;
    // One byte at a time, checked after every byte.
    VisibleText growing;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      growing.append(raw.substr(i, 1));
      ASSERT_EQ(growing.text(), visible_text(raw.substr(0, i + 1))) << raw << " after " << i + 1;
      ASSERT_EQ(growing.size(), growing.text().size()) << raw;
    }
    // Two pieces split at each point.
    for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
      VisibleText two;
      two.append(raw.substr(0, cut));
      two.append(raw.substr(cut));
      EXPECT_EQ(two.text(), c.visible) << raw << " cut at " << cut;
    }
  }
}

TEST(VisibleText, HandsOutTheTailAndKnowsCharacterBoundaries) {
  VisibleText text;
  text.append("caf\xC3\xA9<thi");
  EXPECT_EQ(text.text(), "caf\xC3\xA9");
  EXPECT_EQ(text.from(3), "\xC3\xA9");
  EXPECT_TRUE(text.boundary(3));
  EXPECT_FALSE(text.boundary(4));
  EXPECT_TRUE(text.boundary(5));
  EXPECT_FALSE(text.boundary(6));
  text.append("nk>hidden</think> ok");
  EXPECT_EQ(text.from(5), " ok");
}

}  // namespace
}  // namespace ostrel::runtimes::local
