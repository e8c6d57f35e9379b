// What diff may print and cost for what it reads: each line again with its
// marker and the headers of its hunks, and a time that grows with the
// product of the two sides it compares.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include <cstddef>
#include <cstdint>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

namespace {

// Each line again, side by side or with its tabs expanded; 0 otherwise.
std::size_t diff_printed_per_byte(const Program&, const Parsed& parsed, std::size_t, std::string_view) {
  bool expanded = parsed.has("--expand-tabs");
  // Side by side, every line is padded to the width: with spaces where
  // tabs are expanded, with a tab for each tab stop otherwise (a byte a
  // column where the stops are a column apart).
  if (parsed.has("--side-by-side")) {
    std::size_t width = width_given(parsed, "--width", 130);
    return expanded ? width + 1 : width / std::max<std::size_t>(width_given(parsed, "--tabsize", 8), 1) + 4;
  }
  // A tab alone on its line comes out as up to a tab stop of spaces.
  if (expanded) return width_given(parsed, "--tabsize", 8) + 3;
  return 0;
}

// Each line of both sides at most once, and the headers and separators of
// its hunks.
std::size_t diff_lines_out(const Program&, const Parsed& parsed, const LinesRead& read) {
  if (parsed.has("--brief")) return 0;
  // A hunk holds a line of one side at least; its header and separator
  // (three lines in the context format) go with it.
  bool context = parsed.has("c") || parsed.has("--context") || parsed.has("C");
  return times_at_most(context ? 4 : 2, read.lines);
}

std::size_t diff_output_per_byte(const Program&, const Parsed& parsed, std::size_t read, std::string_view,
                                 std::size_t per) {
  const std::size_t number = line_number_bytes(read);
  const bool colour = colours_given(parsed);
  // Each line again with its marker, each hunk with its line numbers
  // and a function's line.
  std::size_t each = std::max(per, number + 16);
  if (parsed.has("--show-c-function") || parsed.has("--show-function-line")) each += 48;
  return each + (colour ? 32 : 0);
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

void diff_limits(const Costs& costs, Bounds& bounds) {
  const Parsed& parsed = costs.parsed;
  const Measured& measured = costs.measured;
  if (costs.whole) {
    // diff compares each file of one side with one of the other (a
    // tree's files with the other tree's, each place with the file
    // --from-file or --to-file names): its time is bounded by the
    // product of the two sides' bytes, of the pipe's too for "-", and
    // for any other count of places by the square of half of all it
    // reads. --brief stops at the first byte that differs, but only
    // where lines are the same when their bytes are: told to ignore
    // case, blanks, blank lines, lines that match or a carriage return,
    // it compares them all as it would without it.
    if (!(parsed.has("--brief") && !compares_lines_loosely(parsed))) {
      std::vector<std::size_t> sides = measured.sides;
      if (costs.dashed) sides.push_back(measured.from_pipe);
      std::size_t all = 0;
      for (std::size_t side : sides) all = sum_at_most(all, side);
      // Places a glob gave may reach diff as any two of them.
      std::size_t work = 0;
      if (!parsed.roots.empty()) {
        // Each place against the file an option names, read again for
        // each: empty places take the time of reading it all the same.
        work = sum_at_most(times_at_most(measured.roots_once, all), measured.roots);
      } else if (sides.size() >= 2) {
        std::sort(sides.begin(), sides.end(), std::greater<>());
        work = times_at_most(sides[0], sides[1]);
      }
      bounds.times.push_back({work, kMaxDiffWork, true});
    }
  }
  // What a pipe brings takes the time and memory a file's bytes do.
  bounds.sizes.push_back({costs.read, kMaxDiffBytes});
}

}  // namespace

const ProgramBounds kDiffBounds{
    .reads_dash = true,
    .writes_each_line = true,
    .printed_per_byte = diff_printed_per_byte,
    .output_per_byte = diff_output_per_byte,
    .lines_out = diff_lines_out,
    .limits = diff_limits,
};

}  // namespace ostrel::runtimes::acp::read_only
