// The people of another profile's saved followers or following list, as the
// worker exports them, turned into the rows the relationship sync uploads.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel::instagram {

inline constexpr char kInvalidProfileRowText[] = "Invalid Instagram profile row";

// Every row, in order, or a failure at the first row whose `accountId` or
// `username` is not valid: never part of the list.
std::expected<std::vector<json::Json>, std::string> relationship_profile_rows(const std::vector<json::Json>& rows);

}  // namespace ostrel::instagram
