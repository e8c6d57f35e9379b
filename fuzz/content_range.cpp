// The check of a partial answer's Content-Range header, over a header
// value, an offset and a size taken from the input. An accepted header
// says exactly the range asked of the known size, in visible ASCII.
#include <cstring>
#include <string>

#include "fuzz/promise.h"
#include "photo-model/content_range.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  std::uint64_t offset = 0, total = 0;
  std::memcpy(&offset, data, 8);
  std::memcpy(&total, data + 8, 8);
  const std::string_view header = fuzz::text_of(data + 16, size - 16);
  if (!photo_model::content_range_matches(header, offset, total)) return 0;
  promise(total > 0 && offset < total, "a range outside the file");
  promise(header == "bytes " + std::to_string(offset) + "-" + std::to_string(total - 1) + "/" + std::to_string(total),
          "a header other than the range asked");
  for (char c : header) promise(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F, "a header with control bytes");
  return 0;
}
