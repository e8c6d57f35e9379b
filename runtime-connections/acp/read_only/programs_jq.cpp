// What jq may print and cost for what it reads: what its program builds for
// each value, indented or compact and in colour, the time its program takes
// over its inputs, and an error for each run.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <string_view>

#include <cstddef>
#include <cstdint>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/jq.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

namespace {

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

std::size_t jq_printed_per_byte(const Program&, const Parsed& parsed, std::size_t, std::string_view jq_program) {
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
  // Without colours, each byte read comes out as one of the program's
  // own values or as itself, escaped or in full.
  if (parsed.compact) return colour == 0 ? growth * std::max(token, kJqEscapedBytes) : growth * (token + colour);
  std::size_t levels = kMaxJqLevels +
                       static_cast<std::size_t>(std::count_if(jq_program.begin(), jq_program.end(),
                                                              [](char c) { return c == '[' || c == '{'; })) +
                       (parsed.has("--slurp") ? 1 : 0);
  return growth * (2 * levels + 2 + colour);
}

std::size_t jq_output_per_byte(const Program&, const Parsed&, std::size_t, std::string_view, std::size_t per) {
  return std::max(per, kOutputFactor);
}

void jq_limits(const Costs& costs, Bounds& bounds) {
  const Parsed& parsed = costs.parsed;
  const Measured& measured = costs.measured;
  const std::size_t read = costs.read;
  const std::string_view jq_program = costs.script;
  bounds.sizes.push_back({read, parsed.compact ? kMaxCompactJqBytes : kMaxIndentedJqBytes});
  // jq's program runs its builtins over all it reads, each for as many
  // bytes as the stages before it make of it; and jq reads each input
  // and runs its program on it: with -R each line, at most one for
  // each byte and one more for each file that does not end in a line
  // break; else each value, at least two bytes but the last of each
  // file ("1 1 1"). With -n it runs the program once and reads
  // nothing; with -s once on all it reads, which -R makes one text.
  auto cost = jq_program_cost(jq_program);
  const bool raw = parsed.has("--raw-input");
  const bool slurp = parsed.has("--slurp");
  const std::size_t ends = costs.operands.size() + 1;
  const std::size_t inputs = parsed.null_input ? 0
                             : raw && slurp     ? 1
                             : raw              ? sum_at_most(read, ends)
                                                : sum_at_most(read / 2, ends);
  const std::size_t runs = parsed.null_input || slurp ? 1 : inputs;
  std::size_t work = times_at_most(cost->work_per_byte, read);
  work = sum_at_most(work, times_at_most(cost->work_per_input, inputs));
  work = sum_at_most(work, times_at_most(cost->work_per_run, runs));
  bounds.times.push_back({work, kMaxJqWork});
  // jq keeps an object's keys in buckets by a hash whose seed is the same
  // in every run, so that a file may choose keys of one hash: each is then
  // compared with every key before it as the object is built, in time
  // with the square of its members (88,000 such keys, 1.1 MB, take over a
  // minute). So each object it reads costs; one it gathers from many
  // values (add, from_entries) may hold a key for each value read; objects
  // joined ("+") make one of all their members; and comparing two looks
  // up each key of one among the other's, for each compare a sort makes.
  // Read as lines (-R), its input holds no objects.
  const std::size_t piped_in = read - std::min(read, measured.files_read);
  if (!raw && !parsed.null_input) {
    const std::size_t piped_members = piped_in == 0 ? 0 : piped_in / 5 + 1;
    std::size_t squared = sum_at_most(measured.json_keys_squared, times_at_most(piped_members, piped_members));
    // Its files and the pipe are one stream to jq: a text or an object one
    // of them leaves open goes on in the next, which the count of each on
    // its own does not see. Of several, every five bytes may be a member
    // of one object.
    if (measured.files + (piped_in != 0 ? 1 : 0) > 1) {
      const std::size_t members = read / 5 + 1;
      squared = std::max(squared, times_at_most(members, members));
    }
    const std::size_t values = sum_at_most(measured.json_all, piped_in == 0 ? 0 : piped_in / 2 + 1);
    if (cost->joins != 0) squared = times_at_most(squared, times_at_most(cost->joins + 1, cost->joins + 1));
    if (cost->gathers_keys) squared = sum_at_most(squared, times_at_most(values, values));
    if (cost->compares) squared = times_at_most(squared, 2 * (static_cast<std::size_t>(std::bit_width(values)) + 1));
    bounds.times.push_back({times_at_most(kJqKeyWork, squared), kMaxJqWork});
  }
  // Each run may end in an error on standard error, which the owner
  // sees too: "jq: error (at NAME:LINE): MESSAGE", its message a few
  // words, a key of the program's and two values cut short. Runs are
  // the values of its files, counted, and what the pipe brings.
  std::size_t errors = runs;
  if (!parsed.null_input && !slurp && raw) {
    errors = sum_at_most(sum_at_most(measured.lines, std::min(piped_in, costs.input_lines)), ends);
  } else if (!parsed.null_input && !slurp) {
    errors = sum_at_most(piped_in / 2 + 1, measured.json_values);
  }
  std::size_t name = std::string_view("<stdin>").size();
  for (const Word* w : costs.operands) name = std::max(name, w->text.size());
  bounds.overprinted =
      sum_at_most(bounds.overprinted, times_at_most(errors, kJqErrorBytes + jq_program.size() + name));
}

}  // namespace

const ProgramBounds kJqBounds{
    .reads_dash = true,
    .printed_per_byte = jq_printed_per_byte,
    .output_per_byte = jq_output_per_byte,
    .limits = jq_limits,
};

}  // namespace ostrel::runtimes::acp::read_only
