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

TEST(VisibleText, TakesPlainPiecesOnlyWhereTheyJoinUnchanged) {
  struct PlainCase {
    const char* before;
    const char* piece;
    bool taken;
  };
  const PlainCase kPlain[] = {
      {"", "word", true},
      {"answer", " more", true},
      {"a<think>x</think>b", "c", false},  // the bytes after a tag are not settled yet
      {"held <", "think>", false},       // the held "<" may start a tag
      {"held <th", "x", false},
      {"<think>open", " words", false},  // inside a think section
      {"plain", " a<b", false},          // the piece itself may start a tag
      {"short <", "", false},
  };
  for (const auto& c : kPlain) {
    VisibleText text;
    text.append(c.before);
    const std::size_t size = text.size();
    EXPECT_EQ(text.append_plain(c.piece), c.taken) << c.before << " + " << c.piece;
    if (c.taken) {
      EXPECT_EQ(text.size(), size + std::string_view(c.piece).size()) << c.before;
    } else {
      EXPECT_EQ(text.size(), size) << c.before;
      text.append(c.piece);
    }
    EXPECT_EQ(text.text(), visible_text(std::string(c.before) + c.piece)) << c.before << " + " << c.piece;
  }
  // Split anywhere, a text grown by plain pieces where they are taken is
  // the text grown by appends.
  for (const auto& c : kCases) {
    std::string raw = c.raw;
    VisibleText grown;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (!grown.append_plain(raw.substr(i, 1))) grown.append(raw.substr(i, 1));
      ASSERT_EQ(grown.text(), visible_text(raw.substr(0, i + 1))) << raw << " after " << i + 1;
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
