// Review requests from a tool server: the body as JSON, the same bytes as
// the request target and as the bearer header. An accepted body is a JSON
// object with a `tool` of at most 99 bytes under one of the two prefixes,
// and `runId` is taken only as a text; an accepted target's path is exactly
// "/review"; an accepted header is visible ASCII and names the token.
#include "core/json.h"
#include "desktop/assistant/browser_tools/review_request.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (auto body = browser_tools::parse_review_body(text)) {
    promise(body->whole.is_object(), "an accepted body that is not an object");
    promise(body->tool.size() <= browser_tools::kMaxToolBytes, "an accepted tool over 99 bytes");
    promise(body->tool.starts_with("browser_") || body->tool.starts_with("ostrel_"), "a tool of another prefix");
    promise(body->whole["tool"] == body->tool, "the tool is not the body's");
    auto run = body->whole.find("runId");
    promise(body->run_id.has_value() == (run != body->whole.end() && run->is_string()), "runId taken wrongly");
  }
  if (browser_tools::review_target(text)) {
    promise(text.substr(0, text.find('?')) == "/review", "an accepted path other than /review");
  }
  constexpr std::string_view kToken = "3f1c2b7a-9d4e-4f6a-8b2c-1d3e5f7a9b0c";
  if (browser_tools::authorized(std::string(text), kToken)) {
    promise(text == std::string("Bearer ") + std::string(kToken), "a header other than the bearer token");
  }
  return 0;
}
