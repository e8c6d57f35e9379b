#include "desktop/shell/shared_web_reports.h"

#include <algorithm>
#include <array>

#include "core/json.h"

namespace ostrel::shared_web {

namespace {

constexpr std::array<std::string_view, 4> kStatuses = {"ready", "sign-in", "mismatch", "error"};

// The text at `key`, when it is text.
std::optional<std::string> text_at(const json::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<PageReport> read_report(std::string_view message) {
  if (message.size() > kMaxReportBytes) return std::nullopt;
  auto parsed = json::parse_strict(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto kind = text_at(*parsed, "kind");
  if (!kind) return std::nullopt;
  PageReport report;
  std::size_t keys = 1;
  if (*kind == "document-ready") {
    report.kind = PageReport::Kind::DocumentReady;
  } else if (*kind == "session" || *kind == "painted") {
    auto nonce = text_at(*parsed, "nonce");
    if (!nonce || nonce->empty()) return std::nullopt;
    report.nonce = std::move(*nonce);
    keys = 2;
    report.kind = *kind == "session" ? PageReport::Kind::Session : PageReport::Kind::Painted;
    if (report.kind == PageReport::Kind::Session) {
      auto status = text_at(*parsed, "status");
      if (!status || std::find(kStatuses.begin(), kStatuses.end(), *status) == kStatuses.end()) return std::nullopt;
      report.status = std::move(*status);
      keys = 3;
    }
  } else {
    return std::nullopt;
  }
  if (parsed->size() != keys) return std::nullopt;
  return report;
}

}  // namespace ostrel::shared_web
