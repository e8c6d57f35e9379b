// What grep, egrep, fgrep and rg may print and cost for what they read: the
// patterns they may be given, what each line or match they print carries,
// the lines they print, and the time a search for whole words takes.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cctype>
#include <cstddef>
#include <cstdint>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;


// A pattern for a matcher that backtracks (grep -P, rg -P): it tries each
// way a group, an alternative or a repetition may match, again from each
// place of a line, in time that grows as a power of the line's length for
// "(a|aa)+$" and with its square for "a.*b". Only characters, brackets and
// the escapes of one character, none repeated: each place is tried in a
// time the pattern's length bounds.
bool literal_perl_pattern(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || std::string_view("()|*+?{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
    if (c != '\\') continue;
    if (++i == text.size()) return false;
    auto next = static_cast<unsigned char>(text[i]);
    if (!std::ispunct(next) && std::string_view("dDwWsShHvVbB").find(static_cast<char>(next)) == std::string_view::npos)
      return false;
  }
  return true;
}

namespace {

// The fewest characters a line needs for one of `patterns` to match in it:
// each character of a pattern of plain letters, digits and punctuation
// (and ".", any one character) matches one at least, however the case is
// folded; any other pattern may match an empty line.
std::size_t least_match(const std::vector<std::string>& patterns, bool fixed) {
  if (patterns.empty()) return 0;
  std::size_t least = SIZE_MAX;
  for (const auto& given : patterns) {
    std::string_view rest = given;
    // A pattern with a line break is one pattern for each line of it.
    while (true) {
      auto end = rest.find('\n');
      std::string_view one = rest.substr(0, end);
      std::size_t characters = 0;
      for (unsigned char c : one) {
        constexpr std::string_view kPlain = " _-:/=,;'\"#@%&~!<>.";
        bool plain = std::isalnum(c) || c >= 0x80 || kPlain.find(static_cast<char>(c)) != std::string_view::npos;
        if (!plain && !fixed) return 0;
        // A UTF-8 character is counted by its first byte.
        if ((c & 0xC0) != 0x80) ++characters;
      }
      least = std::min(least, characters);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return least;
}


// Whether grep or rg may colour what it prints where its output is a
// terminal: rg unless told "never"; grep unless told so or its output goes
// on into a pipe, since the owner's shell may alias it to
// "grep --color=auto" (Debian's stock ~/.bashrc does, egrep and fgrep too),
// which colours a terminal's output only.
bool colours_may_show(std::string_view name, const Parsed& parsed) {
  std::optional<std::string> given;
  for (auto it = parsed.given.rbegin(); it != parsed.given.rend(); ++it)
    if (it->first == "--color" || it->first == "--colour") {
      given = it->second;
      break;
    }
  const bool off = given && (*given == "never" || *given == "no" || *given == "none");
  if (name == "rg") return !off;
  return !off && !parsed.output_piped;
}

// What grep's colours add, as it writes them with no GREP_COLORS: a file's
// name, a line's number or byte offset each between "ESC[35mESC[K" (8
// bytes, the colour's digits differing) and "ESC[mESC[K" (6), and its
// separator ":" or "-" between a pair of its own, 28 bytes for each field;
// each match between "ESC[01;31mESC[K" (11) and "ESC[mESC[K", 17; a group
// separator "--" between its pair, 14. rg's codes around a field are
// shorter.
constexpr std::size_t kGrepFieldColourBytes = 28;
constexpr std::size_t kGrepMatchColourBytes = 17;
constexpr std::size_t kGrepSeparatorColourBytes = 14;
constexpr std::size_t kRgFieldColourBytes = 13;

// Whether grep's patterns match only empty text, which it does not colour:
// "" alone, or only anchors where they may not be fixed strings.
bool matches_only_empty(std::string_view name, const Parsed& parsed) {
  if (!parsed.pattern_files.empty() || parsed.patterns.empty()) return false;
  const bool fixed = parsed.has("--fixed-strings") || name == "fgrep";
  return std::all_of(parsed.patterns.begin(), parsed.patterns.end(), [fixed](const std::string& p) {
    return p.empty() || (!fixed && (p == "^" || p == "$" || p == "^$"));
  });
}

// The texts every match of grep's patterns is one of, where the check can
// know them: patterns of plain characters, the same text in each syntax
// (or fixed strings, told so alone), each line of one a pattern of its
// own, none from a file. Folded (-i), a pattern beyond ASCII may match
// texts the locale alone knows. Nothing for lines chosen otherwise than by
// holding a match (-v, -z's records, context lines).
// Each text is looked for on its own in each line the check reads.
constexpr std::size_t kMaxLiterals = 8;
std::optional<std::vector<std::string>> grep_literals(std::string_view name, const Parsed& parsed) {
  if (!parsed.pattern_files.empty() || parsed.patterns.empty() || parsed.has("--invert-match") ||
      parsed.has("--null-data"))
    return std::nullopt;
  bool fixed = name == "fgrep";
  bool other = name == "egrep";
  for (const auto& given : parsed.given) {
    if (given.first == "--fixed-strings") fixed = true;
    if (given.first == "--extended-regexp" || given.first == "--basic-regexp" || given.first == "--perl-regexp")
      other = true;
  }
  fixed = fixed && !other;
  const bool folded = parsed.has("--ignore-case");
  std::vector<std::string> texts;
  for (const auto& pattern : parsed.patterns) {
    std::string_view rest = pattern;
    while (true) {
      auto end = rest.find('\n');
      std::string_view one = rest.substr(0, end);
      for (unsigned char c : one) {
        constexpr std::string_view kPlain = " _-:/=,;'\"#@%&~!<>";
        bool plain = std::isalnum(c) || c >= 0x80 || kPlain.find(static_cast<char>(c)) != std::string_view::npos;
        if ((!plain && !fixed) || (c >= 0x80 && folded)) return std::nullopt;
      }
      texts.emplace_back(one);
      if (texts.size() > kMaxLiterals) return std::nullopt;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return texts;
}

// A pattern grep matches in one length only wherever it matches: plain
// characters, and punctuation escaped, none of the characters that repeat,
// group, choose or stand for several (in either syntax), nor the escapes of
// classes and word edges.
bool literal_grep_pattern(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::string_view(".[*+?{}|()").find(c) != std::string_view::npos) return false;
    if (c != '\\') continue;
    if (++i == text.size()) return false;
    auto next = static_cast<unsigned char>(text[i]);
    if (!std::ispunct(next) || std::string_view("+?{}|()<>'`").find(static_cast<char>(next)) != std::string_view::npos)
      return false;
  }
  return true;
}

// Whether grep -w searches for a plain text as a regular expression: a
// match inside a run of word characters is no whole word, and grep looks
// again from the next place, in time for each byte it reads however long
// the lines (1,000,000 "a" in lines of 100 to 100,000 take 0.13 to 0.3 s
// for "aa", with -i as well; as fixed strings, or with -x, a hundredth).
// kWordLiteralWork is that time in nanoseconds for each byte, as
// kMaxLineWork counts it.
constexpr std::size_t kWordLiteralWork = 600;
// How grep reads its patterns where it looks for whole words (-w without
// -x, which overrides it, nor Perl's syntax): as fixed strings (-F, or
// fgrep), and whether another syntax is named beside them. None where it
// makes no such search.
struct WordSearch {
  bool fixed = false;
  bool syntax = false;
};
std::optional<WordSearch> word_search(std::string_view name, const Parsed& parsed) {
  if (name != "grep" && name != "egrep" && name != "fgrep") return std::nullopt;
  if (!parsed.has("--word-regexp") || parsed.has("--line-regexp") || parsed.has("--perl-regexp")) return std::nullopt;
  WordSearch search{.fixed = name == "fgrep"};
  for (const auto& given : parsed.given) {
    if (given.first == "--fixed-strings") search.fixed = true;
    if (given.first == "--extended-regexp" || given.first == "--basic-regexp") search.syntax = true;
  }
  return search;
}

// Whether grep or rg takes its patterns as fixed strings alone: -F, or
// fgrep, with no other syntax named beside.
bool fixed_strings_only(std::string_view name, const Parsed& parsed) {
  bool fixed = name == "fgrep", syntax = false;
  for (const auto& given : parsed.given) {
    if (given.first == "--fixed-strings") fixed = true;
    if (given.first == "--extended-regexp" || given.first == "--basic-regexp") syntax = true;
  }
  return fixed && !syntax;
}

bool word_search_restarts(std::string_view name, const Parsed& parsed) {
  auto search = word_search(name, parsed);
  return search && (!search->fixed || search->syntax);
}

// grep, which looks for a pattern again from every place after each match
// (see kRetriedPatternByteWork), takes less for each byte: a line of 10 MB
// of "k" and a pattern of 1,000 "k" and a "y" take grep -o 87 s, 8.7 ns
// for each, three shells side by side on a busy machine; 40 MB of "f" and
// "foo" 0.8 s alone.
constexpr std::size_t kGrepRetriedPatternByteWork = 10;
// Whether grep looks for its patterns from every place after each match
// (see kGrepRetriedPatternByteWork): where it prints
// only the matches, may colour them, or looks for whole words, with
// patterns that are neither fixed strings alone nor Perl's.
bool grep_retries_every_place(std::string_view name, const Parsed& parsed) {
  if (name != "grep" && name != "egrep" && name != "fgrep") return false;
  if (parsed.has("--perl-regexp") || fixed_strings_only(name, parsed)) return false;
  const bool lines = !parsed.has("--count") && !parsed.has("--files-with-matches") &&
                     !parsed.has("--files-without-match") && !parsed.has("--quiet") && !parsed.has("--silent");
  return parsed.has("--only-matching") || (lines && colours_may_show(name, parsed)) || word_search_restarts(name, parsed);
}

// Whether grep looks for whole words (-w without -x, which overrides it)
// with patterns that may match in several lengths at one place: neither
// fixed strings (-F, or fgrep, with no other syntax given), nor Perl's
// literal patterns, nor only literal ones, or patterns from a file.
bool word_search_retries(std::string_view name, const Parsed& parsed) {
  auto search = word_search(name, parsed);
  if (!search || (search->fixed && !search->syntax)) return false;
  return !parsed.pattern_files.empty() ||
         !std::all_of(parsed.patterns.begin(), parsed.patterns.end(),
                      [](const std::string& p) { return literal_grep_pattern(p); });
}

// Whether a pattern holds what GNU grep's own matcher does not take in a
// multibyte locale: a word's edge ("\\<", "\\>", "\\b", "\\B"), a class
// escape ("\\w", "\\W", "\\s", "\\S"), or a bracket that holds a range
// other than of digits ("[A-Z]"), a class other than digits
// ("[[:upper:]]"), an equivalence class or collating element ("[[=a=]]",
// "[[.a.]]") or a character beyond ASCII.
bool leaves_grep_matcher(std::string_view p) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return regex_holds(p, [&](const RegexPart& part) {
    switch (part.kind) {
      case RegexPart::Escape: return std::string_view("<>bBwWsS").find(part.text[0]) != std::string_view::npos;
      case RegexPart::Letter: return static_cast<unsigned char>(part.text[0]) >= 0x80;
      case RegexPart::Range: return !digit(part.text[0]) || !digit(part.text[2]);
      case RegexPart::Class: return part.text != "digit";
      // An inverted bracket may match a character of several bytes.
      default: return true;
    }
  });
}

// Whether grep, in a multibyte locale, hands each line one of its patterns
// may match on to the C library's matcher, which tries the pattern from
// every place of the line (see kGrepRetriedPatternByteWork): a pattern
// with what its own matcher does not take there (see leaves_grep_matcher),
// or, with `repeating`, only one that also repeats anything ("*", "+",
// "?", an interval, in either syntax), which it tries again from each
// place, in time with the square of the line. grep makes one matcher of all
// its patterns, so a part of one hands on the lines to every other. Patterns
// from a file may hold anything; fixed strings (-F or fgrep, with no other
// syntax given) and Perl's syntax, whose patterns are literal, are matched
// otherwise.
bool grep_hands_lines_on(std::string_view name, const Parsed& parsed, bool repeating) {
  if (name != "grep" && name != "egrep" && name != "fgrep") return false;
  if (parsed.has("--perl-regexp") || fixed_strings_only(name, parsed)) return false;
  if (!parsed.pattern_files.empty()) return true;
  const auto& patterns = parsed.patterns;
  return std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) { return leaves_grep_matcher(p); }) &&
         (!repeating || std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) {
            return p.find_first_of("*+?{") != std::string::npos;
          }));
}
bool search_hands_lines_on(std::string_view name, const Parsed& parsed) { return grep_hands_lines_on(name, parsed, true); }

