// The account service's replies to a Gmail request, as JSON. A reply is
// taken only when its text `id` is the request's and it has no `error`;
// its `result` comes back as it was. Marking a result untrusted keeps every
// other member and puts the notice first, exactly once.
#include "core/json.h"
#include "desktop/assistant/gmail_tools/gmail_guard.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

constexpr char kId[] = "0f8e6a52-3b1c-4f6e-9a7d-2c4b5e6f7a8b";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  const json::Json& value = *parsed;

  auto result = gmail_tools::rpc_result(value, kId);
  if (result) {
    promise(value.is_object() && value.contains("id") && value.at("id") == kId && !value.contains("error"),
            "an unconfirmed reply was taken");
    promise(value.contains("result") && *result == value.at("result"), "the result is not the reply's");
  } else {
    promise(result.error() == gmail_tools::kNotConfirmedText || result.error() == gmail_tools::kInvalidResponseText,
            "an unknown refusal");
  }

  const json::Json marked = gmail_tools::mark_untrusted(value);
  if (!value.is_object()) {
    promise(marked == value, "a value that is not an object was changed");
    return 0;
  }
  promise(marked.size() == value.size() + (value.contains("content") ? 0 : 1), "members were added or lost");
  for (const auto& [key, field] : value.items()) {
    if (key != "content") promise(marked.contains(key) && marked.at(key) == field, "another member was changed");
  }
  promise(marked.contains("content"), "no content");
  const auto& content = marked.at("content");
  promise(content.is_array() && !content.empty() &&
              content[0] == json::Json{{"type", "text"}, {"text", gmail_tools::kUntrustedNotice}},
          "the notice is not first");
  const json::Json before = value.contains("content") ? value.at("content") : json::Json();
  if (before.is_array()) {
    promise(content.size() == before.size() + 1, "content items were added or lost");
    for (std::size_t i = 0; i < before.size(); ++i) promise(content[i + 1] == before[i], "content was reordered");
  } else {
    promise(content.size() == 1, "content that was not a list was kept");
  }
  return 0;
}
