// Small text steps the drafting code shares: Unicode white space and
// control characters, counting and cutting by characters (Unicode scalar
// values), collapsing white space and trimming. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::reply_drafts::text {

bool white_space(char32_t c);
// Below U+0020, or U+007F to U+009F.
bool control(char32_t c);

std::u32string decode(std::string_view text);  // invalid bytes become U+FFFD
std::string encode(std::u32string_view text);

std::size_t chars(std::string_view text);
std::string first_chars(std::string_view text, std::size_t count);

std::string trim(std::string_view text);
// The white-space separated pieces joined with single spaces.
std::string collapse(std::string_view text);
// Each CR LF pair as LF.
std::string unix_lines(std::string_view text);
bool has_control(std::string_view text, bool allow_tab_and_lf);

}  // namespace ostrel::reply_drafts::text
