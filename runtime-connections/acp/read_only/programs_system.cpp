// What the programs that print what the system or their words say may
// print: uname, pwd, whoami, dirname, basename and date read no file, and
// print a line of their own for each word, or the date in its formats.
#include "runtime-connections/acp/read_only/program_bounds.h"

#include <cstddef>

#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

namespace {

// date prints each of its formats.
void date_limits(const Costs& costs, Bounds& bounds) {
  for (const Word* w : costs.operands) bounds.output = sum_at_most(bounds.output, time_style_bytes(w->text));
}

}  // namespace

const ProgramBounds kSystemBounds{.reads_contents = false};
const ProgramBounds kDateBounds{.reads_contents = false, .limits = date_limits};

}  // namespace ostrel::runtimes::acp::read_only