// The most bytes a search prints again for each byte it reads where it
// prints each match alone (-o): a match may be one byte long. 0 otherwise:
// the path grep and rg print on each line is counted as its files are read.
std::size_t search_printed_per_byte(const Program& program, const Parsed& parsed, std::size_t read,
                                    std::string_view) {
  const std::string_view name = program.name;
  if (!parsed.has("--only-matching")) return 0;
  // Each match and its line break, after its number fields and the
  // text that replaces it.
  std::size_t per = 2;
  // rg's --column prints the line's number too. With -T grep pads each
  // number to the widest its input may make it, which from a pipe is the
  // widest there is.
  bool column = parsed.has("--column");
  const std::size_t wide = parsed.has("--initial-tab") ? kMaxNumberWidth : decimal_digits(read);
  for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
    if (field) per += wide + 1;
  if (parsed.has("--initial-tab")) per += 8;
  if (auto replaced = parsed.value("--replace")) per += replaced->size();
  // On a terminal: a carriage return at each line's end, rg's number of
  // the line, and colour codes around each field and match.
  std::size_t fields = 0;
  for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
    if (field) ++fields;
  per += 1;
  if (name == "rg" && !parsed.has("--no-line-number") && !parsed.has("--line-number") && !column) {
    per += decimal_digits(read) + 1;
    ++fields;
  }
  if (colours_may_show(name, parsed))
    per += (name == "rg" ? kRgFieldColourBytes : kGrepFieldColourBytes) * (fields + 1) + kGrepMatchColourBytes;
  // A match is as long as its patterns make it, and each byte of it was
  // read.
  std::size_t least = std::max<std::size_t>(
      parsed.pattern_files.empty() ? least_match(parsed.patterns, parsed.has("--fixed-strings")) : 0, 1);
  return (per + least - 1) / least;
}

