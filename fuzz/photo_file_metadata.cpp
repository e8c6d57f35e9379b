// A library file's first bytes and EXIF block: any bytes give a kind and
// facts within their promised ranges, never a crash.
#include <cmath>

#include "fuzz/promise.h"
#include "native/photos/file_metadata.h"

using namespace ostrel::photos;
using ostrel::fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const unsigned char> bytes(data, size);
  (void)sniff_kind(bytes);
  auto facts = read_exif(bytes);
  promise(facts.orientation >= 1 && facts.orientation <= 8, "an orientation outside 1 to 8");
  auto text_ok = [](const std::optional<std::string>& text) {
    return !text || (!text->empty() && valid_utf8(*text) && text->size() <= 120 * 3);
  };
  const auto& c = facts.camera;
  promise(text_ok(c.make) && text_ok(c.model) && text_ok(c.software) && text_ok(c.lens), "a camera text out of shape");
  for (const auto& number : {c.aperture, c.exposure, c.iso, c.focal_length, c.focal_length35}) {
    promise(!number || (std::isfinite(*number) && *number > 0 && *number < 1'000'000), "a camera number out of range");
  }
  return 0;
}
