#include "desktop/assistant/agent/answer_blocks.h"

namespace ostrel::calendar_tools {

namespace {

using json::Json;

constexpr std::string_view kFence = "```";
constexpr std::string_view kEventOpening = "```ostrel-event";
constexpr std::string_view kEditOpening = "```ostrel-edit";

std::string remove_blocks(std::string_view text, std::string_view opening) {
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (auto open = text.find(opening); open != std::string_view::npos; open = text.find(opening, cursor)) {
    out.append(text.substr(cursor, open - cursor));
    auto close = text.find(kFence, open + opening.size());
    if (close == std::string_view::npos) return out;
    cursor = close + kFence.size();
  }
  out.append(text.substr(cursor));
  return out;
}

bool is_edit(const Json& entry) {
  if (!entry.is_object()) return false;
  auto kind = entry.find("kind");
  return kind != entry.end() && kind->is_string() && kind->get_ref<const std::string&>() == "edit";
}

void append_block(std::string& out, const Json& entry) {
  out += "\n\n";
  out += is_edit(entry) ? kEditOpening : kEventOpening;
  out += '\n';
  // A backtick can only stand inside a JSON string, where its escape reads
  // back as the same text.
  for (char c : json::dump(entry)) {
    if (c == '`') {
      out += "\\u0060";
    } else {
      out += c;
    }
  }
  out += '\n';
  out += kFence;
}

}  // namespace

std::string append_receipts(std::string_view answer, const std::vector<Json>& entries) {
  std::string text(answer);
  // Removing a block joins the text on either side of it, which may spell a
  // new opening; only a pass that removes nothing ends the search.
  for (;;) {
    std::string stripped = remove_blocks(remove_blocks(text, kEventOpening), kEditOpening);
    if (stripped.size() == text.size()) break;
    text = std::move(stripped);
  }
  for (const auto& entry : entries) append_block(text, entry);
  return text;
}

}  // namespace ostrel::calendar_tools