// The most lines a search prints from the lines it reads: each line at
// most once, and a separator for each group of context; each match alone
// with -o.
std::size_t search_lines_out(const Program& program, const Parsed& parsed, const LinesRead& read) {
  std::size_t lines = read.lines;
  // rg heads each file's lines with its path, after a blank line.
  if (program.name == "rg") lines = sum_at_most(lines, times_at_most(2, read.files));
  if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
      parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
      parsed.has("--files") || parsed.has("--type-list"))
    return 0;
  if (parsed.has("--only-matching")) return read.read;
  for (std::string_view option : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4", "5",
                                  "6", "7", "8", "9"})
    if (parsed.has(option)) return times_at_most(2, lines);
  return lines;
}

// The most bytes a search prints for each byte it reads: what each line
// carries beyond its own text (numbers, names, separators, colours), shared
// by the bytes of the shortest line its patterns match.
std::size_t search_output_per_byte(const Program& program, const Parsed& parsed, std::size_t read,
                                   std::string_view, std::size_t per) {
  const std::string_view name = program.name;
  const std::size_t number = line_number_bytes(read);
  const bool colour = colours_given(parsed);
  if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
      parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
      parsed.has("--files") || parsed.has("--type-list"))
    return 0;
  std::size_t each = std::max<std::size_t>(per, 1);
  if (per == 0) {
    bool column = parsed.has("--column");
    const std::size_t field_bytes = parsed.has("--initial-tab") ? std::max(number, kMaxNumberWidth + 1) : number;
    for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
      if (field) each += field_bytes;
    if (parsed.has("--initial-tab")) each += 8;
    // On a terminal rg numbers each line, and a carriage return ends it.
    if (name == "rg" && !parsed.has("--no-line-number") && !parsed.has("--line-number") && !column) each += number;
    each += 1;
  }
  // The name of standard input, or the label given for it.
  if (parsed.has("--with-filename") || parsed.has("--label") || name == "rg") {
    auto label = parsed.value("--label");
    each += (label ? label->size() : std::string_view("(standard input)").size()) + 1;
  }
  // Context lines come in groups between separators.
  bool context_given = false;
  for (std::string_view context : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4",
                                   "5", "6", "7", "8", "9"})
    if (parsed.has(context)) {
      context_given = true;
      auto separator = parsed.value("--group-separator");
      each += (separator ? separator->size() : 2) + 1;
      break;
    }
  const bool grep = name != "rg";
  const bool coloured = colour || colours_may_show(name, parsed);
  if (coloured) {
    // grep's codes around each field of a line's head and the group
    // separator; on the lines of its input alone it prints no name unless
    // given one.
    std::size_t codes = 64;
    if (grep) {
      bool column = parsed.has("--column");
      std::size_t fields = parsed.has("--with-filename") || parsed.has("--label") ? 1 : 0;
      for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
        if (field) ++fields;
      codes = kGrepFieldColourBytes * fields + (context_given ? kGrepSeparatorColourBytes : 0);
    }
    each += codes;
  }
  if (per != 0) return each;
  // What comes around each line, shared by the bytes of the shortest line
  // the patterns match.
  std::size_t least = 0;
  if (!parsed.has("--invert-match") && !context_given && parsed.pattern_files.empty() &&
      !parsed.has("--multiline"))
    least = least_match(parsed.patterns, parsed.has("--fixed-strings"));
  std::size_t factor = 1 + (each - 1 + least) / (least + 1);
  // Each match grep colours holds at least the shortest text its patterns
  // match, one character where that is not known (an empty match is not
  // coloured, nor any on the lines -v prints without context).
  if (coloured && grep && !matches_only_empty(name, parsed) && (!parsed.has("--invert-match") || context_given)) {
    const std::size_t shortest = std::max<std::size_t>(
        parsed.pattern_files.empty() ? least_match(parsed.patterns, parsed.has("--fixed-strings")) : 0, 1);
    factor += (kGrepMatchColourBytes + shortest - 1) / shortest;
  }
  return factor;
}

