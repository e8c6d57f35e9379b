// Account tool calls: which grant a tool name goes to, what a reply must look
// like to be trusted, and the sentence a failed call becomes.
#include <gtest/gtest.h>

#include "desktop/data/tool_calls.h"

namespace ostrel::ostrel_data {
namespace {

using json::Json;

TEST(ToolRoute, PicksTheGrantByTheToolsName) {
  const struct {
    const char* tool;
    const char* purpose;
    const char* name;
  } cases[] = {
      {"qa:get_people", "qa", "get_people"}, {"delete_event", "qa", "delete_event"},
      {"get_goals", "goals", "get_goals"},   {"update_goal", "goals", "update_goal"},
      {"get_events", "tools", "get_events"}, {"qa", "tools", "qa"},
      {"qa:", "qa", ""},                     {"qa:qa:x", "qa", "qa:x"},
  };
  for (const auto& c : cases) {
    ToolRoute route = tool_route(c.tool);
    EXPECT_EQ(route.purpose, c.purpose) << c.tool;
    EXPECT_EQ(route.name, c.name) << c.tool;
  }
  EXPECT_EQ(tool_call_request("7", tool_route("qa:get_people"), Json{{"query", "a"}}),
            Json::parse(R"({"jsonrpc":"2.0","id":"7","method":"tools/call",
                            "params":{"name":"get_people","arguments":{"query":"a"}}})"));
}

TEST(ToolReply, AnswersOnlyTheRequestItWasSent) {
  const struct {
    const char* name;
    const char* reply;
    const char* outcome;  // the result, or the failure text
  } cases[] = {
      {"result", R"({"jsonrpc":"2.0","id":"7","result":{"content":[],"isError":true}})", R"({"content":[],"isError":true})"},
      {"numeric id", R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})", kNotConfirmedText},
      {"other id", R"({"jsonrpc":"2.0","id":"8","result":{"content":[]}})", kNotConfirmedText},
      {"no id", R"({"jsonrpc":"2.0","result":{"content":[]}})", kNotConfirmedText},
      {"old version", R"({"jsonrpc":"1.0","id":"7","result":{"content":[]}})", kNotConfirmedText},
      {"no version", R"({"id":"7","result":{"content":[]}})", kNotConfirmedText},
      {"not an object", R"([1])", kNotConfirmedText},
      {"result and error", R"({"jsonrpc":"2.0","id":"7","result":{"content":[]},"error":{"code":-32602}})",
       "Ostrel did not confirm the contact request (RPC -32602). Your saved request is preserved."},
      {"null error", R"({"jsonrpc":"2.0","id":"7","error":null})",
       "Ostrel did not confirm the contact request (tool error). Your saved request is preserved."},
      {"content as text", R"({"jsonrpc":"2.0","id":"7","result":{"content":"x"}})", kInvalidToolResponseText},
      {"no result", R"({"jsonrpc":"2.0","id":"7"})", kInvalidToolResponseText},
  };
  for (const auto& c : cases) {
    auto result = tool_reply(Json::parse(c.reply), "7");
    EXPECT_EQ(result ? json::dump(*result) : result.error(), c.outcome) << c.name;
  }
}

TEST(ToolFailure, NamesTheReasonTheOwnerCanActOn) {
  const std::string auth = "Ostrel sync authorization expired or was revoked. Reconnect Ostrel sync.";
  const std::string scope =
      "Ostrel did not grant contact access. Reconnect Ostrel sync and allow contact read and write access.";
  const struct {
    const char* error;
    std::string sentence;
  } cases[] = {
      {R"({"code":-32001,"data":{"code":"AUTH_REQUIRED"}})", auth},
      {R"({"code":-32001,"data":{"code":"auth_required"}})",
       "Ostrel did not confirm the contact request (RPC -32001). Your saved request is preserved."},
      {R"({"error":"insufficient_scope"})", scope},
      {R"({"code":1,"data":{"error":"invalid_token"}})", auth},
      {R"({"code":1,"data":{"code":"other","error":"invalid_token"}})",
       "Ostrel did not confirm the contact request (RPC 1). Your saved request is preserved."},
      {R"({"code":3.5})", "Ostrel did not confirm the contact request (tool error). Your saved request is preserved."},
      {R"({"code":-32602,"data":"Person not found"})",
       "Ostrel did not confirm the contact request (RPC -32602). Your saved request is preserved."},
      {R"({"data":{"code":"Person not found"}})",
       "This contact no longer exists in Ostrel. Refresh Contacts before linking."},
      {R"({"data":{"code":"USER_ACTION_REQUIRED"}})",
       "This contact action is unavailable for the desktop connection on the server. Reconnecting will not fix this."},
      {R"({"code":18446744073709551615})",
       "Ostrel did not confirm the contact request (tool error). Your saved request is preserved."},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_failure(Json::parse(c.error)), c.sentence) << c.error;
}

}  // namespace
}  // namespace ostrel::ostrel_data
