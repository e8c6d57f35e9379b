#include "core/json_bytes.h"

#include <gtest/gtest.h>

namespace ostrel::json {
namespace {

TEST(JsonLiftingBytes, GivesTheCanonicalArrayAtThePathAsBinaryAndReadsEverythingElseStrictly) {
  struct Case {
    const char* name;
    const char* text;
    bool lifted;  // the member came back as binary
  };
  const Case cases[] = {
      {"canonical bytes", R"({"id":"x","action":{"bytes":[0,7,10,99,100,255],"part":1}})", true},
      {"no bytes", R"({"action":{"bytes":[]}})", true},
      {"white space inside", R"({"action":{"bytes":[0, 7]}})", false},
      {"white space around", " {\"action\" : { \"bytes\" :[0,7] } } ", true},
      {"above a byte", R"({"action":{"bytes":[256]}})", false},
      {"minus zero", R"({"action":{"bytes":[-0]}})", false},
      {"a fraction", R"({"action":{"bytes":[1.0]}})", false},
      {"an escaped name", R"({"action":{"byt\u0065s":[1]}})", false},
      {"another place", R"({"bytes":[1],"action":{"inner":{"bytes":[1]}}})", false},
      {"inside a text", R"({"action":{"text":"\"bytes\":[1]","bytes":7}})", false},
      {"inside a list", R"({"action":[{"bytes":[1]}]})", false},
  };
  for (const auto& c : cases) {
    auto plain = parse_strict(c.text);
    auto lifted = parse_strict_lifting_bytes(c.text, {"action", "bytes"});
    ASSERT_TRUE(plain) << c.name;
    ASSERT_TRUE(lifted) << c.name;
    const Json* member = lifted->contains("action") && (*lifted)["action"].is_object() &&
                                 (*lifted)["action"].contains("bytes")
                             ? &(*lifted)["action"]["bytes"]
                             : nullptr;
    EXPECT_EQ(member != nullptr && member->is_binary(), c.lifted) << c.name;
    // Written out again, both readings are the same text.
    EXPECT_EQ(dump(*lifted), dump(*plain)) << c.name;
  }
}

TEST(JsonLiftingBytes, RefusesWhatTheStrictReaderRefuses) {
  const char* refused[] = {
      R"({"action":{"bytes":[1],"bytes":[2]}})",
      R"({"action":{"bytes":[1]}} extra)",
      R"({"action":{"bytes":[1]})",
      R"({"action":{"bytes":[1,]}})",
      R"({"action":{"bytes":[07]}})",
      R"({"action":{"bytes":[1]},"action":{}})",
      "{\"action\":{\"bytes\":[1],\"t\":\"\xff\"}}",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_strict(text)) << text;
    EXPECT_FALSE(parse_strict_lifting_bytes(text, {"action", "bytes"})) << text;
  }
}

}  // namespace
}  // namespace ostrel::json
