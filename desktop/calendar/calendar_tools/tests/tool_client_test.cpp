// The reply checks of the tool endpoint client, the payload of a tool
// result, and the transport-failure result with its connection markers.
#include "desktop/calendar/calendar_tools/tool_client.h"

#include <gtest/gtest.h>

namespace ostrel::calendar_tools {
namespace {

using json::Json;

constexpr char kId[] = "5f0c6c3e-2b1a-4c1e-9d2a-7e1f00000001";

TEST(CalendarRpc, TakesOnlyTheReplyToThisRequest) {
  struct Case {
    const char* name;
    Json reply;
    std::optional<Json> result;
    const char* error;
  };
  const Case cases[] = {
      {"answer", {{"id", kId}, {"result", {{"a", 1}}}}, Json{{"a", 1}}, ""},
      {"null result", {{"id", kId}, {"result", nullptr}}, Json(nullptr), ""},
      {"upper-case id", {{"id", "5F0C6C3E-2B1A-4C1E-9D2A-7E1F00000001"}, {"result", 1}}, {}, kNotConfirmedText},
      {"numeric id", {{"id", 5}, {"result", 1}}, {}, kNotConfirmedText},
      {"another id", {{"id", "x"}, {"result", 1}}, {}, kNotConfirmedText},
      {"no id", {{"result", 1}}, {}, kNotConfirmedText},
      {"result beside an error", {{"id", kId}, {"result", 1}, {"error", {{"code", 1}}}}, {}, kNotConfirmedText},
      {"null error", {{"id", kId}, {"result", 1}, {"error", nullptr}}, {}, kNotConfirmedText},
      {"not an object", Json::array({1}), {}, kNotConfirmedText},
      {"no result", {{"id", kId}}, {}, kInvalidResponseText},
  };
  for (const auto& c : cases) {
    auto got = rpc_reply(c.reply, kId);
    if (c.result) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.result) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(rpc_request(kId, "tools/call", {{"name", "get_events"}}),
            Json({{"jsonrpc", "2.0"}, {"id", kId}, {"method", "tools/call"}, {"params", {{"name", "get_events"}}}}));
}

TEST(CalendarPayload, PrefersStructuredContentThenTheFirstJsonText) {
  auto text = [](const char* t) { return Json{{"type", "text"}, {"text", t}}; };
  struct Case {
    const char* name;
    Json result;
    Json payload;
  };
  const Case cases[] = {
      {"structured", {{"structuredContent", {{"event", 1}}}, {"content", {text("{\"x\":1}")}}}, {{"event", 1}}},
      {"structured array falls back", {{"structuredContent", {1}}, {"content", {text("{\"x\":1}")}}}, {{"x", 1}}},
      {"second item parses", {{"content", {text("not json"), text("{\"y\":2}")}}}, {{"y", 2}}},
      {"a number", {{"content", {text("42")}}}, 42},
      {"odd items skipped", {{"content", {1, Json{{"text", 3}}, text("[1]")}}}, Json::array({1})},
      {"nothing usable", {{"content", {text("nope")}}}, nullptr},
      {"null result", nullptr, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(payload(c.result), c.payload) << c.name;
}

TEST(CalendarTransport, SaysWhetherTheCalendarMustBeConnectedAgain) {
  struct Case {
    std::string error;
    bool connect;
  };
  const Case cases[] = {
      {"Sign in to Ostrel first", true},
      {"Ostrel permission expired or revoked; reconnect", true},
      {"Connect this Ostrel permission first", true},
      {"Permission belongs to another account or resource", true},
      {"Ostrel returned HTTP 401. invalid_token: the service rejected it", true},
      {"Ostrel returned HTTP 403. INSUFFICIENT_SCOPE: missing context.calendar.write", true},
      {"INSUFFICIENT_SCOPE: missing context.people.read", false},
      {"Could not reach Ostrel. Check your connection and retry.", false},
      {"EXPIRED", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_connection(c.error), c.connect) << c.error;
    Json result = transport(c.error);
    EXPECT_EQ(result["content"][0]["text"], c.connect ? kNoAccessMessage : kUnreachableMessage) << c.error;
  }
  EXPECT_EQ(transport("Could not reach Ostrel. Check your connection and retry."),
            Json::parse(R"({"isError":true,"transport":true,"needs_connection":false,
              "reason":"Could not reach Ostrel. Check your connection and retry.",
              "content":[{"type":"text","text":"Ostrel could not be reached. The saved request is kept."}]})"));
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "é";  // two bytes each
  long_text += std::string(250, 'x');
  Json cut = transport(long_text);
  EXPECT_EQ(cut["reason"], std::string(long_text.substr(0, 250 * 2 + 50))) << "300 characters, not bytes";
}

}  // namespace
}  // namespace ostrel::calendar_tools