// With --line-buffered grep makes a write of each line it prints, in
// nanoseconds as kMaxLineWork counts them: 16,000,000 empty lines take 12
// to 16 s into a pipe or a file, where blocks take half a second.
constexpr std::size_t kFlushedLineWork = 1500;

// A search for whole words that restarts or retries takes time for each
// byte it reads (see word_search); with --line-buffered each line it
// prints is a write of its own; rg's list of types is printed whole.
// Whether a search finds where each match ends with a pattern that may
// repeat: grep's -o, rg's -o, --count-matches, --replace, its --stats
// and --column (which count or place every match of a line it prints), or
// a colour rg puts around each match, and rg's -U, which matches across a
// whole file.
// Each match is then looked for from where the last ended, and a
// repetition that may run on ("a.*x|a") reads the rest of the line, or of
// the file, for each one: time with the square of it.
bool search_ends_each_match(std::string_view name, const Parsed& parsed) {
  const bool grep = name == "grep" || name == "egrep" || name == "fgrep";
  if (!grep && name != "rg") return false;
  if (fixed_strings_only(name, parsed)) return false;
  const bool each = parsed.has("--only-matching") ||
                    (name == "rg" && (parsed.has("--count-matches") || parsed.has("--replace") ||
                                      parsed.has("--multiline") || parsed.has("--stats") ||
                                      parsed.has("--column") || colours_may_show(name, parsed)));
  if (!each) return false;
  if (!parsed.pattern_files.empty()) return true;
  return std::any_of(parsed.patterns.begin(), parsed.patterns.end(),
                     [](const std::string& p) { return p.find_first_of("*+?{") != std::string::npos; });
}

