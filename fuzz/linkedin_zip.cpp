// LinkedIn export archives: any bytes give the known files as UTF-8 texts
// within their size or one of the reader's sentences, never a throw.
#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/export_text.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto files = linkedin::read_zip(fuzz::text_of(data, size));
  if (!files) {
    const std::string& error = files.error();
    promise(error == linkedin::kNotZipText || error == linkedin::kZipUnreadableText ||
                error == linkedin::kFileTooLargeText || error == linkedin::kNotUtf8Text ||
                error == linkedin::kTooLargeText,
            "a refused archive has another sentence");
    return 0;
  }
  for (const auto* text : {&files->connections, &files->messages, &files->profile}) {
    if (!*text) continue;
    promise((*text)->size() <= linkedin::kMaxFileBytes, "a file beyond its limit");
    promise(linkedin::valid_utf8(**text), "a file that is not UTF-8");
  }
  return 0;
}
