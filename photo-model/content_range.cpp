#include "photo-model/content_range.h"

#include <string>

namespace ostrel::photo_model {

bool content_range_matches(std::string_view header, std::uint64_t offset, std::uint64_t size) {
  for (char c : header) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return false;
  }
  if (size == 0 || offset >= size) return false;
  const std::string wanted =
      "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  return header == wanted;
}

}  // namespace ostrel::photo_model
