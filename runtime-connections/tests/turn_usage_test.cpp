#include <gtest/gtest.h>

#include "runtime-connections/turn_usage.h"

namespace ostrel::runtimes::usage {
namespace {

using json::Json;

TEST(TurnUsage, ReadsOpenAiUsageWithCachedPromptTokens) {
  struct Case {
    const char* name;
    const char* usage;
    TurnUsage expected;
  };
  const Case cases[] = {
      {"cached beyond the prompt", R"({"prompt_tokens":120,"prompt_tokens_details":{"cached_tokens":200},"completion_tokens":30})",
       {0, 120, 0, 30, 0}},
      {"cached part of the prompt",
       R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":40},"completion_tokens":7,"completion_tokens_details":{"reasoning_tokens":5}})",
       {60, 40, 0, 7, 5}},
      {"invalid cached count", R"({"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":-1}})", {10, 0, 0, 0, 0}},
      {"empty object", "{}", {}},
  };
  for (const auto& c : cases) {
    auto read = TurnUsage::from_openai(Json::parse(c.usage));
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(*read, c.expected) << c.name;
  }
  EXPECT_FALSE(TurnUsage::from_openai(Json::parse("[1]")));
  EXPECT_FALSE(TurnUsage::from_openai(Json()));
}

TEST(TurnUsage, CountsOutsideTheRangeReadAsZero) {
  const char* counts[] = {"1099511627776", "-3", "2.5", "4.0", "\"12\"", "null", "true", "18446744073709551615"};
  for (const char* count : counts) {
    auto read = TurnUsage::from_acp(Json::parse(std::string(R"({"outputTokens":)") + count + "}"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->output, 0u) << count;
  }
  auto largest = TurnUsage::from_acp(Json::parse(R"({"outputTokens":1099511627775})"));
  EXPECT_EQ(largest->output, 1099511627775u);
}

TEST(TurnUsage, ReadsAgentProtocolUsageUnreduced) {
  auto read = TurnUsage::from_acp(Json::parse(
      R"({"inputTokens":50,"cachedReadTokens":30,"cachedWriteTokens":20,"outputTokens":9,"thoughtTokens":4,"totalTokens":1})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (TurnUsage{50, 30, 20, 9, 4}));
  EXPECT_EQ(to_json(*read), Json::parse(R"({"input":50,"cachedRead":30,"cachedWrite":20,"output":9,"thought":4})"));
  EXPECT_FALSE(TurnUsage::from_acp(Json::parse("\"usage\"")));
}

}  // namespace
}  // namespace ostrel::runtimes::usage
