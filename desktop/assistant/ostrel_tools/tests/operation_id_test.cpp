// The identity of a tool operation: fixed by owner, run, tool name and
// arguments, whatever order the argument members arrived in.
#include "desktop/assistant/ostrel_tools/operation_id.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_tools {
namespace {

using json::Json;

TEST(OperationId, HashesTheCanonicalArrayOfItsParts) {
  // SHA-256 of ["owner-1","run-1","log_event",{"a":1.0,"b":[2,"é"]}], first 16 bytes.
  Json arguments = Json::parse(R"({"b":[2,"é"],"a":1.0})");
  EXPECT_EQ(operation_id("owner-1", "run-1", "log_event", arguments), "97ae1aef-00a2-0b03-4018-f523ffb424b1");

  const std::string base = operation_id("o", "r", "t", {{"x", 1}});
  EXPECT_EQ(base.size(), 36u);
  EXPECT_NE(operation_id("o", "r2", "t", {{"x", 1}}), base);
  EXPECT_NE(operation_id("o", "r", "t", {{"x", 1.0}}), base) << "1 and 1.0 are different arguments";
  EXPECT_NE(operation_id("o", "r", "t", nullptr), operation_id("o", "r", "t", Json::object()));
  // The parts are JSON texts, so no separator can be forged.
  EXPECT_NE(operation_id("o\",\"r", "", "t", {{"x", 1}}), operation_id("o", "r", "t", {{"x", 1}}));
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
