// The update archive's entry names: a name that is accepted stays, once
// joined to the staging folder and made normal, at or below that folder.
// An archive's names are C strings, so a name ends at its first NUL byte.
#include <filesystem>
#include <string>

#include "desktop/updates/app_install.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name = fuzz::text_of(data, size);
  name = name.substr(0, name.find('\0'));
  if (!app_update::is_contained(name)) return 0;
  const fs::path staging = "/staging/.app.update-x";
  std::string placed = (staging / name).lexically_normal().string();
  std::string root = staging.string();
  promise(placed == root || placed == root + "/" || placed.starts_with(root + "/"),
          "an accepted name leaves the staging folder");
  return 0;
}
