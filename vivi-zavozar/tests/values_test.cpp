#include "store/values.h"

#include <gtest/gtest.h>

namespace ostrel::worker {
namespace {

using json::Json;

TEST(Token, Bounds) {
  EXPECT_FALSE(token(""));
  EXPECT_TRUE(token(std::string(512, 'a')));
  EXPECT_FALSE(token(std::string(513, 'a')));
  EXPECT_FALSE(token(std::string("a\0b", 3)));
}

TEST(Encode, FixedFormAndSizeLimit) {
  EXPECT_EQ(*encode(Json::parse(R"({"b":1,"a":"\t\u0001/"})")), R"({"a":"\t\u0001/","b":1})");
  // A string of n characters encodes to n + 2 bytes.
  EXPECT_TRUE(encode(Json(std::string(kMaxStoredJsonBytes - 2, 'x'))).has_value());
  EXPECT_EQ(encode(Json(std::string(kMaxStoredJsonBytes - 1, 'x'))).error(), Error::InvalidPage);
}

TEST(Decode, OneValueOnly) {
  EXPECT_TRUE(decode(" {\"a\":1}\n").has_value());
  EXPECT_EQ(decode("{\"a\":1} x").error(), Error::Storage);
}

TEST(KeyedId, LabelAndZeroSeparatedInputs) {
  Bytes key(32, 1);
  auto id = keyed_id(key, "ostrel-reply-thread:v1", {"messages", "+15550001"});
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The separator keeps ("ab", "c") apart from ("a", "bc").
  EXPECT_NE(keyed_id(key, "l", {"ab", "c"}), keyed_id(key, "l", {"a", "bc"}));
  EXPECT_NE(id, keyed_id(Bytes(32, 2), "ostrel-reply-thread:v1", {"messages", "+15550001"}));
}

}  // namespace
}  // namespace ostrel::worker
