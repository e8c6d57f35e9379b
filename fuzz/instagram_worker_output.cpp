// The Instagram worker's reply as the desktop takes it: whatever the worker
// printed, the output handed on never carries session settings, a session
// taken out is normalised settings, and an input line built from it is one
// line; exported profile rows convert whole or not at all.
#include "core/json.h"
#include "desktop/sources/instagram/profile_rows.h"
#include "desktop/sources/instagram/session_store.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto stripped = instagram::session::strip(SecretBytes(ByteView(data, size)));
  if (stripped.output != text) {
    auto parsed = json::parse_strict(stripped.output);
    promise(parsed.has_value() && parsed->is_object(), "a rewritten reply is not one object");
    promise(!parsed->contains("sessionSettings"), "a rewritten reply still carries the session");
  }
  if (stripped.session) {
    auto again = instagram::session::normalize(stripped.session->view());
    promise(again.has_value() && again->text() == stripped.session->text(), "a taken session is not normalised");
    auto line = instagram::session::input_line_with(stripped.session->view(), std::nullopt);
    promise(line.has_value(), "a normalised session makes no input line");
    promise(line->text().find('\n') == line->size() - 1, "the input line is not one line");
  }
  auto normalized = instagram::session::normalize(ByteView(data, size));
  if (normalized) promise(normalized->size() <= instagram::session::kSessionLimit, "a session over the limit");
  (void)instagram::session::worker_target({std::string(text), "--root", std::string(text), "--action",
                                           std::string(text)});
  if (auto page = json::parse_strict(text); page && page->is_array()) {
    std::vector<json::Json> rows(page->begin(), page->end());
    auto converted = instagram::relationship_profile_rows(rows);
    if (converted) {
      promise(converted->size() == rows.size(), "a converted list lost rows");
      for (const auto& row : *converted) {
        promise(row.size() == 5 && json::parse_strict(json::dump(row)).has_value(), "a converted row is malformed");
      }
    }
  }
  return 0;
}
