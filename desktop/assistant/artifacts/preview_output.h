// The preview compiler's answer: one JSON document on its standard output
// whose `script` member is the compiled script as text.
//
// The output is outside input and is read capped: more than
// kMaxPreviewOutputBytes bytes is refused as a script too large, before any
// parse. What is left must be exactly one JSON value (surrounding white
// space allowed) holding a text `script` of at most kMaxScriptBytes bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel::chat_artifacts {

inline constexpr std::size_t kMaxScriptBytes = 8'000'000;
inline constexpr std::size_t kMaxPreviewOutputBytes = kMaxScriptBytes;

enum class PreviewFault {
  NotJson,   // nothing, or not one JSON document
  NoScript,  // no text `script`, or a script or an output over the limit
};

std::expected<std::string, PreviewFault> compiled_script(std::string_view output);

}  // namespace ostrel::chat_artifacts
