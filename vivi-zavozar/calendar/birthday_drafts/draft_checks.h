// The two checks that guard the birthday drafts: the form of a draft key
// ("person", a person id in the 8-4-4-4-12 form and a YYYY-MM-DD date,
// joined by ":") and the shape of a draft object.
#pragma once

#include <string_view>

#include "core/json.h"

namespace ostrel::worker::birthday_drafts {

bool valid_key(std::string_view key);

// An object of only "at", "text", "origin", "summary" and "channel": a text
// that is not blank, a positive integer time, an origin of null or 36
// hexadecimal digits and "-", a text summary and a boolean channel; the
// last three optional.
bool valid_draft(const json::Json& value);

}  // namespace ostrel::worker::birthday_drafts
