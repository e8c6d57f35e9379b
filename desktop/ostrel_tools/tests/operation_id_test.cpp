#include "desktop/ostrel_tools/operation_id.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace ostrel::ostrel_tools {
namespace {

using json::Json;

TEST(OperationId, HashesTheCompactArrayOfItsFourInputs) {
  Json arguments = Json::parse(R"({"note":"tea","id":7,"x":{"b":1.0,"a":[0.5,"\u0001é"]}})");
  std::string hashed = R"(["owner-1","run-1","update_person",{"id":7,"note":"tea","x":{"a":[0.5,"\u0001é"],"b":1.0}}])";
  std::string hex = crypto::sha256_hex(hashed).substr(0, 32);
  std::string expected = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                         "-" + hex.substr(20, 12);
  EXPECT_EQ(operation_id("owner-1", "run-1", "update_person", arguments), expected);
  EXPECT_TRUE(operation_form(expected));
}

TEST(OperationId, DependsOnEveryInputButNotOnMemberOrder) {
  Json base = Json::parse(R"({"id":"p-1","note":"tea"})");
  std::string id = operation_id("o", "r", "t", base);
  EXPECT_EQ(operation_id("o", "r", "t", Json::parse(R"({"note":"tea","id":"p-1"})")), id);
  EXPECT_NE(operation_id("o2", "r", "t", base), id);
  EXPECT_NE(operation_id("o", "r2", "t", base), id);
  EXPECT_NE(operation_id("o", "r", "t2", base), id);
  EXPECT_NE(operation_id("o", "r", "t", Json::parse(R"({"id":"p-1","note":"Tea"})")), id);
  EXPECT_NE(operation_id("o", "r", "t", Json::parse(R"({"id":"p-1","note":"tea","n":1})")), id);
}

TEST(OperationId, FormAcceptsOnlyLowerCaseHyphenatedHex) {
  EXPECT_TRUE(operation_form("0123abcd-4567-89ef-0123-456789abcdef"));
  for (const char* bad : {"0123ABCD-4567-89ef-0123-456789abcdef", "0123abcd4567-89ef-0123-456789abcdef-",
                          "0123abcd-4567-89ef-0123-456789abcde", "{0123abcd-4567-89ef-0123-456789abcde}", "",
                          "0123abcg-4567-89ef-0123-456789abcdef"}) {
    EXPECT_FALSE(operation_form(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_tools
