// The pure text operations of the artifact library: the clean one-line text
// of any scrap of mark-up (`collapse`), the text of an HTML element
// (`element_text`), an artifact's display title (`artifact_title`), the key
// that recognises the same title again (`title_key`) and the id a block
// names when it revises a stored artifact (`explicit_id`).
//
// None of them touches the store or fails; each gives a text or no text.
// Their inputs are valid UTF-8 (pieces of decoded JSON cut at ASCII marks);
// a text that is not gives an empty or absent result rather than a guess.
// Every operation runs in time linear in its input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::worker::artifacts {

inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::size_t kMaxExplicitIdChars = 80;
inline constexpr std::size_t kTitleCommentLines = 8;
inline constexpr std::size_t kExplicitIdLines = 5;

inline constexpr std::string_view kUntitledReact = "Untitled React artifact";
inline constexpr std::string_view kUntitledHtml = "Untitled HTML artifact";

// Entities decoded, tags removed, control characters and white-space runs
// made single spaces, cut to 120 characters and trimmed; possibly empty.
std::string collapse(std::string_view text);

// The collapsed text of the first usable element `name` ("title", "h1",
// "h2") of `source`: one that is closed, holds no "{" and collapses to a
// non-empty text.
std::optional<std::string> element_text(std::string_view source, std::string_view name);

// The display title of a block of `kind` ("react" or "html"); never empty.
std::string artifact_title(std::string_view kind, std::string_view source);

// "title:<kind>:" followed by the title in full Unicode lower case.
std::string title_key(std::string_view kind, std::string_view title);

// The id after an "ostrel-artifact-id:" label in the first five lines.
std::optional<std::string> explicit_id(std::string_view source);

}  // namespace ostrel::worker::artifacts
