// The rules of the programs the read-only check knows: each describes what
// one reading of a program's words may do as a `Run`, and never approves;
// the judge (judge.cpp) alone decides. find is described in
// programs_find.cpp, the shells' builtins in programs_builtins.cpp, and a
// program of the table by judge.cpp's `describe_listed`, with what it
// prints and costs for what it reads. Shared by the check's own files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/run.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

// What a program's rule is told of where its words are read: the folder the
// shell is in, the readable places, the pipe before it and after it, and what
// the command has read already.
struct Context {
  const std::string& cwd;
  const ReadablePlaces& places;
  bool piped;
  std::size_t input;        // the most bytes the pipe brings
  std::size_t input_lines;  // and lines
  bool pipes_on;
  std::size_t command_read;  // bytes the command's programs before it read
  // The words after the first operand are read as operands, and these are
  // the folders the options among them leave out in the other reading.
  bool one_reading;
  std::vector<std::string> late_skipped;
  std::span<const Word> given;
};

// The folder a program walks or lists where it is given none.
inline const Word kHere{".", {true}};

Run describe_builtin(std::string_view name, std::span<const Word> args);
Run describe_find(std::span<const Word> args);

// What a program that prints no text it reads may print for each place it
// is given (a resolved path, a file's counts or kind, a date), and a
// filter for each file it reads beyond its lines (a header, a line break).
constexpr std::size_t kPlaceLineBytes = 4096;
constexpr std::size_t kHeaderBytes = 64;
// What ls -l prints for each entry beside its name and its link's target:
// kind and modes, links, owner, group, size or device and date.
constexpr std::size_t kLongListingBytes = 160;

inline std::size_t times_at_most(std::size_t a, std::size_t b) {
  return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b;
}
inline std::size_t sum_at_most(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// What a program prints beyond what grows with its input: for each place
// it is given a line of its own (`line`, and the place's name twice:
// head's headers, diff's), and the names taken from the command's names
// budget (`names`).
inline std::size_t fixed_output(std::span<const Word* const> places, std::size_t line, std::size_t names) {
  std::size_t bytes = line;
  for (const Word* place : places) bytes = sum_at_most(bytes, line + 2 * place->text.size());
  return sum_at_most(bytes, names);
}

}  // namespace ostrel::runtimes::acp::read_only
