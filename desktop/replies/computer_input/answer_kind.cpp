#include "desktop/replies/computer_input/answer_kind.h"

namespace ostrel::computer_input {

namespace {

std::string_view trim_white(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Kind kind_of(std::string_view answer) {
  std::string_view head = answer.substr(0, answer.find("DRAFT:"));
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    line = trim_white(line);
    if (line.size() == 12 && equals_ignoring_case(line, "kind: insert")) return Kind::Insert;
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return Kind::Reply;
}

}  // namespace ostrel::computer_input
