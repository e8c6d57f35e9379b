// The "%" formats and numbers the read-only check's programs are given
// (printf's, strftime's, stat's, find -printf's, ls --time-style's), read
// as each program parses them, and what each prints at most. Shared by the
// check's own files only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

// Digits a width or precision of a "%" format may have.
constexpr std::size_t kMaxFormatDigits = 3;
// A format printed again for each file or entry, and the digits of each of
// its widths and precisions.
constexpr std::size_t kMaxFormatBytes = 200;
constexpr std::size_t kMaxEntryFormatDigits = 2;
// The longest decimal number zsh's printf is given.
constexpr std::size_t kMaxNumberDigits = 18;

// What a "%" format that `bounded_format` takes prints for each entry at
// most: its own bytes and the widest each other directive may be
// (`directive` bytes, or its width or precision), and how many times it
// prints the entry's path (a directive of `names`) and its link's target
// (one of `targets`; stat's "%N" prints both).
struct FormatPrint {
  std::size_t bytes = 0;
  std::size_t paths = 0;
  std::size_t targets = 0;
};
// The widest a directive of strftime prints ("%c" in a long locale); and
// one of stat or find -printf (an owner's name, a date, a mount point's
// path).
constexpr std::size_t kTimeDirectiveBytes = 64;
constexpr std::size_t kFieldDirectiveBytes = 256;

// A printf format that prints no more than a few hundred bytes for each
// value: conversions of numbers, characters and texts only, each with at
// most kMaxFormatDigits digits of width and of precision and no "*"; of the escapes
// only "\n", "\t" and "\\". Not an option ("-v" assigns a variable), and
// nothing that the shells' printf read differently ("%b", "%q", "%(...)T").
bool small_format(std::string_view format);

// A non-empty run of decimal digits.
bool digits(std::string_view text);

// A decimal number as zsh's printf reads one without arithmetic on names:
// digits, maybe signed, maybe with a fraction.
bool plain_number(std::string_view text);

// printf's values as zsh takes them: a numeric conversion evaluates its
// value as arithmetic, which expands names, subscripts and substitutions,
// so it takes plain decimal numbers only; "%s" and "%c" take the word as it
// is. The format is used again while values remain. No value is a glob's
// match, whose place among the values the check cannot fix.
// printf uses its format again until the values run out, and each width
// and precision pads every use: what it prints in all stays within what a
// command that reads nothing may print.
bool printf_values(std::string_view format, std::span<const Word> values, std::size_t* printed = nullptr);

// A format of strftime, stat, find -printf or ls --time-style: short, and
// each "%" directive with at most `most_digits` digits of width and of
// precision and no "*", so that no directive prints more than a few
// hundred bytes.
bool bounded_format(std::string_view format, std::size_t most_digits = kMaxEntryFormatDigits);

// What `format` prints for each entry at most, as FormatPrint says: each
// directive `directive` bytes wide unless its width or precision is more.
FormatPrint format_print(std::string_view format, std::size_t directive, std::string_view names = {},
                         std::string_view targets = {});

// What a style of ls or du --time-style prints for each entry at most:
// "+FORMAT" (two, on two lines, for ls) as strftime prints it; the named
// styles are short.
std::size_t time_style_bytes(std::string_view style);

// Whether a find -printf format prints at most one name or path of each
// entry, and at most four directives in all: each prints again for every
// entry, a path as long as the tree is deep.
bool few_names_printed(std::string_view format);

// The letters of a find -printf format's directives, as find parses them:
// after the "%", flags ("-+ #0"), a width and a precision, then the
// letter; a time's "%A", "%B", "%C" and "%T" take one more, its field
// ("%TY" is a year), which is not a directive of its own. None where find
// reads the format otherwise than `bounded_format`, `format_print` and
// `few_names_printed` do: a "%" that is a directive's letter after its
// flags, width or precision ("%-%", "%5%"), and a time's field that is a
// "%", missing or not one find knows. A format is given to those only
// once this has taken it.
std::optional<std::string> find_directives(std::string_view format);

// A whole number no larger than `most`.
bool at_most(std::string_view text, std::size_t most);

}  // namespace ostrel::runtimes::acp::read_only
