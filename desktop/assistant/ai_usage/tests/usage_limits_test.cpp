#include "desktop/assistant/ai_usage/usage_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::ostrel_ai_usage::limits {
namespace {

struct LimitCase {
  std::string name;
  std::string text;
  bool limit;
};

TEST(UsageLimitError, RecognisesLimitTextsAndNothingElse) {
  const LimitCase cases[] = {
      {"weekly limit", "You've hit your weekly limit", true},
      {"plain hit your limit", "you have hit your limit for today", true},
      {"monthly limit", "HIT YOUR MONTHLY LIMIT", true},
      {"unknown period is not the phrase", "hit your yearly limit", false},
      {"429 with words", "HTTP 429 Too Many Requests", true},
      {"too many requests alone", "too many requests", true},
      {"quota any case", "Insufficient_Quota", true},
      {"quota exceeded", "Quota exceeded for this project", true},
      {"out of credits", "You are out of credits", true},
      {"out of usage", "out of usage until Monday", true},
      {"usage limit with space", "Usage limit reached", true},
      {"usage_limit_exceeded", "error: usage_limit_exceeded", true},
      {"rate limit", "Rate limit exceeded", true},
      {"rate_limit", "type=rate_limit_error", true},
      {"limit reached", "Daily LIMIT REACHED", true},
      {"429 in punctuation", "status:429.", true},
      {"429 alone", "429", true},
      {"429 after underscore is inside a word", "code_429", false},
      {"429 inside a number", "4290 tokens", false},
      {"429 at a number's end", "error 1429", false},
      {"429 after a non-ASCII letter", "é429", false},
      {"429 before a non-ASCII letter", "429ü", false},
      {"429 beside a non-ASCII space", "\xc2\xa0" "429" "\xc2\xa0", true},
      {"429 beside full-width digits", "\xef\xbc\x91" "429", false},
      {"maximum context wins over rate limit", "Rate limit exceeded: the request exceeds the model's maximum context",
       false},
      {"context window", "prompt is too long for the context window", false},
      {"context length any case", "CONTEXT LENGTH exceeded; quota", false},
      {"empty", "", false},
      {"unrelated failure", "connection refused", false},
      {"invalid UTF-8 around 429", "\xff" "429" "\xc3", true},
      {"Kelvin sign lowers to k", "You've hit your wee\xe2\x84\xaaly limit", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_usage_limit_error(c.text), c.limit);
  }
}

}  // namespace
}  // namespace ostrel::ostrel_ai_usage::limits
