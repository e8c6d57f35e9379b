// The model repository's listing: a listing is read only when it is a JSON
// array, and every file it gives has a size and exactly one digest of the
// right form (64 hex digits of SHA-256 or 40 of a Git blob id), under a
// path the listing names as a file.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/assistant/folder_index/model_listing.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  auto listing = folder_index::read_listing(input);
  auto parsed = nlohmann::json::parse(input, nullptr, false);
  promise(listing.has_value() == (!parsed.is_discarded() && parsed.is_array() && input.size() <= folder_index::kMaxListingBytes),
          "a listing read or refused against its form");
  if (!listing) return 0;
  std::set<std::string> files;
  for (const auto& e : parsed) {
    if (e.is_object() && e.contains("path") && e["path"].is_string() && e.value("type", nlohmann::json()) == "file") {
      files.insert(e["path"].get<std::string>());
    }
  }
  for (const auto& [path, digest] : *listing) {
    promise(files.contains(path), "a file the listing does not name");
    promise(digest.size.has_value(), "a file without a size");
    promise(digest.sha256.empty() != digest.git_blob.empty(), "a file with no digest or two");
    promise(digest.sha256.empty() || folder_index::lower_hex(digest.sha256, 64), "a SHA-256 of the wrong form");
    promise(digest.git_blob.empty() || folder_index::lower_hex(digest.git_blob, 40), "a blob id of the wrong form");
  }
  return 0;
}
