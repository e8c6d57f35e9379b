// The shared screen's reader of its page's reports: a message read is one of
// the three kinds with its fixed keys, never longer than a report can be, a
// nonce for the probe's two kinds and one of the four statuses for a session
// answer, and written out again it reads back the same.
#include "core/json.h"
#include "desktop/shell/shared_web_reports.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
using Kind = shared_web::PageReport::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto report = shared_web::read_report(text);
  if (!report) return 0;
  promise(text.size() <= shared_web::kMaxReportBytes, "a message over the limit was read");
  promise((report->kind == Kind::DocumentReady) == report->nonce.empty(), "the nonce does not fit the kind");
  promise((report->kind == Kind::Session) != report->status.empty(), "the status does not fit the kind");
  json::Json again = json::Json::object();
  again["kind"] = report->kind == Kind::DocumentReady ? "document-ready" : report->kind == Kind::Session ? "session" : "painted";
  if (!report->nonce.empty()) again["nonce"] = report->nonce;
  if (!report->status.empty()) again["status"] = report->status;
  auto reread = shared_web::read_report(json::dump(again));
  promise(reread && reread->kind == report->kind && reread->nonce == report->nonce && reread->status == report->status,
          "the report written out reads back differently");
  return 0;
}
