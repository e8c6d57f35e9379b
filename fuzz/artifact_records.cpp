// The artifact library's records as the agent's tools read them, and the
// preview compiler's answer. The input's first byte gives the length of a
// title query (at most 120 bytes that follow); the rest is a worker result
// (when it is JSON) and, as it stands, a compiler output.
//
// A listing shows at most 50 items of exactly seven fields and counts what
// passed the filter (all items without a query); an artifact's source comes
// back as a prefix of the stored one of at most 128,000 bytes, cut on a
// character boundary, `truncated` exactly when something was cut, with at
// most 20 version numbers, and the output writes as JSON. A compiled script
// comes only from a capped output that is one JSON document.
#include <string>

#include "core/json.h"
#include "desktop/assistant/artifacts/artifact_library.h"
#include "desktop/assistant/artifacts/preview_output.h"
#include "desktop/sources/messages/unicode_text.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
using json::Json;

namespace {

void check_listing(const Json& result, std::optional<std::string_view> query) {
  Json out = artifact_library::list_output(result, query);
  const Json& items = out["items"];
  promise(items.size() <= artifact_library::kMaxListedItems, "more than 50 items listed");
  std::size_t listed = result.is_object() && result.contains("items") && result["items"].is_array()
                           ? result["items"].size() : 0;
  std::size_t matched = out["matched"].get<std::size_t>();
  promise(matched <= listed && items.size() == std::min(matched, artifact_library::kMaxListedItems),
          "the matched count does not fit the items");
  if (!query) promise(matched == listed, "an unfiltered listing left items out");
  for (const auto& item : items) promise(item.size() == 7, "a listed item without exactly seven fields");
  json::dump(out);
}

void check_artifact(const Json& result) {
  Json out = artifact_library::get_output(result);
  std::string_view stored;
  if (result.is_object() && result.contains("source") && result["source"].is_string()) {
    stored = result["source"].get_ref<const std::string&>();
  }
  const std::string& source = out["source"].get_ref<const std::string&>();
  promise(source.size() <= artifact_library::kMaxSourceBytes, "a source over 128,000 bytes");
  promise(stored.starts_with(source), "the source is not a prefix of the stored one");
  promise(out["truncated"].get<bool>() == (source.size() < stored.size()), "truncated does not say whether it was cut");
  promise(local_messages::valid_utf8(source), "the cut split a character");
  promise(out["versions"].size() <= artifact_library::kMaxVersionNumbers, "more than 20 version numbers");
  json::dump(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  std::optional<std::string_view> query;
  if (!text.empty()) {
    std::size_t length = static_cast<unsigned char>(text[0]);
    text.remove_prefix(1);
    if (length > 0 && length <= artifact_library::kMaxQueryBytes && length <= text.size()) {
      query = text.substr(0, length);
      text.remove_prefix(length);
    }
  }

  auto script = chat_artifacts::compiled_script(text);
  auto document = json::parse_strict(text);
  if (script) {
    promise(text.size() <= chat_artifacts::kMaxPreviewOutputBytes, "a script from an output over the cap");
    promise(document && (*document)["script"] == *script, "the script is not the output's script member");
  }
  if (!document) return 0;
  check_listing(*document, query);
  check_listing(*document, std::nullopt);
  check_artifact(*document);
  return 0;
}
