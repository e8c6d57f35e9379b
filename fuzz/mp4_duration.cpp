// MP4 and QuickTime box walking: any bytes give either nothing or a playing
// time that is a number, never a read outside the input.
#include <cmath>

#include "fuzz/promise.h"
#include "native/photos/file_metadata.h"

using namespace ostrel::photos;
using ostrel::fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto facts = mp4_facts(std::span<const unsigned char>(data, size));
  if (facts) {
    promise(std::isfinite(facts->duration) && facts->duration >= 0, "a playing time that is no number");
    promise(facts->width >= 0 && facts->height >= 0, "a negative frame size");
  }
  return 0;
}
