// Reading tool calls out of a model's answer.
#include "desktop/assistant/local_assistant/tool_calls.h"

#include <gtest/gtest.h>

namespace ostrel::local_assistant {
namespace {

using json::Json;

TEST(ToolCalls, AreReadByTheirTagsInOrder) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::pair<std::string, Json>> calls;
  };
  const Case cases[] = {
      {"two calls in prose",
       "First <tool_call><tool_name>read_file</tool_name><parameters>{\"path\": \"a\"}</parameters></tool_call> then "
       "<tool_call>\n<tool_name>\n list_directory\t</tool_name>\n</tool_call> done",
       {{"read_file", {{"path", "a"}}}, {"list_directory", Json::object()}}},
      {"parameters before the name",
       "<tool_call><parameters> [1, 2] </parameters><tool_name>x</tool_name></tool_call>", {{"x", Json::array({1, 2})}}},
      {"invalid parameters give an empty object",
       "<tool_call><tool_name>x</tool_name><parameters>{nope}</parameters></tool_call>", {{"x", Json::object()}}},
      {"trailing text after the parameters",
       "<tool_call><tool_name>x</tool_name><parameters>{} {}</parameters></tool_call>", {{"x", Json::object()}}},
      {"an unclosed call ends the reading",
       "<tool_call><tool_name>a</tool_name></tool_call><tool_call><tool_name>b</tool_name>", {{"a", Json::object()}}},
      {"a body without a closed name is skipped",
       "<tool_call><tool_name>a</tool_call><tool_call><tool_name>b</tool_name></tool_call>", {{"b", Json::object()}}},
      {"the first name wins and nothing nests",
       "<tool_call><tool_name>a</tool_name><tool_name>b</tool_name><tool_call></tool_call>"
       "<tool_name>c</tool_name></tool_call>",
       {{"a", Json::object()}}},
      {"an empty name stays", "<tool_call><tool_name>  </tool_name></tool_call>", {{"", Json::object()}}},
      {"Unicode white space is trimmed", "<tool_call><tool_name>\u00a0\u2003x\u3000</tool_name></tool_call>",
       {{"x", Json::object()}}},
      {"other case is another tag", "<TOOL_CALL><tool_name>x</tool_name></TOOL_CALL>", {}},
      {"no calls", "Here it is.", {}},
  };
  for (const auto& c : cases) {
    auto calls = parse_tool_calls(c.answer);
    ASSERT_EQ(calls.size(), c.calls.size()) << c.name;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].name, c.calls[i].first) << c.name;
      EXPECT_EQ(calls[i].parameters, c.calls[i].second) << c.name;
    }
  }
}

}  // namespace
}  // namespace ostrel::local_assistant
