// What the filters of lines may print and cost for what they read: cat, nl,
// head, tail, cut, tr, sort, uniq and wc. Each prints what it reads, with
// what it adds to each line, and some take time for each line or on a
// terminal for each line break.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include <cstddef>
#include <cstdint>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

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

namespace {

// What it reads, byte for byte.
std::size_t one_per_byte(const Program&, const Parsed&, std::size_t, std::string_view, std::size_t) { return 1; }

// Each line it reads, once.
std::size_t each_line(const Program&, const Parsed&, const LinesRead& read) { return read.lines; }

// The time a terminal takes for each line break a program writes to it in
// blocks, in nanoseconds as kMaxLineWork counts them: 60,000,000 empty
// lines take cat, head and tail 22 to 32 s there (the same bytes without
// line breaks less than a second), and cat -n, whose lines are numbered,
// 16,000,000 in 22 s.
constexpr std::size_t kTerminalBreakWork = 1000;
constexpr std::size_t kTerminalNumberedBreakWork = 3000;

std::size_t cat_output_per_byte(const Program&, const Parsed& parsed, std::size_t read, std::string_view,
                                std::size_t) {
  const std::size_t number = line_number_bytes(read);
  bool shown = parsed.has("--show-all") || parsed.has("--show-nonprinting") || parsed.has("e") || parsed.has("t");
  // "M-^X" for a byte past ASCII, "^I" for a tab, "$" at each end.
  std::size_t each = shown ? 4 : parsed.has("--show-tabs") ? 2 : 1;
  if (parsed.has("--show-all") || parsed.has("e") || parsed.has("--show-ends")) ++each;
  if (parsed.has("--number") || parsed.has("--number-nonblank")) each += number;
  return each;
}

std::size_t cat_terminal_break_work(const Parsed& parsed) {
  return parsed.has("--number") || parsed.has("n") ? kTerminalNumberedBreakWork : kTerminalBreakWork;
}

std::size_t terminal_break_work(const Parsed&) { return kTerminalBreakWork; }

std::size_t cut_output_per_byte(const Program&, const Parsed& parsed, std::size_t, std::string_view, std::size_t) {
  auto delimiter = parsed.value("--output-delimiter");
  return 1 + (delimiter ? delimiter->size() : 0);
}

std::size_t cut_lines_out(const Program&, const Parsed& parsed, const LinesRead& read) {
  // An output delimiter with line breaks or TABs in it is written
  // between every two fields or ranges, and a field may be a byte.
  const auto delimiter = parsed.value("--output-delimiter");
  const std::size_t breaks =
      delimiter ? static_cast<std::size_t>(std::count_if(delimiter->begin(), delimiter->end(),
                                                         [](char c) { return c == '\n' || c == '\t'; }))
                : 0;
  return sum_at_most(read.lines, times_at_most(breaks, read.read));
}

// The most lines head and tail print: with -n N, N lines of each file at
// most (the first N, or the last), unless -c counts bytes instead.
std::size_t head_lines_out(const Program&, const Parsed& parsed, const LinesRead& read) {
  auto count = parsed.value("--lines");
  if (count && !parsed.has("--bytes") && !count->empty() && count->size() <= 18 &&
      std::all_of(count->begin(), count->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      !parsed.has("--zero-terminated"))
    return std::min(read.lines, times_at_most(std::stoull(*count), read.files));
  return read.lines;
}

std::size_t nl_printed_per_byte(const Program&, const Parsed& parsed, std::size_t read, std::string_view) {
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

std::size_t nl_output_per_byte(const Program&, const Parsed&, std::size_t, std::string_view, std::size_t per) {
  return per;
}

// The time nl and sed take for each line they read, in nanoseconds of a
// processor: a file of 60 MB of empty lines takes 6 s in nl -ba on a
// machine busy on half its cores (4.3 s with -b pa, 2 s with -b t, to
// nowhere), 3.3 s in sed -n '$p', 3 s in sed -n p; cat -n, uniq, cut, tr,
// head, tail, wc and grep take under a second and a half on it.
constexpr std::size_t kNlLineWork = 250;

std::size_t sort_output_per_byte(const Program&, const Parsed& parsed, std::size_t, std::string_view, std::size_t) {
  // --debug underlines each key of each line, and the line itself.
  return parsed.has("--debug") ? 3 + 2 * parsed.sort_keys : 1;
}

void sort_limits(const Costs& costs, Bounds& bounds) {
  // Piped in, sort keeps what the command before it prints, each line
  // (at least a byte of it) with its record, in a buffer whose size does
  // not grow with it; and what the commands before it read bounds the
  // bytes they print, whatever lines they make of them.
  if (costs.piped) {
    bounds.sizes.push_back({sum_at_most(costs.input, times_at_most(kSortLineRecord, std::min(costs.input, costs.input_lines))),
                            kMaxSortPipeMemory});
    bounds.sizes.push_back({costs.command_read, (kMaxSortInput - kOutputAllowance) / kOutputFactor});
  }
  if (costs.whole) bounds.sizes.push_back({costs.measured.command_read, kMaxSortBytes});
  // sort compares each line with the others: at most what it takes
  // from a pipe without writing temporary files. Each comparison looks at
  // each key of both lines (-R hashes each, turned by the owner's language
  // first: eight keys over 3 MB take 9 s in de_DE.UTF-8), so those bytes
  // count once for each key.
  bounds.times.push_back({times_at_most(costs.read, std::max<std::size_t>(costs.parsed.sort_keys, 1)), kMaxSortInput});
}

// uniq prints a line for each run of lines unlike the one before, but with
// -D, --all-repeated and --group, which print every line and a blank line
// between groups.
std::size_t uniq_lines_out(const Program&, const Parsed& parsed, const LinesRead& read) {
  if (parsed.has("D") || parsed.has("--all-repeated") || parsed.has("--group")) return times_at_most(2, read.lines);
  // Its lines end in a zero byte with -z, and the runs of lines that
  // end in a line break say nothing of theirs.
  return parsed.has("--zero-terminated") ? read.lines : read.runs;
}

std::size_t uniq_output_per_byte(const Program&, const Parsed& parsed, std::size_t read, std::string_view,
                                 std::size_t) {
  const std::size_t number = line_number_bytes(read);
  std::size_t each = 1;
  if (parsed.has("--count")) each += number;
  // A blank line between groups, and before and after them.
  if (parsed.has("--group") || parsed.has("--all-repeated")) each += 2;
  return each;
}

}  // namespace

const ProgramBounds kCatBounds{
    .reads_standard_input = true,
    .output_per_byte = cat_output_per_byte,
    .lines_out = each_line,
    .terminal_break_work = cat_terminal_break_work,
};
const ProgramBounds kCutBounds{
    .reads_standard_input = true,
    .writes_each_line = true,
    .output_per_byte = cut_output_per_byte,
    .lines_out = cut_lines_out,
};
// wc prints a line of counts for each file, however much it reads.
const ProgramBounds kWcBounds{.reads_standard_input = true};
// tr reads only its standard input; it may make a line break of any byte
// it reads.
const ProgramBounds kTrBounds{
    .reads_contents = false,
    .reads_standard_input = true,
    .breaks_any_byte = true,
    .output_per_byte = one_per_byte,
    .terminal_break_work = terminal_break_work,
};
const ProgramBounds kNlBounds{
    .reads_standard_input = true,
    .writes_each_line = true,
    .line_work = kNlLineWork,
    .printed_per_byte = nl_printed_per_byte,
    .output_per_byte = nl_output_per_byte,
    .lines_out = each_line,
};
// head and tail alike.
const ProgramBounds kHeadBounds{
    .reads_standard_input = true,
    .output_per_byte = one_per_byte,
    .lines_out = head_lines_out,
    .terminal_break_work = terminal_break_work,
};
const ProgramBounds kSortBounds{
    .reads_standard_input = true,
    .writes_each_line = true,
    .output_per_byte = sort_output_per_byte,
    .lines_out = each_line,
    .limits = sort_limits,
};
const ProgramBounds kUniqBounds{
    .reads_standard_input = true,
    .writes_each_line = true,
    .output_per_byte = uniq_output_per_byte,
    .lines_out = uniq_lines_out,
};

}  // namespace ostrel::runtimes::acp::read_only
