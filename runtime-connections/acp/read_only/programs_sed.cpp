// What sed may do: only print lines by their numbers, a script of "p"
// commands after line numbers, with what those print and the time sed takes
// for each line it reads.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <algorithm>
#include <optional>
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

namespace {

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

std::size_t sed_lines_out(const Program&, const Parsed& parsed, const LinesRead& read) {
  return script_lines(read.script, parsed.has("--quiet") || parsed.has("--silent"), read.lines);
}

std::size_t sed_output_per_byte(const Program&, const Parsed& parsed, std::size_t, std::string_view script,
                                std::size_t) {
  // Each "p" prints its lines once more, and without -n each is printed.
  auto prints = static_cast<std::size_t>(std::count(script.begin(), script.end(), 'p'));
  return prints + (parsed.has("--quiet") || parsed.has("--silent") ? 0 : 1);
}

// The time sed takes for each line it reads, in nanoseconds of a processor:
// a file of 60 MB of empty lines takes 3.3 s in sed -n '$p', 3 s in sed -n p
// on a machine busy on half its cores (see kNlLineWork).
constexpr std::size_t kSedLineWork = 150;

}  // namespace

const ProgramBounds kSedBounds{
    .reads_standard_input = true,
    .writes_each_line = true,
    .line_work = kSedLineWork,
    .output_per_byte = sed_output_per_byte,
    .lines_out = sed_lines_out,
};

}  // namespace ostrel::runtimes::acp::read_only
