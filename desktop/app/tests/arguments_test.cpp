#include "desktop/app/arguments.h"

#include <gtest/gtest.h>

namespace ostrel::app {
namespace {

TEST(Signature, ParsesEveryKind) {
  auto params = parse_signature(
      "a:text b:flag? c:uint32 d:int64? e:json f:[text] g:[[uint64,uint64]] h:{x:number,y:number}? "
      "i:[{mine:flag,text:text}] j:word(list|add) k:uuid?");
  ASSERT_TRUE(params) << params.error();
  ASSERT_EQ(params->size(), 11u);
  EXPECT_EQ((*params)[1].key, "b");
  EXPECT_TRUE((*params)[1].optional);
  EXPECT_EQ((*params)[6].kind.tag, Kind::Tag::Array);
  EXPECT_EQ((*params)[6].kind.items[0].tag, Kind::Tag::Tuple);
  EXPECT_EQ((*params)[7].kind.fields.size(), 2u);
  EXPECT_EQ((*params)[9].kind.words, (std::vector<std::string>{"list", "add"}));
  EXPECT_TRUE(parse_signature("")->empty());
}

TEST(Signature, RefusesMalformedText) {
  for (const char* bad : {"a", "a:", "a:texts", "a:[text", "a:{x:text", "a:text a:flag", "a:word()", "a:text,b:text"}) {
    EXPECT_FALSE(parse_signature(bad).has_value()) << bad;
  }
}

TEST(Extraction, KeepsOnlyDeclaredKeysWithTheirValues) {
  auto params = *parse_signature("n:uint64 s:text? any:json");
  auto args = extract_args("c", params, Json{{"n", 18446744073709551615ULL}, {"any", {{"k", 1}}}, {"other", 1}});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->uint64("n"), 18446744073709551615ULL);
  EXPECT_FALSE(args->has("s"));
  EXPECT_FALSE(args->has("other"));
  EXPECT_EQ(args->at("any"), (Json{{"k", 1}}));
  // A number beyond 64 bits is read as a float: the wrong kind, not a wrapped value.
  auto big = extract_args("c", params, Json::parse(R"({"n": 18446744073709551616, "any": 1})"));
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("invalid type: floating point"), std::string::npos) << big.error();
}

TEST(Extraction, APayloadThatIsNotAnObjectMissesItsKeys) {
  auto params = *parse_signature("name:text");
  auto args = extract_args("greet", params, Json::array({"x"}));
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error(), "invalid args `name` for command `greet`: command greet missing required key name");
  EXPECT_TRUE(extract_args("none", {}, Json(nullptr)).has_value());
}

}  // namespace
}  // namespace ostrel::app
