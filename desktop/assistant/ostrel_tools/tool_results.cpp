#include "desktop/assistant/ostrel_tools/tool_results.h"

#include <string>

namespace ostrel::ostrel_tools {

using json::Json;

namespace {

Json text_content(std::string text) {
  return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

}  // namespace

Json text_result(const Json& value) {
  return Json{{"content", text_content(json::dump(value))}, {"structuredContent", value}};
}

Json tool_error(std::string_view text) {
  return Json{{"content", text_content(std::string(text))}, {"isError", true}};
}

}  // namespace ostrel::ostrel_tools
