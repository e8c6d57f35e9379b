#include "desktop/assistant/ostrel_tools/edit_receipts.h"

#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_tools {

namespace {

using json::Json;

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The value cut to 79 characters and "…" when it is longer than 80
// characters; an invalid UTF-8 part counts as one character.
std::string field_text(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : json::dump(value);
  std::size_t characters = 0;
  std::size_t cut = 0;
  for (std::size_t at = 0; at < text.size(); at += runtimes::local::utf8_sequence_length(text, at)) {
    if (characters == kMaxFieldCharacters - 1) cut = at;
    if (++characters > kMaxFieldCharacters) return text.substr(0, cut) + "\u2026";
  }
  return text;
}

bool skipped_argument(std::string_view key) { return key == "request_id" || key == "idempotency_key"; }

}  // namespace

bool needs_review(bool trusted_edits, std::string_view tool, const Json& entry) {
  if (!trusted_edits) return true;
  if (!runtimes::acp::trusted_edit_tool(tool)) return true;
  const Json* name = member(entry, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != tool) return true;
  const Json* annotations = member(entry, "annotations");
  const Json* read_only = annotations ? member(*annotations, "readOnlyHint") : nullptr;
  if (read_only != nullptr && *read_only == Json(true)) return true;
  const Json* destructive = annotations ? member(*annotations, "destructiveHint") : nullptr;
  return destructive == nullptr || *destructive != Json(false);
}

Json edit_receipt(std::string_view tool, std::string_view operation, const Json& arguments, const Json& result) {
  Json fields = Json::array();
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {
      if (fields.size() == kMaxReceiptFields) break;
      if (skipped_argument(key)) continue;
      fields.push_back(Json{{"name", key}, {"value", field_text(value)}});
    }
  }
  bool failed = is_error(result);
  Json undo = nullptr;
  if (!failed && result_string(result, "change_id")) undo = "contact_change";
  return Json{{"kind", "edit"},
              {"trusted", true},
              {"tool", std::string(tool)},
              {"operation", std::string(operation)},
              {"status", failed ? "failed" : "saved"},
              {"fields", std::move(fields)},
              {"undo", std::move(undo)}};
}

std::optional<std::string> result_string(const Json& result, std::string_view key) {
  if (const Json* structured = member(result, "structuredContent")) {
    if (auto found = find(*structured, key, 0)) return found;
  }
  const Json* content = member(result, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const auto& item : *content) {
    const Json* text = member(item, "text");
    if (text == nullptr || !text->is_string()) continue;
    auto parsed = json::parse_strict(text->get_ref<const std::string&>());
    if (!parsed) continue;
    if (auto found = find(*parsed, key, 0)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> find(const Json& value, std::string_view key, int depth) {
  if (depth >= kMaxFindDepth) return std::nullopt;
  if (value.is_array()) {
    std::size_t searched = 0;
    for (const auto& element : value) {
      if (searched++ == kMaxFindElements) break;
      if (auto found = find(element, key, depth + 1)) return found;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  if (const Json* own = member(value, key); own != nullptr && own->is_string()) {
    const auto& text = own->get_ref<const std::string&>();
    if (!text.empty() && text.size() <= kMaxFoundBytes) return text;
  }
  for (const auto& [name, child] : value.items()) {
    if (auto found = find(child, key, depth + 1)) return found;
  }
  return std::nullopt;
}

bool is_error(const Json& result) {
  const Json* flag = member(result, "isError");
  return flag != nullptr && *flag == Json(true);
}

}  // namespace ostrel::ostrel_tools
