// Embeddings as they leave the analysis engine: IEEE half-precision values,
// each written as its two bytes low byte first, two lowercase hexadecimal
// digits per byte (1.0 is "003c", -0.5 "00b8").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel::photo_index {

// Rounds to the nearest half-precision value, ties to even.
std::uint16_t to_half(float value);
std::vector<std::uint16_t> half_encode(std::span<const float> values);
std::string half_hex(std::span<const float> values);

// Unit length, or the values unchanged when they have no length (all zero,
// overflowing or not numbers).
std::vector<float> normalized(std::vector<float> values);
// The unit-length sum of the vectors of the first one's length (others are
// left out); empty for no vectors.
std::vector<float> mean_normalized(const std::vector<std::vector<float>>& vectors);

}  // namespace ostrel::photo_index
