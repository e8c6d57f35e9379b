#include "native/photo_index/half_vector.h"

#include <bit>
#include <cmath>

namespace ostrel::photo_index {

std::uint16_t to_half(float value) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  std::uint32_t exponent = (bits >> 23) & 0xFF;
  std::uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF) return sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0);  // infinity, NaN
  int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 0x1F) return sign | 0x7C00;  // too large: infinity
  if (e <= 0) {
    // A subnormal half (or zero): shift the full mantissa into place.
    if (e < -10) return sign;
    mantissa |= 0x800000;
    int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    std::uint32_t rest = mantissa & ((1u << shift) - 1);
    std::uint32_t midpoint = 1u << (shift - 1);
    if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
    return sign | static_cast<std::uint16_t>(half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  std::uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent, as it should
  return sign | static_cast<std::uint16_t>(half);
}

std::vector<std::uint16_t> half_encode(std::span<const float> values) {
  std::vector<std::uint16_t> out;
  out.reserve(values.size());
  for (float v : values) out.push_back(to_half(v));
  return out;
}

std::string half_hex(std::span<const float> values) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(values.size() * 4);
  for (std::uint16_t half : half_encode(values)) {
    for (std::uint8_t byte : {static_cast<std::uint8_t>(half & 0xFF), static_cast<std::uint8_t>(half >> 8)}) {
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
  return out;
}

std::vector<float> normalized(std::vector<float> values) {
  if (values.empty()) return values;
  float squares = 0;
  for (float v : values) squares += v * v;
  float root = std::sqrt(squares);
  if (!std::isfinite(root) || !(squares > 0)) return values;
  float scale = 1.0f / root;
  for (float& v : values) v *= scale;
  return values;
}

std::vector<float> mean_normalized(const std::vector<std::vector<float>>& vectors) {
  if (vectors.empty()) return {};
  std::vector<float> sum(vectors.front().size(), 0.0f);
  for (const auto& v : vectors) {
    if (v.size() != sum.size()) continue;
    for (std::size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
  }
  return normalized(std::move(sum));
}

}  // namespace ostrel::photo_index
