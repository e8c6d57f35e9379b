// Birthday rows made from the account's people: each person of a
// `get_people` page rebuilt field by field, or left out. Rows carry only
// {"id","name","birthday","precision","relationship","photo"}; texts are
// single-spaced and refused whole when they hold a control character; a
// photo is an https link without user name or password.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel::birthdays {

inline constexpr std::size_t kMaxIdCharacters = 80;
inline constexpr std::size_t kMaxNameCharacters = 120;
inline constexpr std::size_t kMaxRelationshipCharacters = 60;
inline constexpr std::size_t kMaxLinkBytes = 8'192;

// The row of one person; nothing when the person is left out.
std::optional<json::Json> birthday_row(const json::Json& person);

// A string with its white-space runs made one space and its ends trimmed,
// cut to `max` characters; nothing when empty or holding a control character.
std::optional<std::string> text(const json::Json& value, std::size_t max);

// The trimmed text of an absolute https link with a host and no user name
// or password, up to 8,192 bytes.
std::optional<std::string> https(const json::Json& value);

// The data a tool call's result carries: its structured content, else the
// JSON of its first text item; nothing for an error result.
std::optional<json::Json> tool_data(const json::Json& result);

}  // namespace ostrel::birthdays
