#include "desktop/assistant/browser_tools/review_request.h"

#include <utility>

namespace ostrel::browser_tools {

namespace {

constexpr char kBrowserPrefix[] = "browser_";
constexpr char kOstrelPrefix[] = "ostrel_";

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

bool review_target(std::string_view target) { return target.substr(0, target.find('?')) == kReviewPath; }

bool authorized(const std::optional<std::string>& header, std::string_view token) {
  if (!header || !visible_ascii(*header)) return false;
  std::string_view value = *header;
  return value.starts_with("Bearer ") && value.substr(7) == token;
}

std::optional<ReviewBody> parse_review_body(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto tool = parsed->find("tool");
  if (tool == parsed->end() || !tool->is_string()) return std::nullopt;
  const auto& name = tool->get_ref<const std::string&>();
  if (name.size() > kMaxToolBytes || !(name.starts_with(kBrowserPrefix) || name.starts_with(kOstrelPrefix))) {
    return std::nullopt;
  }
  ReviewBody out{name, std::nullopt, json::Json()};
  if (auto run = parsed->find("runId"); run != parsed->end() && run->is_string()) out.run_id = run->get<std::string>();
  out.whole = std::move(*parsed);
  return out;
}

}  // namespace ostrel::browser_tools
