// One element of the account service's answer to a declare of source
// photos, read against the batch that was declared: a photo the service
// already holds, one it asks to be uploaded (to a storage address the
// program accepts, with bytes that decode), or nothing to do.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace ostrel::source_avatars {

struct StoredPhoto {
  json::Json finished;  // {"source","sha256"}
};
struct UploadPhoto {
  json::Json finished;    // {"source","sha256"}
  std::string url;        // the accepted signed storage address
  std::string bytes;      // the JPEG
  json::Json completion;  // {"source","sha256","handleHash"}
};
using AnswerStep = std::variant<std::monostate, StoredPhoto, UploadPhoto>;

// `element` must name by text the source and digest of a due item of the
// batch (the first that matches); "stored" needs nothing more, "upload" a
// signed address on `storage_host` and the due item's JPEG text. Anything
// else is skipped.
AnswerStep answer_step(const json::Json& element, const std::vector<json::Json>& due, std::string_view storage_host);

}  // namespace ostrel::source_avatars
