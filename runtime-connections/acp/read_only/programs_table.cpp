// What the programs of the table (programs.h) may do for one reading of
// their words: the places each opens and how, and what each prints and how
// long it takes for what it reads.
#include "runtime-connections/acp/read_only/rules.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/jq.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

namespace {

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

// Whether none of the files is in the home folder: a program that reads
// its own settings from there at start (libmagic's magic files, jq's
// ".jq") prints their lines in its errors, or runs them.
bool home_lacks(const std::string& home, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    struct stat status {};
    if (::lstat((home + "/" + std::string(name)).c_str(), &status) == 0) return false;
    if (errno != ENOENT && errno != ENOTDIR) return false;
  }
  return true;
}


// The programs that print names, places or texts and read no file's
// contents (file reads a little of each, within its own bounds).
bool reads_contents(std::string_view program) {
  for (std::string_view name : {"ls", "stat", "du", "realpath", "readlink", "tree", "file", "dirname", "basename",
                                "date", "uname", "pwd", "whoami", "tr", "df"})
    if (program == name) return false;
  return true;
}

// The filters that read their standard input when given no file.
bool reads_standard_input(std::string_view program) {
  for (std::string_view name : {"cat", "cut", "wc", "nl", "head", "tail", "sort", "uniq", "sed", "tr"})
    if (program == name) return true;
  return false;
}

// A sed script that only prints lines by number: commands "p" joined by
// ";", each after no address, a line number or "$", or two of them joined
// by ",".
bool line_script(std::string_view script) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < script.size() && script[i] == ' ') ++i;
  };
  auto address = [&] {
    if (i < script.size() && script[i] == '$') {
      ++i;
      return true;
    }
    std::size_t start = i;
    while (i < script.size() && script[i] >= '0' && script[i] <= '9') ++i;
    return i > start;
  };
  // Each "p" prints its lines once more.
  std::size_t prints = 0;
  for (;;) {
    blanks();
    if (address()) {
      if (i < script.size() && script[i] == ',') {
        ++i;
        if (!address()) return false;
      }
    }
    blanks();
    if (i >= script.size() || script[i] != 'p' || ++prints > kMaxLinePrints) return false;
    ++i;
    blanks();
    if (i == script.size()) return true;
    if (script[i] != ';') return false;
    ++i;
  }
}


// Whether the program, given a file, shows only what "ls -la" of its folder
// shows of it: ls, whose long listing is a file's own line there, unless it
// marks kinds or colours them by where links lead.
bool shows_files_own_names(const Program& program, const Parsed& parsed) {
  return program.name == "ls" && !parsed.link_kinds;
}

// Whether rg may run a program or print past what the check counts from
// the settings file RIPGREP_CONFIG_PATH names: the runtime's environment is
// cleared of it, but the owner's start-up files may set it again, and the
// file may hold any of rg's options: --pre runs a program on every file it
// searches, --search-zip runs a decompressor on each compressed one, --json
// prints each line several times over, and the context options the lines
// around each match. A search is judged only with --no-config; a listing of
// names (--files, --type-list) searches nothing, and its walk is judged as
// --hidden, --follow and --no-ignore would make it.
bool settings_may_widen(const Program& program, const Parsed& parsed) {
  return program.name == "rg" && !parsed.no_config && !parsed.has("--files") && !parsed.has("--type-list");
}

// tr makes each of its sets one character at a time, a repeat "[c*N]" N
// times over: its time is bounded only where the repeats of all its sets
// are few together. N is read as decimal, which is at least what it is
// as the octal of a leading "0"; "[c*]" fills the second set to the
// first's length, which ranges and classes (each at most a byte's values)
// keep short.
constexpr std::size_t kMaxTrRepeats = 1 << 16;
bool tr_repeats_few(std::span<const Word* const> operands) {
  std::size_t repeats = 0;
  for (const Word* w : operands) {
    const std::string& t = w->text;
    for (std::size_t star = t.find('*'); star != std::string::npos; star = t.find('*', star + 1)) {
      std::size_t end = star + 1;
      while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
      if (end == star + 1 || end >= t.size() || t[end] != ']') continue;
      if (end - star - 1 > 6) return false;
      repeats = sum_at_most(repeats, static_cast<std::size_t>(std::stoul(t.substr(star + 1, end - star - 1))));
      if (repeats > kMaxTrRepeats) return false;
    }
  }
  return true;
}

// Whether an operand may be an old "+..." option, unless a "--" before it
// ended the options: uniq's "+N" (--skip-chars=N), which it reads so
// outside strict POSIX and as its file within, and sort's "+POS" key, which
// it reads so under a _POSIX2_VERSION before 2001 and as its file
// otherwise. The owner's start-up files may set _POSIX2_VERSION either way.
bool old_plus_form(std::string_view program, std::span<const Word> args, const Word* operand) {
  const std::string& t = operand->text;
  if (operand->matched || t.size() < 2 || t.front() != '+') return false;
  if (program == "uniq" && !digits(std::string_view(t).substr(1))) return false;
  if (program != "uniq" && program != "sort") return false;
  for (const Word& w : args) {
    if (&w == operand) return true;
    if (w.text == "--") return false;
  }
  return true;
}

