// The Gmail guard: which tools only read, what a reply must look like to be
// trusted, and the notice in front of e-mail content.
#include "desktop/assistant/gmail_tools/gmail_guard.h"

#include <gtest/gtest.h>

namespace ostrel::gmail_tools {
namespace {

using json::Json;

TEST(GmailReadTools, AreExactlyTheFourNamesByteForByte) {
  for (const char* name : {"search_gmail", "read_gmail_message", "list_gmail_accounts", "read_gmail_attachment"}) {
    EXPECT_TRUE(is_read_tool(name)) << name;
  }
  for (const char* name : {"Search_gmail", "search_gmail ", " search_gmail", "send_gmail_message", "draft_gmail", ""}) {
    EXPECT_FALSE(is_read_tool(name)) << name;
  }
  EXPECT_FALSE(is_read_tool(std::string_view("search_gmail\0", 13)));
}

TEST(GmailReply, AnswersOnlyTheRequestItWasSent) {
  const std::string id = "0f8e6a52-3b1c-4f6e-9a7d-2c4b5e6f7a8b";
  const struct {
    const char* name;
    std::string reply;
    std::string outcome;  // the result, or the refusal text
  } cases[] = {
      {"result", R"({"jsonrpc":"2.0","id":")" + id + R"(","result":{"content":[]}})", R"({"content":[]})"},
      {"null result", R"({"id":")" + id + R"(","result":null})", "null"},
      {"id in other case", R"({"id":"0F8E6A52-3B1C-4F6E-9A7D-2C4B5E6F7A8B","result":{}})", kNotConfirmedText},
      {"other id", R"({"id":"x","result":{}})", kNotConfirmedText},
      {"numeric id", R"({"id":7,"result":{}})", kNotConfirmedText},
      {"no id", R"({"result":{}})", kNotConfirmedText},
      {"null error beside a result", R"({"id":")" + id + R"(","result":{},"error":null})", kNotConfirmedText},
      {"error", R"({"id":")" + id + R"(","error":{"code":-32601}})", kNotConfirmedText},
      {"no result", R"({"id":")" + id + R"("})", kInvalidResponseText},
      {"not an object", R"(["x"])", kNotConfirmedText},
  };
  for (const auto& c : cases) {
    auto result = rpc_result(Json::parse(c.reply), id);
    EXPECT_EQ(result ? json::dump(*result) : result.error(), c.outcome) << c.name;
  }
}

TEST(GmailUntrustedNotice, GoesInFrontOfTheContent) {
  const Json notice = {{"type", "text"}, {"text", kUntrustedNotice}};
  const Json a = {{"type", "text"}, {"text", "A"}};
  const Json b = {{"type", "image"}, {"data", "B"}};
  const struct {
    const char* name;
    Json value;
    Json marked;
  } cases[] = {
      {"content list", {{"content", {a, b}}, {"isError", false}}, {{"content", {notice, a, b}}, {"isError", false}}},
      {"empty list", {{"content", Json::array()}}, {{"content", {notice}}}},
      {"no content", {{"structuredContent", {{"n", 1}}}}, {{"content", {notice}}, {"structuredContent", {{"n", 1}}}}},
      {"content not a list", {{"content", "text"}}, {{"content", {notice}}}},
      {"text", "plain", "plain"},
      {"null", nullptr, nullptr},
      {"list", Json::array({a}), Json::array({a})},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_untrusted(c.value), c.marked) << c.name;
  EXPECT_EQ(std::string_view(kUntrustedNotice).size(), 212u);
}

TEST(GmailPermissionNotice, IsAnErrorResultNamingTheSetting) {
  Json result = permission_notice_result();
  EXPECT_EQ(result["isError"], true);
  ASSERT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_TRUE(result["content"][0]["text"].get<std::string>().starts_with("GMAIL_CHAT_PERMISSION_REQUIRED: "));
}

}  // namespace
}  // namespace ostrel::gmail_tools