// GNU grep searches a line that a pipe brings in pieces again from its
// start after each read, in time with the square of the line, which may be
// all the pipe brings: cut's output delimiter makes 60 MB of a file one line
// of 900 MB, which grep -c takes 160 s over, 200 s a gigabyte. The square
// of the pipe's bytes over this, in nanoseconds as kMaxLineWork counts
// them, counted twice over for a busy machine.
constexpr std::size_t kPipedLineSquarePerWork = std::size_t{1} << 21;

// The most lines of context a search keeps that it moves at each read of
// a pipe in no time worth counting.
constexpr std::size_t kMostContextLinesKept = 10000;

// The most lines of context a search may keep of the shell's own input,
// each of any length (as many as tail keeps unasked): 10,000 lines of
// 20,000 bytes, moved at each read, take grep -c four minutes.
constexpr std::size_t kMostContextLinesOfShellInput = 10;

// GNU grep keeps the lines of a before-context, and rg those of any
// context, and moves them to its buffer's start at each read of a pipe:
// with many lines kept, time with the square of what the pipe brings, as
// bytes moved (a count with -B 1000000000 over 60 MB of short lines takes
// 7 s, the count alone 0.6 s). The square over this, in nanoseconds as
// kMaxLineWork counts them, counted twice over for a busy machine.
constexpr std::size_t kPipedContextSquarePerWork = std::size_t{1} << 19;

