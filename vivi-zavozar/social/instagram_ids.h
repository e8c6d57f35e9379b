// An Instagram account id as the Instagram stores keep it: 1 to 80 ASCII
// digits; a leading 0 is allowed, and ids compare as text.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/text_rules.h"

namespace ostrel::worker {

inline constexpr std::size_t kMaxInstagramIdBytes = 80;

inline bool instagram_id_ok(std::string_view id) {
  return id.size() <= kMaxInstagramIdBytes && text::ascii_digits(id);
}

}  // namespace ostrel::worker
