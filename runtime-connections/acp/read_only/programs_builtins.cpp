// What the shells' builtins the check knows may do: echo, printf and true
// print their words, pwd the folder it is in.
#include "runtime-connections/acp/read_only/rules.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

// Builtins of all three shells that only print their words. echo without
// options and without backslashes, which dash and zsh read as escapes and
// bash does not; printf with its format first, so that no word is an
// option, and its values as zsh reads them. A word a glob made is a name the
// shell found, and that must be readable. pwd without -P: zsh's builtin
// finds the physical folder by reading every folder above it, which lists
// the names of the home.
Run describe_builtin(std::string_view name, std::span<const Word> args) {
  Run run;
  std::size_t output = kPlaceLineBytes;
  if (name == "pwd") {
    if (!std::all_of(args.begin(), args.end(), [](const Word& w) { return w.text == "-L"; }))
      return cannot_describe();
  } else {
    if (name == "echo" && !args.empty() && args.front().text.starts_with("-")) return cannot_describe();
    if (name == "echo" &&
        std::any_of(args.begin(), args.end(), [](const Word& w) { return w.text.find('\\') != std::string::npos; }))
      return cannot_describe();
    if (name == "printf") {
      if (args.empty() || args.front().matched || !small_format(args.front().text)) return cannot_describe();
      if (!printf_values(args.front().text, args.subspan(1), &output)) return cannot_describe();
    } else {
      output = 0;
      for (const Word& w : args) output = sum_at_most(output, w.text.size() + 1);
    }
    for (const Word& w : args)
      if (w.matched) {
        run.reads.push_back(Read{&w, Read::Side::Place});
        run.places.push_back(&w);
      }
  }
  run.bounds = [output](const Measured&) {
    Bounds bounds;
    bounds.output = output;
    return bounds;
  };
  return run;
}

}  // namespace ostrel::runtimes::acp::read_only
