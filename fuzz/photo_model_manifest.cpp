// The manifest reader of the downloadable photo model over a model.json
// text. An accepted manifest names a folder of the store and files below
// its staging folder, so its id and every path must stay inside: no "."
// or ".." anywhere, no absolute or empty path, only the allowed
// characters, a 40-digit revision, 64-digit digests and one size per file.
#include <string>

#include "fuzz/promise.h"
#include "photo-model/manifest.h"

using namespace ostrel;
using fuzz::promise;

namespace {

bool inside(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = photo_model::Manifest::parse(fuzz::text_of(data, size));
  if (!manifest) return 0;
  promise(!manifest->id.empty() && manifest->id != "." && manifest->id != ".." &&
              manifest->id.find('/') == std::string::npos && manifest->id.size() <= photo_model::kMaxIdChars,
          "an id that leaves the store");
  promise(manifest->revision.size() == 40, "a revision that is not 40 digits");
  promise(manifest->files.size() == manifest->sizes.size() && !manifest->files.empty(), "files without sizes");
  std::uint64_t total = 0;
  for (const auto& [path, digest] : manifest->files) {
    promise(inside(path), "a path that leaves the model folder");
    promise(digest.size() == 64, "a digest that is not 64 digits");
    promise(manifest->sizes.contains(path), "a file without its size");
    total += manifest->sizes.at(path);
  }
  promise(total == manifest->total_bytes(), "a total that is not the sum");
  promise(manifest->text == std::string(fuzz::text_of(data, size)), "a text other than the one read");
  return 0;
}
