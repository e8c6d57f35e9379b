// The readings of a program's argument list: its words sorted as the
// program itself sorts them (options from its table, clusters, attached
// values and values in the next word, "--", the first operand), with what
// each option's value means to the check. A word the table does not know
// leaves no reading: the command goes to the owner. Shared by the check's
// own files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

// A width in columns an option may give (nl -w, diff -W, --tabsize): each
// line of the input may come out this wide.
constexpr std::size_t kMaxWidth = 200;
// Threads a program may be told to start (rg -j, sort --parallel).
constexpr std::size_t kMaxThreads = 16;
// A text a program prints again for each line, field or match.
constexpr std::size_t kMaxShortText = 16;
// Keys sort compares each pair of lines by.
constexpr std::size_t kMaxSortKeys = 8;
// The width nl gives each line's number.
constexpr std::size_t kMaxNumberWidth = 20;

// The words of one program, sorted by what it makes of them.
struct Parsed {
  std::vector<const Word*> operands;
  std::vector<Word> files;  // option values naming files that are read
  std::vector<Word> roots;  // option values read as the operands are
  std::vector<Word> pattern_files;  // grep -f: files of patterns, compiled whole
  // Words after the first operand that the program took for options or
  // their values: a program that stops at the first operand (a getopt
  // under POSIXLY_CORRECT) takes them for operands.
  std::vector<const Word*> late;
  // Where the first operand stands among the words.
  std::size_t first_operand = 0;
  bool recursive = false;
  bool pattern_given = false;
  // The patterns given, by options (-e) or as the first operand.
  std::vector<std::string> patterns;
  // The bytes of the regular expressions it matches against each line
  // (nl -b p, diff -I), together.
  std::size_t line_regex_bytes = 0;
  // How a tree below a folder operand is walked.
  std::vector<std::string> skipped_folders;
  bool skipped_late = false;
  // What the globs it matches each name it meets against cost it
  // (name_glob_cost), whether it prints the name or not.
  std::size_t name_glob_bytes = 0;
  std::optional<std::size_t> max_depth;
  bool summary = false;
  bool no_follow = false;
  bool follow = false;
  bool merge = false;
  bool hidden = false;
  bool no_ignore = false;
  int unrestricted = 0;
  bool threads_given = false;
  bool no_config = false;
  bool null_input = false;
  bool compact = false;
  bool directory = false;  // ls -d
  std::size_t sort_keys = 0;
  // ls looks at what each link leads to: it marks names with their kinds,
  // the targets of links included, or sorts the links to folders first.
  bool link_kinds = false;
  // Its output goes on into a pipe, where colours left to the terminal
  // ("auto", an alias's) do not show, or what it shows is not judged.
  bool output_piped = false;
  // grep's --include globs, and whether they hold: not after an --exclude
  // (the last that matches wins) nor after the first operand (a getopt
  // that stops there reads it as a file).
  std::vector<std::string> included;
  bool include_holds = true;
  // The "%" formats it prints for each entry (stat -c, --time-style).
  std::vector<std::string> formats;
  // Every option taken, by its long name (or its letter), with its value.
  std::vector<std::pair<std::string, std::string>> given;
  bool has(std::string_view name) const {
    return std::any_of(given.begin(), given.end(), [&](const auto& g) { return g.first == name; });
  }
  // The value the program takes: the last one given.
  std::optional<std::string> value(std::string_view name) const {
    for (auto it = given.rbegin(); it != given.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  }
};

// A level given in decimal digits; nothing for any other text, which the
// walk then does not take as a bound.
std::optional<std::size_t> level(std::string_view text);

// A glob that fnmatch and the shells match in time that grows at most
// with the square of a name's length: each "*" before another tries every
// place again.
bool few_stars(std::string_view glob);
// The same for a glob a program matches against each name it meets (find
// -name, grep --include, du --exclude): one with few stars and no
// collating symbol or equivalence class inside a bracket ("[[.a.]]",
// "[[=a=]]"), which fnmatch looks up in the language's tables at each
// place it tries, for each letter of the name (twenty collating symbols
// after a star took grep 43 s over 4,000 names of 240 letters in
// de_DE.UTF-8; 660 equivalence classes took find a minute over 1,100 names
// of letters of East Asian scripts, which sit in long lists there).
bool cheap_name_glob(std::string_view glob);
// What such a glob costs the program for each byte of each name it
// matches it against, in the units of an rg walk's globs (see TreeWalk's
// given_globs): four a byte, and sixteen for a glob with a class (a
// bracket of 420 "[:punct:]" took fnmatch 10 ns a unit in de_DE.UTF-8,
// one of digits 1.6 ns, rg's light globs some 1.4). The check matches the
// glob against each name too, in two readings: so that neither takes more
// than a few seconds at the bound.
std::size_t name_glob_cost(std::string_view glob);

// The parts of a regular expression that each take several characters.
inline constexpr std::size_t kMaxWildcards = 8;
// The parts of a word read as a regular expression that each take one of
// several characters, and whether they are few (see arguments.cpp).
std::size_t wildcards(std::string_view text);
bool few_wildcards(std::string_view text);

// A part of a regular expression as `regex_holds` meets it: an escape
// outside a bracket (`text` the escaped letter), and in each bracket
// whether it is inverted, each letter (one byte), each range (`text` its
// three bytes, "a-z"), each class, equivalence class or collating element
// (`text` the name between its signs), and one of these left unclosed.
struct RegexPart {
  enum Kind { Escape, Inverted, Letter, Range, Class, Equivalence, Collating, Unclosed } kind;
  std::string_view text;
};
// Whether `part` holds for any part of `text` read as a regular
// expression, met in order.
bool regex_holds(std::string_view text, const std::function<bool(const RegexPart&)>& part);

// The program's words read as it reads them; nothing where a word is one it
// does not take, or a value its role refuses.
std::optional<Parsed> parse_arguments(const read_only_programs::Program& program, std::span<const Word> args);

}  // namespace ostrel::runtimes::acp::read_only
