// Photo model manifests: any text decodes or not, and a manifest that is
// valid names only safe relative paths and 64-character digests.
#include "fuzz/promise.h"
#include "native/photo_index/model_manifest.h"

using namespace ostrel::photo_index;
using ostrel::fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = PhotoModelManifest::decode(ostrel::fuzz::text_of(data, size));
  if (!manifest) return 0;
  auto fingerprint = manifest->fingerprint();
  promise(fingerprint.size() == 24, "a fingerprint that is not 24 digits");
  if (manifest->valid()) {
    promise(safe_relative_path(manifest->tokenizer) && manifest->files.contains(manifest->tokenizer),
            "a valid manifest with a stray tokenizer");
    for (const auto& [key, value] : manifest->files) {
      promise(safe_relative_path(key) && value.size() == 64, "a valid manifest with a stray file entry");
    }
  }
  return 0;
}