bool keeps_more_context_lines(std::string_view name, const Parsed& parsed, std::size_t most) {
  for (const auto& [option, value] : parsed.given) {
    const bool kept = option == "--before-context" || option == "--context" ||
                      (name == "rg" && option == "--after-context");
    // The old "-NUM" form, a digit at a time.
    if (option.size() == 1 && option[0] >= '0' && option[0] <= '9') return true;
    if (kept && (value.empty() || value.size() > 18 || !digits(value) || std::stoull(value) > most))
      return true;
  }
  return false;
}

void search_limits(const Costs& costs, Bounds& bounds) {
  const std::string_view name = costs.program.name;
  if (keeps_more_context_lines(name, costs.parsed, kMostContextLinesKept))
    bounds.times.push_back(
        {times_at_most(costs.input, costs.input) / kPipedContextSquarePerWork, kMaxLineWork, true});
  // Fewer cost nothing worth counting over what a pipe may bring, but the
  // shell's own input has no end and its lines no length.
  else if (keeps_more_context_lines(name, costs.parsed, kMostContextLinesOfShellInput))
    bounds.times.push_back({0, kMaxLineWork, true});
  if ((name == "grep" || name == "egrep" || name == "fgrep") && costs.piped && costs.input != 0)
    bounds.times.push_back({times_at_most(costs.input, costs.input) / kPipedLineSquarePerWork, kMaxLineWork});
  if (word_search_retries(name, costs.parsed)) bounds.times.push_back({costs.read, kMaxWordRegexBytes, true});
  if (search_hands_lines_on(name, costs.parsed) || search_ends_each_match(name, costs.parsed))
    bounds.times.push_back({costs.read, kMaxHandedOnBytes, true});
  if (word_search_restarts(name, costs.parsed))
    bounds.times.push_back({times_at_most(kWordLiteralWork, costs.read), kMaxLineWork});
  if (grep_retries_every_place(name, costs.parsed) || grep_hands_lines_on(name, costs.parsed, false)) {
    // Patterns from a file may be of any length: what is read is then
    // held to what a search that hands on its lines may read.
    std::size_t pattern_bytes = 0;
    for (const auto& pattern : costs.parsed.patterns) pattern_bytes = sum_at_most(pattern_bytes, pattern.size());
    if (!costs.parsed.pattern_files.empty()) bounds.times.push_back({costs.read, kMaxHandedOnBytes, true});
    bounds.times.push_back(
        {times_at_most(times_at_most(costs.read, pattern_bytes), kGrepRetriedPatternByteWork), kMaxLineWork});
  }
  if (costs.pipes_on && costs.parsed.has("--line-buffered"))
    bounds.times.push_back({times_at_most(kFlushedLineWork, costs.lines_out), kMaxLineWork});
  if (name == "rg" && costs.parsed.has("--type-list")) bounds.output = sum_at_most(bounds.output, kTypeListBytes);
}

}  // namespace

