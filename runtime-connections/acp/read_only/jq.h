// The jq programs the read-only check approves, read with a small jq lexer
// of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ostrel::runtimes::acp {

// Whether the jq program holds only paths (".a", ".a.b", ".[0]", ".[]",
// ".[\"k\"]"), pipes, commas, literals, arrays and objects, comparisons,
// "+", "-", "//", "?", conditionals and a short list of builtins that read
// no input, environment or file, define nothing and do not run for long or
// grow their output many times over. "$" in any form (variables, "$ENV",
// "$__loc__"), "..", "@" formats, string interpolation, comments,
// assignments, definitions and any other name make it not approved. Its
// output grows at most linearly with its input: stages between pipes that
// look at their input more than once multiply, up to a small bound; no
// stage pairs the parts of a list with another look ("[.[] + .[]]") or
// takes time for each pair ("-", contains, inside) then; an object it
// builds and to_entries' record of each element count as looks too, and
// the keys it writes as its texts; the values it gives for each input are
// few, alternatives (",") and every product of them (a pipe, an operator,
// an object's values, a conditional's parts) counted, literals among them,
// and an array it builds holds few; the program is short, since each
// element may come out with its texts; and it nests
// arrays, objects and parentheses a few deep only, since each one around
// the input indents each of its lines again.
bool plain_jq_program(std::string_view program);

// What an approved program costs for each byte of its input: how many
// times over its output may hold that input (at most 16), and the time it
// may take, in nanoseconds of a processor, to read it, run each builtin
// that walks or rebuilds all it is given (sorts, groupings, flatten,
// reverse, to_entries...) on as much as the stages before may make of it,
// and print what comes out; and the bytes of the longest value it writes
// itself (a text with its quotes, a number, null, true or false, a key of
// an object it builds), which it may print in place of each one-byte value
// of its input. Apart from those, the time it takes for each input it
// reads, however short (to parse it and write what comes out, a write of
// its own for each line where the output is a terminal), and for each
// time it runs the program, whose every step takes a while however small
// the input. Besides, what it does with the keys of objects, each of which
// jq compares with the keys before it of the same hash: whether it makes
// one object of many values (add, from_entries), how many objects it may
// join into one ("+"), and whether it compares objects (sorts, "==",
// contains...), key by key. Nothing where plain_jq_program does not
// approve the program.
struct JqCost {
  std::size_t growth = 1;
  std::size_t work_per_byte = 0;
  std::size_t literal = 0;
  std::size_t work_per_input = 0;
  std::size_t work_per_run = 0;
  bool gathers_keys = false;
  std::size_t joins = 0;
  bool compares = false;
};
std::optional<JqCost> jq_program_cost(std::string_view program);

}  // namespace ostrel::runtimes::acp
