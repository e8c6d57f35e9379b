#include "desktop/account/chat_preferences.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_account {
namespace {

using json::Json;

Json parse(const char* text) { return *json::parse_strict(text); }

TEST(ChatPreferences, KeepOnlyWhatPassesTheRules) {
  struct Case {
    const char* name;
    const char* input;
    const char* output;  // nullptr: rejected
  };
  const Case cases[] = {
      {"array", "[]", nullptr},
      {"null", "null", nullptr},
      {"text", "\"auto\"", nullptr},
      {"empty object", "{}", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"everything valid",
       R"({"mode":"plan","models":{"codex":"gpt-5.1","claude":""},"efforts":{"codex:gpt-5.1":"high"},"runtime":"claude","updatedAt":42,"extra":1})",
       R"({"efforts":{"codex:gpt-5.1":"high"},"mode":"plan","models":{"claude":"","codex":"gpt-5.1"},"runtime":"claude","updatedAt":42})"},
      {"mode in other case", R"({"mode":"Plan"})", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"bad models", R"({"models":{"codex":"has space","claude":5,"other":"x"}})",
       R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"bad efforts",
       R"({"efforts":{"codex:":"high","gemini:x":"high","nocolon":"high","claude:m":"HIGH","codex:m":"aaaaaaaaaaaaaaaaaaaaaaaaa","codex:n":5,"claude:a:b":"low"}})",
       R"({"efforts":{"claude:a:b":"low"},"mode":"auto","models":{},"updatedAt":0})"},
      {"runtime unknown", R"({"runtime":"cursor"})", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"fractional stamp", R"({"updatedAt":1.5})", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"negative stamp", R"({"updatedAt":-1})", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"text stamp", R"({"updatedAt":"12"})", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"stamp 2^53", R"({"updatedAt":9007199254740992})", R"({"efforts":{},"mode":"auto","models":{},"updatedAt":0})"},
      {"stamp 2^53-1", R"({"updatedAt":9007199254740991})",
       R"({"efforts":{},"mode":"auto","models":{},"updatedAt":9007199254740991})"},
  };
  for (const auto& c : cases) {
    auto out = sanitize_chat_preferences(parse(c.input));
    if (c.output == nullptr) {
      EXPECT_FALSE(out) << c.name;
    } else {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(json::dump(*out), c.output) << c.name;
    }
  }
}

TEST(ChatPreferences, ModelTextsAreBounded) {
  Json input = {{"models", {{"codex", std::string(121, 'a')}, {"claude", std::string(120, 'a')}}}};
  auto out = sanitize_chat_preferences(input);
  EXPECT_FALSE(out->at("models").contains("codex"));
  EXPECT_TRUE(out->at("models").contains("claude"));
}

TEST(ChatPreferences, OnlyTheFirstSixtyFourEffortsAreExamined) {
  Json efforts = Json::object();
  for (int i = 0; i < 70; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "codex:m%02d", i);
    efforts[key] = "low";
  }
  auto out = sanitize_chat_preferences(Json{{"efforts", efforts}});
  ASSERT_EQ(out->at("efforts").size(), 64u);
  EXPECT_TRUE(out->at("efforts").contains("codex:m63"));
  EXPECT_FALSE(out->at("efforts").contains("codex:m64"));
}

TEST(AgentName, IsCleanedOrRejected) {
  struct Case {
    const char* name;
    Json input;
    std::optional<Json> output;
  };
  const Case cases[] = {
      {"array", Json::array(), std::nullopt},
      {"number name", Json{{"name", 5}}, std::nullopt},
      {"empty object", Json::object(), Json{{"name", nullptr}, {"updatedAt", 0}}},
      {"null name", Json{{"name", nullptr}, {"updatedAt", 7}}, Json{{"name", nullptr}, {"updatedAt", 7}}},
      {"words joined", Json{{"name", "  Ada\t\n  Bot \u200b "}}, Json{{"name", "Ada Bot"}, {"updatedAt", 0}}},
      {"invisible only", Json{{"name", " \u200b\u2066 "}}, Json{{"name", nullptr}, {"updatedAt", 0}}},
      {"the default name", Json{{"name", "Ostrel\u00a0Bot"}}, Json{{"name", nullptr}, {"updatedAt", 0}}},
      {"control characters dropped inside a word", Json{{"name", "A\u0007da"}}, Json{{"name", "Ada"}, {"updatedAt", 0}}},
      {"first 32 characters", Json{{"name", "Ädä " + std::string(40, 'x')}},
       Json{{"name", "Ädä " + std::string(28, 'x')}, {"updatedAt", 0}}},
      {"trimmed after the cut", Json{{"name", std::string(31, 'y') + " z"}},
       Json{{"name", std::string(31, 'y')}, {"updatedAt", 0}}},
  };
  for (const auto& c : cases) {
    auto out = sanitize_agent_name(c.input);
    EXPECT_EQ(out, c.output) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_account