// What grep or rg prints around each line it prints, in each way its output
// may go: to a pipe, and to a terminal, where a runtime may run it, with
// colours where they are not turned off (see colours_may_show), a
// carriage return at each line's end and, for rg, line numbers and a heading for each file. None for the forms that
// print no lines (counts, names, -o, which `printed_per_byte` bounds).
// `names`: it may print a file's path on each line.
constexpr std::size_t kOmittedLineBytes = 64;
std::vector<LinePrint> line_prints(const Program& program, const Parsed& parsed, bool names) {
  const std::string_view name = program.name;
  if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
      parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
      parsed.has("--files") || parsed.has("--type-list") || parsed.has("--only-matching"))
    return {};
  const bool rg = name == "rg";
  const bool colour = colours_may_show(name, parsed);
  bool context = false;
  for (std::string_view option : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4", "5",
                                  "6", "7", "8", "9"})
    context = context || parsed.has(option);
  LinePrint pipe;
  const bool column = parsed.has("--column");
  pipe.fields = (parsed.has("--line-number") || column ? 1 : 0) + (parsed.has("--byte-offset") ? 1 : 0) +
                (column ? 1 : 0);
  pipe.path = names && !parsed.has("--no-filename") && !(rg && parsed.has("--heading"));
  pipe.heading = rg && names && !parsed.has("--no-filename") && parsed.has("--heading");
  pipe.fixed = parsed.has("--initial-tab") ? 8 : 0;
  // Context lines come in groups between separators, a group one line or
  // more, and any line may be one.
  if (context) {
    auto separator = parsed.value("--group-separator");
    pipe.fixed += (separator ? separator->size() : 2) + 1;
  }
  if (!parsed.has("--invert-match") && !context && parsed.pattern_files.empty() && !parsed.has("--multiline"))
    pipe.least = least_match(parsed.patterns, parsed.has("--fixed-strings"));
  if (auto replaced = parsed.value("--replace"); rg && replaced) pipe.each_match += replaced->size();
  // rg prints a line wider than --max-columns as a message of its own,
  // however short the line.
  if (rg && width_given(parsed, "--max-columns", 0) != 0) pipe.fixed += kOmittedLineBytes;
  LinePrint terminal = pipe;
  terminal.fixed += 1;
  if (rg) {
    // On a terminal rg numbers the lines, and heads each file's lines with
    // its path.
    if (!parsed.has("--no-line-number") && !parsed.has("--line-number") && !column) ++terminal.fields;
    terminal.path = names && !parsed.has("--no-filename") && parsed.has("--no-heading");
    terminal.heading = names && !parsed.has("--no-filename") && !parsed.has("--no-heading");
  }
  if (colour) {
    // The codes around each field and its separator, the group separator
    // and each match, as each program writes them unless told otherwise.
    std::size_t field = rg ? kRgFieldColourBytes : kGrepFieldColourBytes;
    terminal.fixed += field * (terminal.fields + (terminal.path ? 1 : 0)) + (context ? kGrepSeparatorColourBytes : 0);
    if (rg || !matches_only_empty(name, parsed)) terminal.each_match += kGrepMatchColourBytes;
    // A short line may carry many times its bytes in codes, at most as
    // many as the lines that hold a match and the matches in them.
    if (!rg && !context) {
      if (auto texts = grep_literals(name, parsed)) {
        terminal.literal = true;
        terminal.folded = parsed.has("--ignore-case");
        terminal.literals = std::move(*texts);
      }
    }
  }
  return {pipe, terminal};
}

const ProgramBounds kSearchBounds{
    .reads_dash = true,
    .searches = true,
    .writes_each_line = true,
    .printed_per_byte = search_printed_per_byte,
    .output_per_byte = search_output_per_byte,
    .lines_out = search_lines_out,
    .limits = search_limits,
};

}  // namespace ostrel::runtimes::acp::read_only
