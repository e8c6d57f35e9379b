#include "desktop/assistant/ostrel_tools/cloud_rpc.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_tools {
namespace {

using json::Json;

TEST(CloudRpc, TakesOnlyAReplyToTheSameRequest) {
  struct Case {
    const char* name;
    const char* reply;
    std::expected<Json, std::string> result;
  };
  const std::unexpected<std::string> unconfirmed{kNotConfirmedText};
  const Case cases[] = {
      {"result", R"({"jsonrpc":"2.0","id":"id-1","result":{"content":[]}})", Json{{"content", Json::array()}}},
      {"null result", R"({"id":"id-1","result":null})", Json(nullptr)},
      {"other id", R"({"id":"id-2","result":{}})", unconfirmed},
      {"numeric id", R"({"id":1,"result":{}})", unconfirmed},
      {"no id", R"({"result":{}})", unconfirmed},
      {"error beside result", R"({"id":"id-1","result":{},"error":{"code":1}})", unconfirmed},
      {"null error", R"({"id":"id-1","error":null})", unconfirmed},
      {"no result", R"({"id":"id-1"})", std::unexpected(std::string(kInvalidToolResponseText))},
      {"not an object", R"(["id-1"])", unconfirmed},
  };
  for (const auto& c : cases) EXPECT_EQ(rpc_reply(Json::parse(c.reply), "id-1"), c.result) << c.name;
}

TEST(CloudRpc, CatalogEntryIsTheFirstOfItsName) {
  Json listed = Json::parse(R"({"tools":[{"name":1},"x",{"name":"a","n":1},{"name":"a","n":2}]})");
  ASSERT_NE(catalog_entry(listed, "a"), nullptr);
  EXPECT_EQ((*catalog_entry(listed, "a"))["n"], 1);
  EXPECT_EQ(catalog_entry(listed, "b"), nullptr);
  EXPECT_EQ(catalog_entry(Json::parse(R"({"tools":{"a":{}}})"), "a"), nullptr);
  EXPECT_EQ(rpc_request("i", "tools/list", catalog_params()),
            Json::parse(R"({"jsonrpc":"2.0","id":"i","method":"tools/list","params":{"listing":"agent"}})"));
}

}  // namespace
}  // namespace ostrel::ostrel_tools
