// What the programs that list names and places may print and cost: ls, du,
// tree, stat, realpath, readlink, file and df read no file's contents (file
// reads a little of each, within its own bounds); what they print is a line
// or an entry for each place and each name a walk meets, which the judge
// counts from the walk.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <cstddef>
#include <span>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

namespace {

// What the author and the security context add to each line of ls.
constexpr std::size_t kOwnerFieldBytes = 40;
constexpr std::size_t kContextFieldBytes = 256;
// What stat prints for each file in its own format, beside the name and
// the target.
constexpr std::size_t kStatBytes = 1024;
// What tree prints on each line beside the name: its drawing for each level,
// a kind's mark, and the modes, owners, size and date its options add.
constexpr std::size_t kTreeLevelBytes = 10;
constexpr std::size_t kTreeEntryBytes = 8;
constexpr std::size_t kTreeFieldsBytes = 160;
// What du prints for each entry beside its path: the size and the date.
constexpr std::size_t kDuEntryBytes = 64;

// The dates that --time-style and --format print for each entry.
std::size_t times_printed(const Parsed& parsed) {
  std::size_t times = 0;
  for (const auto& format : parsed.formats) times += time_style_bytes(format);
  return times;
}

// Names sorted by size, times or inode number (or by the time -c, -u or
// --time names, which sorts where no long listing shows it), or printed
// with that number, tell the inode's details as a long listing does.
bool orders_by_inode(const Parsed& parsed) {
  for (const auto& [name, value] : parsed.given) {
    if (name == "--inode" || name == "S" || name == "t" || name == "c" || name == "u" || name == "--time")
      return true;
    if (name == "--sort" && value != "none" && value != "version" && value != "extension" && value != "width")
      return true;
  }
  return false;
}

// Whether ls marks an executable file with "*" (-F, --classify,
// --indicator-style=classify): the mark is its inode's mode.
bool marks_executables(const Parsed& parsed) {
  for (const auto& [name, value] : parsed.given) {
    if (name == "F") return true;
    if (name == "--classify" && value != "never" && value != "no" && value != "none") return true;
    if (name == "--indicator-style" && value == "classify") return true;
  }
  return false;
}

// Whether ls is judged as coloured: an alias's --color=auto (Debian's and
// Ubuntu's .bashrc) colours each entry by its mode on a terminal, unless
// told --color=never or its output goes into a pipe. Given -d it colours
// the places it is given.
bool ls_coloured(const Parsed& parsed) { return !parsed.has("--color") && !parsed.output_piped; }

// What each prints for each entry: its name or path, a link's target where
// ls -l, tree or stat's "%N" shows it, and fields as wide as their formats
// make them.
bool ls_printing(std::span<const Word> args, const Parsed& parsed, TreeWalk& walk) {
  const std::size_t times = times_printed(parsed);
  bool long_listing = may_give(args, "lgon", {"--full-time", "--format", "--numeric-uid-gid"});
  walk.entry_bytes = (long_listing ? kLongListingBytes : 0) + times;
  if (may_give(args, "i", {"--inode"})) walk.entry_bytes += kNumberFieldBytes;
  if (may_give(args, "s", {"--size"})) walk.entry_bytes += kNumberFieldBytes;
  if (may_give(args, "", {"--author"})) walk.entry_bytes += kOwnerFieldBytes;
  if (may_give(args, "Z", {"--context"})) walk.entry_bytes += kContextFieldBytes;
  // ls -R prints each folder's path before its names; a long listing
  // prints where each link leads.
  walk.full_paths = parsed.recursive;
  walk.target_times = long_listing ? 1 : 0;
  // Columns pad each name to the widest of its column.
  walk.padded = !long_listing;
  // A long listing and sizes show the inode's details: another name's size,
  // times and link count where the file has more than one name.
  // A kind's "*" and the colours of an alias's --color=auto show its mode
  // too (executable, setuid, sticky).
  walk.details = long_listing || may_give(args, "s", {"--size"}) || orders_by_inode(parsed) ||
                 marks_executables(parsed) || ls_coloured(parsed);
  return true;
}

bool du_printing(std::span<const Word>, const Parsed& parsed, TreeWalk& walk) {
  walk.entry_bytes = kDuEntryBytes + times_printed(parsed);
  walk.details = true;
  return true;
}

bool tree_printing(std::span<const Word> args, const Parsed& parsed, TreeWalk& walk) {
  const bool fields = may_give(args, "psugDh", {"--du", "--si"});
  // Sorted by times, the names' order tells them; -F's "*" and the colours
  // it gives a terminal wherever LS_COLORS is set (the stock .bashrc sets
  // it through dircolors) show the mode, unless -n or a pipe takes them
  // away.
  const bool coloured = !may_give(args, "n") && !parsed.output_piped;
  walk.details = fields || may_give(args, "tcF") || coloured;
  walk.entry_bytes = kTreeEntryBytes + (fields ? kTreeFieldsBytes : 0);
  walk.level_bytes = kTreeLevelBytes;
  walk.full_paths = may_give(args, "f");
  walk.target_times = 1;
  return true;
}

bool stat_printing(std::span<const Word>, const Parsed& parsed, TreeWalk& walk) {
  walk.path_times = parsed.formats.empty() ? 1 : 0;
  walk.target_times = parsed.formats.empty() ? 1 : 0;
  walk.entry_bytes = parsed.formats.empty() ? kStatBytes : 0;
  walk.details = true;
  for (const auto& format : parsed.formats) {
    auto print = format_print(format, kFieldDirectiveBytes, "nN", "N");
    walk.entry_bytes += print.bytes;
    walk.path_times += print.paths;
    walk.target_times += print.targets;
  }
  return true;
}

}  // namespace

const ProgramBounds kListingBounds{.reads_contents = false};
// file reads each file it is given to tell what it holds (up to a
// megabyte, which its tests take a quarter of a second over when it is all
// line breaks), each time it is given, and of "-" its input: its files
// count as read whole.
const ProgramBounds kFileBounds{.reads_dash = true};
const ProgramBounds kLsBounds{.reads_contents = false, .walk_printing = ls_printing};
const ProgramBounds kDuBounds{.reads_contents = false, .walk_printing = du_printing};
const ProgramBounds kTreeBounds{.reads_contents = false, .walk_printing = tree_printing};
const ProgramBounds kStatBounds{.reads_contents = false, .reads_dash = true, .walk_printing = stat_printing};

}  // namespace ostrel::runtimes::acp::read_only
