// What the programs that list names and places may print and cost: ls, du,
// tree, stat, realpath, readlink, file and df read no file's contents (file
// reads a little of each, within its own bounds); what they print is a line
// or an entry for each place and each name a walk meets, which the judge
// counts from the walk.
#include "runtime-connections/acp/read_only/program_bounds.h"

namespace ostrel::runtimes::acp::read_only {

const ProgramBounds kListingBounds{.reads_contents = false};

}  // namespace ostrel::runtimes::acp::read_only
