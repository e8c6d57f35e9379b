// What one reading of a program's words may do when it runs, as a program's
// rule describes it: the places it opens and how, what it may print and how
// long it may take for what it reads, and whether it writes or runs
// anything. A rule only describes; the judge alone decides, from the
// description, whether the run is approved. Shared by the check's own files
// only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

// One place the run may open, named by a word of the reading.
struct Read {
  enum class Side {
    Named,    // a file an option names, read before all else and never printed
    Place,    // a place looked at (its name, size or kind), not opened
    Operand,  // a place the program is given, read, listed or walked as it says
    Root,     // a tree an option names, walked as the operands are, not printed
  };
  const Word* word = nullptr;
  Side side = Side::Place;
  // What it takes from the place: the bytes it holds, the entries of a
  // folder, the tree below a folder as `Run::walk` says.
  bool contents = false;
  bool lists = false;
  bool walks = false;
  // A place shows its name as `Run::printing` says.
  bool printed = false;
  // How many times the program reads it whole: diff reads the file
  // --from-file or --to-file names again for each place it compares it with.
  std::size_t times = 1;
};

// A tree du goes through below a place, whatever it prints.
struct PassBy {
  const Word* word = nullptr;
  bool again = false;  // counts a folder each time it meets it (du -l)
  std::size_t patterns = 0;
  // What its patterns cost for each byte they are matched against (see
  // name_glob_cost).
  std::size_t pattern_cost = 0;
};

// What the judge measured of the reads of a run, which its bounds are a
// function of.
struct Measured {
  std::size_t named = 0;     // bytes of the files options name
  std::size_t read = 0;      // bytes of the operands and trees, without the pipe
  std::size_t roots = 0;     // of those, bytes of the trees options name, each time read
  std::size_t roots_once = 0;  // the same, once each
  std::vector<std::size_t> sides;  // bytes of each operand, in order
  std::size_t from_pipe = 0;
  std::size_t names_printed = 0;  // bytes of names and fields printed for its places
  std::size_t lines = 0;
  std::size_t runs = 0;
  std::size_t files = 0;
  std::size_t files_read = 0;
  std::size_t json_values = 0;  // values at the top of its files, where the run counts them
  std::size_t json_all = 0;     // values at any level of them
  std::size_t json_keys_squared = 0;  // the sum of the squares of their objects' members
  std::size_t command_read = 0;  // bytes the whole command has read, this run included
};

// A cost that must not pass its bound.
struct Limit {
  std::size_t cost = 0;
  std::size_t bound = 0;
  // The time grows faster than what is read (a matcher that takes the
  // square of a line, a diff of two sides): where the run reads the
  // shell's own input, of no bound, no cost of what was read bounds it.
  bool beyond_linear = false;
};

// What a run may cost for what it read: sizes that must each stay within
// their bound, shares of the command's time (each cost of its bound, where
// the program runs alone), bytes printed beyond what its reads allow, and the
// bytes and lines it may print into what follows.
struct Bounds {
  std::vector<Limit> sizes;
  std::vector<Limit> times;
  // The most it prints for each byte it reads.
  std::size_t per_byte = 0;
  std::size_t overprinted = 0;
  std::size_t output = 0;
  std::size_t lines_out = SIZE_MAX;
};

struct Run {
  // False: the rule cannot describe this reading (an option, a count of
  // operands or a form it does not model, or a read it cannot bound): the
  // owner is asked.
  bool described = true;
  bool writes_or_runs = false;
  // Reads the runtime's own standard input (no pipe brings it one).
  bool reads_runtime_input = false;
  // Writes what it reads from a pipe to temporary files once it passes a
  // buffer (sort, but for a merge), or holds it whole and prints it many
  // times over (jq), so that input of no known size is no plain read.
  bool spools_input = false;
  // The bytes of a pipe it holds in memory at once (head holding back its
  // last ones, tail keeping them): the stages of a pipeline that read the
  // shell's own input hold theirs together.
  std::size_t holds_input_bytes = 0;
  // The words after the first operand may be read as options or as
  // operands: each reading is described again on its own. `skipped`: the
  // first words that are no option of the program (head's old "-NUM").
  bool late_readings = false;
  std::size_t skipped = 0;
  // Every word that names a place the program may open: each must be one
  // of `reads`, or the judge refuses.
  std::vector<const Word*> places;
  std::vector<Read> reads;
  std::vector<PassBy> passes;
  // The patterns a search compiles together, and the files that hold more.
  std::vector<std::string> patterns;
  std::vector<const Word*> pattern_files;
  // How the program walks a folder, and what it prints for each place it is
  // given and each entry it lists; none: it prints no names the check
  // counts.
  TreeWalk walk;
  std::optional<TreeWalk> printing;
  bool names_lines = false;
  std::vector<LinePrint> line_prints;
  bool ignore_files = false;
  bool own_name_only = false;
  // Where it shows a file's own name and what a listing shows of it (ls
  // given a file), though it lists what a folder holds.
  bool own_file_name_only = false;
  // Counts the values at the top of each file it reads (jq, which may print
  // an error for each).
  bool counts_json_values = false;
  std::size_t from_pipe = 0;
  // The words the reading is made of, which `places`, `reads` and `bounds`
  // may point into.
  std::shared_ptr<const Parsed> parsed;
  std::function<Bounds(const Measured&)> bounds;
};

inline Run cannot_describe() {
  Run run;
  run.described = false;
  return run;
}

}  // namespace ostrel::runtimes::acp::read_only