// The decimal digits of a number.
std::size_t decimal_digits(std::size_t n) {
  std::size_t count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// A width an option gives, or `otherwise` when none is (the values were
// bounded as the options were read).
std::size_t width_given(const Parsed& parsed, std::string_view name, std::size_t otherwise) {
  auto text = parsed.value(name);
  if (!text || !digits(*text) || text->size() > kMaxNumberDigits) return otherwise;
  return static_cast<std::size_t>(std::stoull(*text));
}

// Whether jq may print in colour: where -C or --color-output is given
// last of it and -M, and where neither is, since it colours whatever it
// prints to a terminal, and a runtime may run its commands in one.
bool jq_colours(const Parsed& parsed) {
  for (auto it = parsed.given.rbegin(); it != parsed.given.rend(); ++it) {
    if (it->first == "--color-output") return true;
    if (it->first == "--monochrome-output") return false;
  }
  return true;
}

std::size_t least_match(const std::vector<std::string>& patterns, bool fixed);

// Whether grep or rg may colour what it prints where its output is a
// terminal: grep where --color is given without "never", rg unless told
// "never".
bool colours_may_show(std::string_view name, const Parsed& parsed) {
  std::optional<std::string> given;
  for (auto it = parsed.given.rbegin(); it != parsed.given.rend(); ++it)
    if (it->first == "--color" || it->first == "--colour") {
      given = it->second;
      break;
    }
  const bool off = given && (*given == "never" || *given == "no" || *given == "none");
  return name == "rg" ? !off : given && !off;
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

bool word_search_restarts(std::string_view name, const Parsed& parsed) {
  auto search = word_search(name, parsed);
  return search && (!search->fixed || search->syntax);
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

// The most bytes a program may print for each byte of the `read` bytes it
// reads, where it prints a text of its own again for each line or match:
// a line, and a match printed alone, may be one byte long. 0 where no
// option does so beyond what the output bound already holds (the path
// grep and rg print on each line is counted as its files are read).
std::size_t printed_per_byte(const Program& program, const Parsed& parsed, std::size_t read,
                             std::string_view jq_program) {
  const std::string_view name = program.name;
  if ((name == "grep" || name == "egrep" || name == "fgrep" || name == "rg") && parsed.has("--only-matching")) {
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
    if (colours_may_show(name, parsed)) per += (name == "rg" ? 13 : 28) * (fields + 1) + 17;
    // A match is as long as its patterns make it, and each byte of it was
    // read.
    std::size_t least = std::max<std::size_t>(
        parsed.pattern_files.empty() ? least_match(parsed.patterns, parsed.has("--fixed-strings")) : 0, 1);
    return (per + least - 1) / least;
  }
  if (name == "diff") {
    bool expanded = parsed.has("--expand-tabs");
    // Side by side, every line is padded to the width: with spaces where
    // tabs are expanded, with a tab for each eight columns otherwise.
    if (parsed.has("--side-by-side")) {
      std::size_t width = width_given(parsed, "--width", 130);
      return expanded ? width + 1 : width / 8 + 4;
    }
    // A tab alone on its line comes out as up to a tab stop of spaces.
    if (expanded) return width_given(parsed, "--tabsize", 8) + 3;
    return 0;
  }
  if (name == "nl") {
    // Each line gets its number, padded to the width, and the separator
    // (a blank of the same width where the line is not numbered). A number
    // it starts from or adds may be wider than the width.
    std::size_t digits_wide = parsed.has("--starting-line-number") || parsed.has("--line-increment")
                                  ? kMaxNumberWidth
                                  : decimal_digits(read);
    std::size_t width = std::max(width_given(parsed, "--number-width", 6), digits_wide);
    std::size_t separator = parsed.value("--number-separator") ? parsed.value("--number-separator")->size() : 1;
    return width + separator + 1;
  }
  if (name == "jq") {
    // Each byte of what comes out compact may be a value, key, comma or
    // bracket of its own, and the program's output holds its input
    // `growth` times over at most; colours put their codes around each.
    // Indented, each is a line of its own, and each line starts with two
    // spaces for each level it lies in: the levels the parser takes, and
    // those the program builds around them.
    auto cost = jq_program_cost(jq_program);
    std::size_t growth = cost ? cost->growth : kOutputFactor;
    std::size_t colour = jq_colours(parsed) ? kJqColourBytes : 0;
    // Each of its values may be one the program writes itself, in place of
    // a one-byte value of the input.
    std::size_t token = std::max<std::size_t>(cost ? cost->literal : 1, 1);
    if (parsed.compact) return colour == 0 ? 0 : growth * (token + colour);
    std::size_t levels = kMaxJqLevels +
                         static_cast<std::size_t>(std::count_if(jq_program.begin(), jq_program.end(),
                                                                [](char c) { return c == '[' || c == '{'; })) +
                         (parsed.has("--slurp") ? 1 : 0);
    return growth * (2 * levels + 2 + colour);
  }
  return 0;
}

// The time nl and sed take for each line they read, in nanoseconds of a
// processor: a file of 60 MB of empty lines takes 6 s in nl -ba on a
// machine busy on half its cores (4.3 s with -b pa, 2 s with -b t, to
// nowhere), 3.3 s in sed -n '$p', 3 s in sed -n p; cat -n, uniq, cut, tr,
// head, tail, wc and grep take under a second and a half on it.
std::size_t line_work(std::string_view name) {
  if (name == "nl") return 250;
  if (name == "sed") return 150;
  return 0;
}

// Whether diff is told to take lines for the same that differ in their
// bytes.
bool compares_lines_loosely(const Parsed& parsed) {
  for (std::string_view option :
       {"--ignore-case", "--ignore-tab-expansion", "--ignore-trailing-space", "--ignore-space-change",
        "--ignore-all-space", "--ignore-blank-lines", "--ignore-matching-lines", "--strip-trailing-cr"})
    if (parsed.has(option)) return true;
  return false;
}


// The time a program that writes each line on its own takes for each line
// it writes, in nanoseconds as kMaxLineWork counts them: with
// --line-buffered grep makes a write of each line (16,000,000 empty lines
// take 12 to 16 s into a pipe or a file, where blocks take half a second);
// and where its output is a terminal, which a runtime may give it, stdio
// writes each line a program prints through it, and the terminal takes
// each as a write of its own (4,000,000 empty lines take 6 to 10 s in grep,
// cut, uniq, sed and sort, 10 to 17 s in nl, the same bytes in blocks one
// and a half). cat, head, tail and tr write their output in blocks there
// too, and the terminal takes time for each line break in them (see
// terminal_break_work); the programs that print names print at most a
// walk's entries.
constexpr std::size_t kFlushedLineWork = 1500;
constexpr std::size_t kTerminalLineWork = 3000;

// The time a terminal takes for each line break a program writes to it in
// blocks, in nanoseconds as kMaxLineWork counts them: 60,000,000 empty
// lines take cat, head and tail 22 to 32 s there (the same bytes without
// line breaks less than a second), and cat -n, whose lines are numbered,
// 16,000,000 in 22 s.
constexpr std::size_t kTerminalBreakWork = 1000;
constexpr std::size_t kTerminalNumberedBreakWork = 3000;
std::size_t terminal_break_work(std::string_view name, const Parsed& parsed) {
  if (name == "cat") return parsed.has("--number") || parsed.has("n") ? kTerminalNumberedBreakWork : kTerminalBreakWork;
  if (name == "head" || name == "tail" || name == "tr") return kTerminalBreakWork;
  return 0;
}

// Whether the program writes its output line by line to a terminal.
bool writes_each_line(std::string_view name) {
  for (std::string_view each : {"grep", "egrep", "fgrep", "rg", "cut", "uniq", "nl", "sed", "sort", "diff"})
    if (name == each) return true;
  return false;
}

// What the lines a sed script prints with its "p" commands (see
// line_script) come to for `lines` lines read: each "p" after no address
// prints every line, after one address one line, and after a range the
// lines between, or one where the range ends before it begins or begins
// at the last line; without -n every line is printed as well.
std::size_t script_lines(std::string_view script, bool quiet, std::size_t lines) {
  std::size_t total = quiet ? 0 : lines;
  std::size_t i = 0;
  auto address = [&]() -> std::optional<std::size_t> {
    while (i < script.size() && script[i] == ' ') ++i;
    if (i < script.size() && script[i] == '$') {
      ++i;
      return SIZE_MAX;
    }
    std::size_t start = i;
    std::size_t number = 0;
    while (i < script.size() && script[i] >= '0' && script[i] <= '9') {
      number = sum_at_most(times_at_most(number, 10), static_cast<std::size_t>(script[i] - '0'));
      ++i;
    }
    if (i == start) return std::nullopt;
    return number;
  };
  while (i < script.size()) {
    std::size_t printed = lines;
    if (auto first = address()) {
      printed = 1;
      if (i < script.size() && script[i] == ',') {
        ++i;
        auto last = address();
        if (*first != SIZE_MAX && last && *last == SIZE_MAX) printed = lines;
        else if (*first != SIZE_MAX && last && *last >= *first) printed = *last - *first + 1;
      }
    }
    total = sum_at_most(total, std::min(printed, lines));
    auto next = script.find(';', i);
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  return total;
}

// The most lines a program prints from `lines` lines it reads, of which
// `runs` begin a run of lines unlike the line before, from `files` files
// and `read` bytes; SIZE_MAX where the check does not bound them so (each
// byte may end one). A search prints each line at most once, and a
// separator for each group of context; each match alone with -o; uniq a
// line for each run but with -D, --all-repeated and --group, which print
// every line and a blank line between groups; diff each line of both sides
// at most once, and the headers and separators of its hunks.
std::size_t lines_output(std::string_view name, const Parsed& parsed, std::size_t lines, std::size_t runs,
                         std::size_t files, std::size_t read, std::string_view script) {
  // rg heads each file's lines with its path, after a blank line.
  if (name == "rg") lines = sum_at_most(lines, times_at_most(2, files));
  if (name == "grep" || name == "egrep" || name == "fgrep" || name == "rg") {
    if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
        parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
        parsed.has("--files") || parsed.has("--type-list"))
      return 0;
    if (parsed.has("--only-matching")) return read;
    for (std::string_view option : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4", "5",
                                    "6", "7", "8", "9"})
      if (parsed.has(option)) return times_at_most(2, lines);
    return lines;
  }
  if (name == "head" || name == "tail") {
    // -n N: N lines of each file at most (the first N, or the last),
    // unless -c counts bytes instead.
    auto count = parsed.value("--lines");
    if (count && !parsed.has("--bytes") && !count->empty() && count->size() <= 18 &&
        std::all_of(count->begin(), count->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        !parsed.has("--zero-terminated"))
      return std::min(lines, times_at_most(std::stoull(*count), files));
    return lines;
  }
  if (name == "cut") {
    // An output delimiter with line breaks or TABs in it is written
    // between every two fields or ranges, and a field may be a byte.
    const auto delimiter = parsed.value("--output-delimiter");
    const std::size_t breaks =
        delimiter ? static_cast<std::size_t>(std::count_if(delimiter->begin(), delimiter->end(),
                                                           [](char c) { return c == '\n' || c == '\t'; }))
                  : 0;
    return sum_at_most(lines, times_at_most(breaks, read));
  }
  if (name == "nl" || name == "sort" || name == "cat") return lines;
  if (name == "uniq") {
    if (parsed.has("D") || parsed.has("--all-repeated") || parsed.has("--group")) return times_at_most(2, lines);
    // Its lines end in a zero byte with -z, and the runs of lines that
    // end in a line break say nothing of theirs.
    return parsed.has("--zero-terminated") ? lines : runs;
  }
  if (name == "sed") return script_lines(script, parsed.has("--quiet") || parsed.has("--silent"), lines);
  if (name == "diff") {
    if (parsed.has("--brief")) return 0;
    // A hunk holds a line of one side at least; its header and separator
    // (three lines in the context format) go with it.
    bool context = parsed.has("c") || parsed.has("--context") || parsed.has("C");
    return times_at_most(context ? 4 : 2, lines);
  }
  return SIZE_MAX;
}

// The most bytes a program prints for each byte of the `read` bytes it
// takes, from its files and from a pipe together: what each line may carry
// beyond its own text (numbers, names, padding, markers), where a line may
// be one byte long; what jq's program builds for each value. 0 for the
// programs whose output does not grow with what they read (wc, ls, stat,
// the names a walk prints), which `fixed_output` bounds. `script` is jq's
// program or sed's script.
std::size_t output_per_byte(const Program& program, const Parsed& parsed, std::size_t read,
                            std::string_view script) {
  const std::string_view name = program.name;
  const std::size_t per = printed_per_byte(program, parsed, read, script);
  const std::size_t number = std::max<std::size_t>(decimal_digits(read), 7) + 1;
  bool grep = name == "grep" || name == "egrep" || name == "fgrep" || name == "rg";
  bool colour = std::any_of(parsed.given.begin(), parsed.given.end(), [](const auto& g) {
    return (g.first == "--color" || g.first == "--colour") && g.second != "never";
  });
  if (name == "cat") {
    bool shown = parsed.has("--show-all") || parsed.has("--show-nonprinting") || parsed.has("e") || parsed.has("t");
    // "M-^X" for a byte past ASCII, "^I" for a tab, "$" at each end.
    std::size_t each = shown ? 4 : parsed.has("--show-tabs") ? 2 : 1;
    if (parsed.has("--show-all") || parsed.has("e") || parsed.has("--show-ends")) ++each;
    if (parsed.has("--number") || parsed.has("--number-nonblank")) each += number;
    return each;
  }
  if (name == "cut") {
    auto delimiter = parsed.value("--output-delimiter");
    return 1 + (delimiter ? delimiter->size() : 0);
  }
  if (name == "tr" || name == "head" || name == "tail") return 1;
  if (name == "sort") {
    // --debug underlines each key of each line, and the line itself.
    return parsed.has("--debug") ? 3 + 2 * parsed.sort_keys : 1;
  }
  if (name == "uniq") {
    std::size_t each = 1;
    if (parsed.has("--count")) each += number;
    // A blank line between groups, and before and after them.
    if (parsed.has("--group") || parsed.has("--all-repeated")) each += 2;
    return each;
  }
  if (name == "sed") {
    // Each "p" prints its lines once more, and without -n each is printed.
    auto prints = static_cast<std::size_t>(std::count(script.begin(), script.end(), 'p'));
    return prints + (parsed.has("--quiet") || parsed.has("--silent") ? 0 : 1);
  }
  if (name == "nl") return per;
  if (grep) {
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
    each += colour || colours_may_show(name, parsed) ? 64 : 0;
    if (per != 0) return each;
    // What comes around each line, shared by the bytes of the shortest line
    // the patterns match.
    std::size_t least = 0;
    if (!parsed.has("--invert-match") && !context_given && parsed.pattern_files.empty() &&
        !parsed.has("--multiline"))
      least = least_match(parsed.patterns, parsed.has("--fixed-strings"));
    return 1 + (each - 1 + least) / (least + 1);
  }
  if (name == "diff") {
    // Each line again with its marker, each hunk with its line numbers
    // and a function's line.
    std::size_t each = std::max(per, number + 16);
    if (parsed.has("--show-c-function") || parsed.has("--show-function-line")) each += 48;
    return each + (colour ? 32 : 0);
  }
  if (name == "jq") return std::max(per, kOutputFactor);
  return 0;
}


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

// What grep or rg prints around each line it prints, in each way its output
// may go: to a pipe, and to a terminal, where a runtime may run it, with
// colours where they are not turned off (grep's --color without "never";
// rg's unless told "never"), a carriage return at each line's end and, for
// rg, line numbers and a heading for each file. None for the forms that
// print no lines (counts, names, -o, which `printed_per_byte` bounds).
// `names`: it may print a file's path on each line.
constexpr std::size_t kOmittedLineBytes = 64;
std::vector<LinePrint> line_prints(std::string_view name, const Parsed& parsed, bool names) {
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
    std::size_t field = rg ? 13 : 28;
    terminal.fixed += field * (terminal.fields + (terminal.path ? 1 : 0)) + (context ? 14 : 0);
    terminal.each_match += 17;
  }
  return {pipe, terminal};
}

// What `read` bytes, printed at most `per_byte` times over, print beyond
// kOutputFactor times themselves: that comes out of the command's
// allowance.
std::size_t overprinted(std::size_t read, std::size_t per_byte) {
  if (per_byte <= kOutputFactor) return 0;
  return times_at_most(per_byte - kOutputFactor, read);
}

}  // namespace

// What a program of the table may do, for one reading of its words: the
// files its options name, the places and trees it is given, how it opens
// each, and what it may print and how long it may take for what it reads.
// It only describes: the judge decides.
Run describe_listed(const Program& program, std::span<const Word> args, const Context& context) {
  const std::span<const Word> given = args;
  if (program.name == "head" || program.name == "tail") {
    // A first "+N..." is an old form of option ("tail +5f" follows a file
    // for ever).
    if (program.name == "tail" && !args.empty() && args.front().text.starts_with("+")) return cannot_describe();
    // The old "-NUM" for "-n NUM", only as the first word and only of
    // digits; tail's other old forms ("-5f", "-c" clusters) go to the
    // owner.
    if (!args.empty() && args.front().text.size() > 1 && args.front().text.front() == '-' &&
        digits(std::string_view(args.front().text).substr(1)))
      args = args.subspan(1);
  }
  auto read_words = parse_arguments(program, args);
  if (!read_words || settings_may_widen(program, *read_words)) return cannot_describe();
  Run run;
  auto parsed = std::make_shared<Parsed>(std::move(*read_words));
  run.parsed = parsed;
  if (!parsed->late.empty() && !context.one_reading) {
    run.late_readings = true;
    run.skipped = given.size() - args.size();
    return run;
  }
  // libmagic reads the home's magic files, and prints a line it cannot
  // read in its warning; jq runs the home's ".jq" before its program, and
  // prints it where it does not compile.
  if (program.name == "file" && !home_lacks(context.places.home(), {".magic.mgc", ".magic"}))
    return cannot_describe();
  if (program.name == "jq" && !home_lacks(context.places.home(), {".jq"})) return cannot_describe();
  // sort --debug notes, for each line, where each key begins and ends or
  // that it finds none, in the owner's language: many times what the
  // line holds.
  if (program.name == "sort" && parsed->has("--debug")) return cannot_describe();

  std::vector<const Word*> operands = parsed->operands;
  run.names_lines = program.name == "grep" || program.name == "egrep" || program.name == "fgrep" ||
                    program.name == "rg";
  // The files its options name are read (not printed) whatever else it
  // reads or is given: they are judged before anything else, and what they
  // hold counts in what it reads. grep and rg compile their pattern files
  // whole, with the patterns the words give.
  for (const Word& w : parsed->files)
    run.reads.push_back(Read{&w, Read::Side::Named, reads_contents(program.name)});
  for (const Word& w : parsed->pattern_files) run.pattern_files.push_back(&w);
  // jq's program or sed's script.
  std::string_view jq_program;
  // What it prints for the bytes it reads from its files and from the pipe
  // together, which goes on into the next command's input. A filter prints
  // what it reads and a header for each file, the others a line of their
  // own for each place; date its formats; rg its list of types.
  const bool filter_line = program.name != "wc" && (reads_standard_input(program.name) || program.contents ||
                                                    program.name == "jq");
  TreeWalk& walk = run.walk;
  bool dashed = false;
  // The description is whole: each operand that names a file and each file
  // and tree its options name is a place the judge must find among the
  // reads, and the bounds are what the run costs for what the judge
  // measures of them. `whole`: the reading goes on past its places to
  // trees and the bounds of what it reads from them.
  auto described = [&](bool whole) -> Run {
    const bool files_operands = program.operands != Operands::Texts && program.operands != Operands::Formats;
    if (files_operands) run.places.insert(run.places.end(), operands.begin(), operands.end());
    for (const auto* named : {&parsed->files, &parsed->roots})
      for (const Word& w : *named) run.places.push_back(&w);
    run.bounds = [&program, parsed, operands, jq_program, filter_line, whole, dashed, context_pipes_on = context.pipes_on,
                  input = context.input, input_lines = context.input_lines, command_read = context.command_read,
                  piped = context.piped](const Measured& measured) {
      Bounds bounds;
      const std::size_t read = sum_at_most(sum_at_most(measured.read, measured.from_pipe), measured.named);
      // Piped in, sort keeps what the command before it prints, each line
      // (at least a byte of it) with its record, in a buffer whose size does
      // not grow with it; and what the commands before it read bounds the
      // bytes they print, whatever lines they make of them.
      if (program.name == "sort" && piped) {
        bounds.sizes.push_back(
            {sum_at_most(input, times_at_most(kSortLineRecord, std::min(input, input_lines))), kMaxSortPipeMemory});
        bounds.sizes.push_back({command_read, (kMaxSortInput - kOutputAllowance) / kOutputFactor});
      }
      if (whole) {
        // diff compares each file of one side with one of the other (a
        // tree's files with the other tree's, each place with the file
        // --from-file or --to-file names): its time is bounded by the
        // product of the two sides' bytes, of the pipe's too for "-", and
        // for any other count of places by the square of half of all it
        // reads. --brief stops at the first byte that differs, but only
        // where lines are the same when their bytes are: told to ignore
        // case, blanks, blank lines, lines that match or a carriage return,
        // it compares them all as it would without it.
        if (program.name == "diff" && !(parsed->has("--brief") && !compares_lines_loosely(*parsed))) {
          std::vector<std::size_t> sides = measured.sides;
          if (dashed) sides.push_back(measured.from_pipe);
          std::size_t all = 0;
          for (std::size_t side : sides) all = sum_at_most(all, side);
          // Places a glob gave may reach diff as any two of them.
          std::size_t work = 0;
          if (!parsed->roots.empty()) {
            work = times_at_most(measured.roots, all);
          } else if (sides.size() >= 2) {
            std::sort(sides.begin(), sides.end(), std::greater<>());
            work = times_at_most(sides[0], sides[1]);
          }
          bounds.times.push_back({work, kMaxDiffWork});
        }
        if (program.name == "sort") bounds.sizes.push_back({measured.command_read, kMaxSortBytes});
        bounds.overprinted = overprinted(sum_at_most(measured.read, measured.named),
                                         printed_per_byte(program, *parsed, measured.read, jq_program));
      }
      // What a pipe brings takes the time and memory a file's bytes do.
      if (program.name == "diff") bounds.sizes.push_back({read, kMaxDiffBytes});
      if (word_search_retries(program.name, *parsed)) bounds.times.push_back({read, kMaxWordRegexBytes});
      if (word_search_restarts(program.name, *parsed))
        bounds.times.push_back({times_at_most(kWordLiteralWork, read), kMaxLineWork});
      if (program.name == "jq")
        bounds.sizes.push_back({read, parsed->compact ? kMaxCompactJqBytes : kMaxIndentedJqBytes});
      // jq's program runs its builtins over all it reads, each for as many
      // bytes as the stages before it make of it; and jq reads each input
      // and runs its program on it: with -R each line, at most one for
      // each byte and one more for each file that does not end in a line
      // break; else each value, at least two bytes but the last of each
      // file ("1 1 1"). With -n it runs the program once and reads
      // nothing; with -s once on all it reads, which -R makes one text.
      if (program.name == "jq") {
        auto cost = jq_program_cost(jq_program);
        const bool raw = parsed->has("--raw-input");
        const bool slurp = parsed->has("--slurp");
        const std::size_t ends = operands.size() + 1;
        const std::size_t inputs = parsed->null_input ? 0
                                   : raw && slurp     ? 1
                                   : raw              ? sum_at_most(read, ends)
                                                      : sum_at_most(read / 2, ends);
        const std::size_t runs = parsed->null_input || slurp ? 1 : inputs;
        std::size_t work = times_at_most(cost->work_per_byte, read);
        work = sum_at_most(work, times_at_most(cost->work_per_input, inputs));
        work = sum_at_most(work, times_at_most(cost->work_per_run, runs));
        bounds.times.push_back({work, kMaxJqWork});
        // Each run may end in an error on standard error, which the owner
        // sees too: "jq: error (at NAME:LINE): MESSAGE", its message a few
        // words, a key of the program's and two values cut short. Runs are
        // the values of its files, counted, and what the pipe brings.
        std::size_t errors = runs;
        const std::size_t piped_in = read - std::min(read, measured.files_read);
        if (!parsed->null_input && !slurp && raw) {
          errors = sum_at_most(sum_at_most(measured.lines, std::min(piped_in, input_lines)), ends);
        } else if (!parsed->null_input && !slurp) {
          errors = sum_at_most(piped_in / 2 + 1, measured.json_values);
        }
        std::size_t name = std::string_view("<stdin>").size();
        for (const Word* w : operands) name = std::max(name, w->text.size());
        bounds.overprinted =
            sum_at_most(bounds.overprinted, times_at_most(errors, kJqErrorBytes + jq_program.size() + name));
      }
      // nl and sed take time for each line, however short.
      if (auto per_line = line_work(program.name); per_line != 0)
        bounds.times.push_back({times_at_most(per_line, sum_at_most(read, operands.size() + 1)), kMaxLineWork});
      // sort compares each line with the others: at most what it takes
      // from a pipe without writing temporary files.
      if (program.name == "sort") bounds.times.push_back({read, kMaxSortInput});
      // The lines it prints, from the lines of its files and those the
      // command before prints into the pipe (each at least a byte of it):
      // each a write of its own where it reaches the runtime's output,
      // which may be a terminal, or with --line-buffered.
      const std::size_t piped_bytes = read - std::min(read, measured.files_read);
      const std::size_t piped_lines = std::min(piped_bytes, input_lines);
      bounds.lines_out = lines_output(program.name, *parsed, sum_at_most(measured.lines, piped_lines),
                                      sum_at_most(measured.runs, piped_lines),
                                      measured.files + (piped_bytes != 0 ? 1 : 0), read, jq_program);
      if (writes_each_line(program.name)) {
        const std::size_t per = !context_pipes_on                  ? kTerminalLineWork
                                : parsed->has("--line-buffered") ? kFlushedLineWork
                                                                 : 0;
        bounds.times.push_back({times_at_most(per, bounds.lines_out), kMaxLineWork});
      } else if (auto per = terminal_break_work(program.name, *parsed); per != 0 && !context_pipes_on) {
        // tr may make a line break of any byte it reads.
        const std::size_t breaks = program.name == "tr" ? sum_at_most(read, 1) : bounds.lines_out;
        bounds.times.push_back({times_at_most(per, breaks), kMaxLineWork});
      }
      bounds.output = sum_at_most(times_at_most(output_per_byte(program, *parsed, read, jq_program), read),
                                  fixed_output(operands, filter_line ? kHeaderBytes : kPlaceLineBytes,
                                               measured.names_printed));
      if (program.name == "date")
        for (const Word* w : operands) bounds.output = sum_at_most(bounds.output, time_style_bytes(w->text));
      if (program.name == "rg" && parsed->has("--type-list"))
        bounds.output = sum_at_most(bounds.output, kTypeListBytes);
      return bounds;
    };
    return std::move(run);
  };
  // A program's first operand that is not a file (a pattern, a program, a
  // script, a format) is a word of the command, never a glob's match.
  auto fixed_first = [&] { return !operands.empty() && !operands.front()->matched; };
  switch (program.operands) {
    case Operands::None:
      if (!operands.empty()) return cannot_describe();
      return described(false);
    case Operands::Texts:
      // tr reads nothing but its standard input. A word a glob made is a
      // name the shell found, and that must be readable.
      if (reads_standard_input(program.name) && !context.piped) run.reads_runtime_input = true;
      if (program.name == "tr" && !tr_repeats_few(operands)) return cannot_describe();
      for (const Word* w : operands)
        if (w->matched) run.reads.push_back(Read{w, Read::Side::Place});
      run.from_pipe = reads_standard_input(program.name) ? context.input : 0;
      return described(false);
    case Operands::Formats:
      for (const Word* w : operands)
        if (w->matched || !w->text.starts_with("+") || !bounded_format(w->text, kMaxFormatDigits))
          return cannot_describe();
      return described(false);
    case Operands::PatternFiles:
      if (!parsed->pattern_given) {
        if (!fixed_first()) return cannot_describe();
        parsed->patterns.push_back(operands.front()->text);
        operands.erase(operands.begin());
      }
      run.patterns = parsed->patterns;
      // Perl's patterns are matched by backtracking: only literal ones,
      // and none from a file the check does not read.
      if (parsed->has("--perl-regexp") || parsed->has("--pcre2")) {
        if (!parsed->pattern_files.empty()) return cannot_describe();
        if (!std::all_of(parsed->patterns.begin(), parsed->patterns.end(),
                         [](const std::string& p) { return literal_perl_pattern(p); }))
          return cannot_describe();
      }
      break;
    case Operands::FilterFiles:
      if (!fixed_first() || !plain_jq_program(operands.front()->text) || !jq_program_cost(operands.front()->text))
        return cannot_describe();
      jq_program = operands.front()->text;
      operands.erase(operands.begin());
      break;
    case Operands::LinesFiles:
      if (!fixed_first() || !line_script(operands.front()->text)) return cannot_describe();
      jq_program = operands.front()->text;
      operands.erase(operands.begin());
      break;
    case Operands::OneFile:
      // A second operand is uniq's output file; under POSIXLY_CORRECT an
      // option after the file is one too.
      if (operands.size() > 1 || !parsed->late.empty()) return cannot_describe();
      // Read as the option, "+N" leaves uniq no file: it reads its
      // standard input. Read as its file, it is judged as one below.
      if (!operands.empty() && old_plus_form(program.name, args, operands.front())) {
        if (!context.piped) run.reads_runtime_input = true;
        run.from_pipe = context.input;
      }
      break;
    case Operands::Files: {
      // Read as keys, sort's old "+POS" words leave it no file where they
      // are all it is given: it reads its standard input. Read as files,
      // they are judged as the others below.
      const auto old_keys = static_cast<std::size_t>(std::count_if(
          operands.begin(), operands.end(), [&](const Word* w) { return old_plus_form(program.name, args, w); }));
      if (old_keys > 0 && parsed->sort_keys + old_keys > kMaxSortKeys) return cannot_describe();
      if (old_keys > 0 && old_keys == operands.size()) {
        if (!context.piped) run.reads_runtime_input = true;
        run.from_pipe = context.input;
      }
      break;
    }
  }
  if (parsed->merge && operands.size() + parsed->late.size() > kMaxMergeInputs) return cannot_describe();
  // df reports on the file systems of the files it is given, and on every
  // mount point without one.
  if (program.name == "df" && operands.empty()) return cannot_describe();
  bool tree = program.reach == Reach::Trees || (program.reach == Reach::TreesWhenRecursive && parsed->recursive);
  walk.contents = program.contents;
  // rg reads the settings file that RIPGREP_CONFIG_PATH names: the
  // runtime's environment is cleared of it, but the owner's start-up files
  // may set it again, and it may say --follow or --hidden. Unless told to
  // read none, its walk is judged as both would make it.
  const bool rg_settings = program.name == "rg" && !parsed->no_config;
  walk.follows = (program.follows || parsed->follow || rg_settings) && !parsed->no_follow;
  // du's depth is how deep it prints; following links, it goes through
  // the whole tree whatever it prints.
  walk.max_depth = program.name == "du" && walk.follows ? std::nullopt : parsed->max_depth;
  walk.skipped_folders = parsed->skipped_folders;
  walk.skipped_may_be_read = parsed->skipped_late;
  if (!context.late_skipped.empty()) {
    walk.skipped_folders.insert(walk.skipped_folders.end(), context.late_skipped.begin(), context.late_skipped.end());
    walk.skipped_may_be_read = true;
  }
  walk.summary = parsed->summary;
  // tree looks at what each link it lists leads to, and so does ls when it
  // marks kinds or sorts folders first: then the entries of each folder it
  // lists are walked too.
  walk.looks_at_links = program.name == "tree" || parsed->link_kinds;
  if (parsed->link_kinds && !tree) {
    walk.max_depth = 1;
    tree = true;
  }
  // ls lists each folder it is given, whose entries are taken from the
  // budget; with -d it lists none.
  const bool lists = program.name == "ls" && !tree && !parsed->directory;
  // Unless told to look for none, rg reads the ignore files of the folders
  // it searches and of every folder above them; a name one of them keeps
  // ("!.env") is searched even where hidden. It reads the home's git
  // settings too, and the control-group files for its number of threads:
  // what they hold it never prints. The environment names no
  // configuration file of its own (the runtime's is cleared of it).
  run.ignore_files = program.name == "rg" && !parsed->no_ignore;
  walk.reads_ignore_files = run.ignore_files;
  walk.skips_hidden = program.name == "rg" && !parsed->hidden && !run.ignore_files && !rg_settings;
  if (parsed->include_holds) walk.read_names = parsed->included;
  // What the programs that print names print for each entry: its name or
  // path, a link's target where ls -l, tree or stat's "%N" shows it, and
  // fields as wide as their formats make them.
  std::size_t times = 0;
  for (const auto& format : parsed->formats) times += time_style_bytes(format);
  if (program.name == "ls") {
    bool long_listing = may_give(args, "lgon", {"--full-time", "--format", "--numeric-uid-gid"});
    walk.entry_bytes = (long_listing ? kLongListingBytes : 0) + times;
    if (may_give(args, "i", {"--inode"})) walk.entry_bytes += kNumberFieldBytes;
    if (may_give(args, "s", {"--size"})) walk.entry_bytes += kNumberFieldBytes;
    if (may_give(args, "", {"--author"})) walk.entry_bytes += kOwnerFieldBytes;
    if (may_give(args, "Z", {"--context"})) walk.entry_bytes += kContextFieldBytes;
    // ls -R prints each folder's path before its names; a long listing
    // prints where each link leads.
    walk.full_paths = parsed->recursive;
    walk.target_times = long_listing ? 1 : 0;
    // Columns pad each name to the widest of its column.
    walk.padded = !long_listing;
    walk.details = long_listing || may_give(args, "s", {"--size"});
  } else if (program.name == "du") {
    walk.entry_bytes = kDuEntryBytes + times;
    walk.details = true;
  } else if (program.name == "tree") {
    walk.details = may_give(args, "psugDh", {"--du", "--si"});
    walk.entry_bytes = kTreeEntryBytes + (walk.details ? kTreeFieldsBytes : 0);
    walk.level_bytes = kTreeLevelBytes;
    walk.full_paths = may_give(args, "f");
    walk.target_times = 1;
  } else if (program.name == "stat") {
    walk.path_times = parsed->formats.empty() ? 1 : 0;
    walk.target_times = parsed->formats.empty() ? 1 : 0;
    walk.entry_bytes = parsed->formats.empty() ? kStatBytes : 0;
    walk.details = true;
    for (const auto& format : parsed->formats) {
      auto print = format_print(format, kFieldDirectiveBytes, "nN", "N");
      walk.entry_bytes += print.bytes;
      walk.path_times += print.paths;
      walk.target_times += print.targets;
    }
  }
  if (program.name == "ls" || program.name == "du" || program.name == "tree" || program.name == "stat")
    run.printing = walk;
  // A search that prints the names of the files it goes through (-l, -L,
  // -c, rg --files) and diff, which prints a line for each file of one tree
  // that the other lacks, print a name for every file a walk meets: those
  // come out of the same budget.
  bool searches = program.name == "grep" || program.name == "egrep" || program.name == "fgrep" ||
                  program.name == "rg";
  bool counts = parsed->has("--count") || parsed->has("--count-matches");
  if ((searches && (counts || parsed->has("--files-with-matches") || parsed->has("--files-without-match") ||
                    parsed->has("--files"))) ||
      program.name == "diff") {
    // diff heads each pair of files that differ with its whole command
    // line, and its labels once more.
    std::size_t command_line = 5;
    for (const Word& w : given) command_line = sum_at_most(command_line, w.text.size() + 1);
    walk.entry_bytes = program.name == "diff" ? sum_at_most(32, times_at_most(2, command_line))
                       : counts             ? kNumberFieldBytes
                                            : 0;
    run.printing = walk;
  }
  // Without a file a filter reads its standard input, and so does any
  // program given "-": the runtime's own input, unless a pipe gives it the
  // output before (a runtime's input may be its channel to this program,
  // or a terminal that never ends). rg reads it where it is a pipe or a
  // file, and searches its folder otherwise.
  bool grep = program.name == "grep" || program.name == "egrep" || program.name == "fgrep";
  bool input_dash = reads_standard_input(program.name) || grep || program.name == "diff" ||
                    program.name == "rg" || program.name == "jq" || program.name == "file" ||
                    program.name == "stat";
  if (input_dash && std::any_of(operands.begin(), operands.end(), [](const Word* w) { return w->text == "-"; })) {
    if (!context.piped) run.reads_runtime_input = true;
    dashed = true;
    run.from_pipe = context.input;
    std::erase_if(operands, [](const Word* w) { return w->text == "-"; });
    if (operands.empty() && parsed->roots.empty()) return described(false);
  }
  bool filter = reads_standard_input(program.name) || (program.name == "jq" && !parsed->null_input) ||
                (grep && !tree);
  if (operands.empty() && parsed->roots.empty() && filter) {
    if (!context.piped) run.reads_runtime_input = true;
    run.from_pipe = context.input;
    return described(false);
  }
  if (operands.empty() && parsed->roots.empty() && (tree || program.name == "ls")) {
    // Listing the files it would search, it never reads its input.
    if (program.name == "rg" && !context.piped && !parsed->has("--files")) run.reads_runtime_input = true;
    // rg searches a pipe it is given in place of its folder.
    if (program.name == "rg") run.from_pipe = context.input;
    operands.push_back(&kHere);
  }
  // Given another count of places than two, none of them a glob's match,
  // diff prints its usage and opens none: each is described all the same.
  // Where a glob gave them, a shell that matches it more narrowly may give
  // any two of them, and each is described as read.
  if (program.name == "diff" && parsed->roots.empty() && operands.size() + (dashed ? 1 : 0) != 2 &&
      std::none_of(operands.begin(), operands.end(), [](const Word* w) { return w->matched; })) {
    for (const Word* w : operands) run.reads.push_back(Read{w, Read::Side::Place, false, false, false, true});
    run.from_pipe = 0;
    return described(false);
  }
  const bool contents = reads_contents(program.name);
  if (searches)
    run.line_prints = line_prints(program.name, *parsed,
                                  tree || parsed->has("--with-filename") || operands.size() + parsed->late.size() > 1);
  run.own_name_only = (program.name == "ls" && parsed->directory && !parsed->link_kinds) ||
                      (program.name == "du" && parsed->summary && !walk.follows);
  run.own_file_name_only = shows_files_own_names(program, *parsed);
  run.counts_json_values = program.name == "jq";
  // Each place it is given, and those --from-file or --to-file name.
  for (const auto* given_places : {&operands, &parsed->late})
    for (const Word* w : *given_places) run.reads.push_back(Read{w, Read::Side::Operand, contents, lists, tree});
  // du goes through the whole tree below each place it is given, whatever
  // it prints.
  if (program.name == "du") {
    const bool again = may_give(args, "l", {"--count-links"});
    std::size_t patterns = 0;
    for (const auto& option : parsed->given)
      if (option.first == "--exclude") ++patterns;
    if (patterns == 0 && may_give(args, "", {"--exclude"})) patterns = 1;
    for (const auto* given_places : {&operands, &parsed->late})
      for (const Word* w : *given_places) {
        const std::size_t shown = 1 + static_cast<std::size_t>(std::count(w->text.begin(), w->text.end(), '/'));
        run.passes.push_back(PassBy{w, again, patterns, shown});
      }
  }
  for (const Word& w : parsed->roots) run.reads.push_back(Read{&w, Read::Side::Root, contents, lists, true});
  return described(true);
}

}  // namespace ostrel::runtimes::acp::read_only
