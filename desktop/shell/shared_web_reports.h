// What the shared account screen's own scripts report from its page. They
// post to the child's message channel, never by navigating: a navigation
// the page starts would cancel a load of the next page that is under way.
// A report is one JSON object:
//   {"kind": "document-ready"}                        the document was parsed
//   {"kind": "session", "nonce": N, "status": S}      the session probe's answer
//   {"kind": "painted", "nonce": N}                   drawn since "ready"
// with S one of "ready", "sign-in", "mismatch" and "error". Anything else
// (another key or kind, a missing or empty nonce, another status, a message
// longer than kMaxReportBytes) is no report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::shared_web {

inline constexpr char kReportChannel[] = "ostrelSharedWeb";
inline constexpr std::size_t kMaxReportBytes = 1024;

struct PageReport {
  enum class Kind { DocumentReady, Session, Painted };
  Kind kind = Kind::DocumentReady;
  std::string nonce;   // empty for DocumentReady
  std::string status;  // Session only
};

std::optional<PageReport> read_report(std::string_view message);

}  // namespace ostrel::shared_web
