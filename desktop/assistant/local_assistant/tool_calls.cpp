#include "desktop/assistant/local_assistant/tool_calls.h"

#include <cstdint>

namespace ostrel::local_assistant {

namespace {

constexpr std::string_view kCallOpen = "<tool_call>";
constexpr std::string_view kCallClose = "</tool_call>";
constexpr std::string_view kNameOpen = "<tool_name>";
constexpr std::string_view kNameClose = "</tool_name>";
constexpr std::string_view kParamsOpen = "<parameters>";
constexpr std::string_view kParamsClose = "</parameters>";

// The text between the first `open` and the first `close` after it.
std::optional<std::string_view> between(std::string_view body, std::string_view open, std::string_view close) {
  auto start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  auto end = body.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(start, end - start);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point ending just before `end` when it is one of the white-space
// characters, with its length; ASCII and the two- and three-byte forms only,
// since every white-space character has one of them.
std::size_t space_before(std::string_view text, std::size_t end) {
  if (end >= 1) {
    auto b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
  }
  if (end >= 2) {
    auto b0 = static_cast<unsigned char>(text[end - 2]), b1 = static_cast<unsigned char>(text[end - 1]);
    if ((b0 & 0xE0) == 0xC0 && (b1 & 0xC0) == 0x80) {
      return is_unicode_space(((b0 & 0x1F) << 6) | (b1 & 0x3F)) ? 2 : 0;
    }
  }
  if (end >= 3) {
    auto b0 = static_cast<unsigned char>(text[end - 3]), b1 = static_cast<unsigned char>(text[end - 2]),
         b2 = static_cast<unsigned char>(text[end - 1]);
    if ((b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      return is_unicode_space(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)) ? 3 : 0;
    }
  }
  return 0;
}

std::size_t space_at(std::string_view text, std::size_t at) {
  auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
  if ((b0 & 0xE0) == 0xC0 && at + 1 < text.size()) {
    auto b1 = static_cast<unsigned char>(text[at + 1]);
    if ((b1 & 0xC0) == 0x80) return is_unicode_space(((b0 & 0x1F) << 6) | (b1 & 0x3F)) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && at + 2 < text.size()) {
    auto b1 = static_cast<unsigned char>(text[at + 1]), b2 = static_cast<unsigned char>(text[at + 2]);
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      return is_unicode_space(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)) ? 3 : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end) {
    std::size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  while (end > start) {
    std::size_t n = space_before(text.substr(0, end), end);
    if (n == 0 || end - n < start) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

std::vector<ToolCall> parse_tool_calls(std::string_view answer) {
  std::vector<ToolCall> calls;
  std::size_t at = 0;
  for (;;) {
    auto open = answer.find(kCallOpen, at);
    if (open == std::string_view::npos) return calls;
    auto body_start = open + kCallOpen.size();
    auto close = answer.find(kCallClose, body_start);
    if (close == std::string_view::npos) return calls;
    std::string_view body = answer.substr(body_start, close - body_start);
    at = close + kCallClose.size();

    auto name = between(body, kNameOpen, kNameClose);
    if (!name) continue;
    ToolCall call{std::string(trim_unicode_space(*name)), json::Json::object()};
    if (auto params = between(body, kParamsOpen, kParamsClose)) {
      if (auto parsed = json::parse_strict(trim_unicode_space(*params))) call.parameters = std::move(*parsed);
    }
    calls.push_back(std::move(call));
  }
}

}  // namespace ostrel::local_assistant
