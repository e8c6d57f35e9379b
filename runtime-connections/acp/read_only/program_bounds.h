// What each program of the table (programs.h) prints and costs for what it
// reads, as data its family's file gives the table: how many bytes it may
// print for each byte it reads, how many lines, the time it takes for each
// line and on a terminal, and the sizes and times of its own. The table's
// rule (programs_table.cpp) asks these and names no program; a newcomer
// finds what a program may do in its family's file. Shared by the check's
// own files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/run.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

// What a run's bounds are made from: its reading, what the judge measured
// of what it reads, and the pipe around it.
struct Costs {
  const read_only_programs::Program& program;
  const Parsed& parsed;
  const Measured& measured;
  std::span<const Word* const> operands;
  // jq's program or sed's script.
  std::string_view script;
  // Bytes from its files, the pipe and the files its options name, together.
  std::size_t read;
  // The reading goes on past its places to trees and what it reads of them.
  bool whole;
  // It was given "-" for the pipe.
  bool dashed;
  bool piped;
  std::size_t input;
  std::size_t input_lines;
  std::size_t command_read;
  // Its output goes on into a pipe, not to the runtime's own.
  bool pipes_on;
  // The most lines it prints, as its lines_out says.
  std::size_t lines_out;
};

// The lines a program reads, for `lines_out`: `runs` of them begin a run of
// lines unlike the line before; from `files` files and `read` bytes.
struct LinesRead {
  std::size_t lines;
  std::size_t runs;
  std::size_t files;
  std::size_t read;
  std::string_view script;
};

struct ProgramBounds {
  // Reads what its files hold, not only their names.
  bool reads_contents = true;
  // A filter: reads its standard input where given no file.
  bool reads_standard_input = false;
  // Reads its standard input for an operand "-", filter or not.
  bool reads_dash = false;
  // A search: prints the lines it matches, each maybe with its file's path,
  // or the names of the files it searches.
  bool searches = false;
  // Writes its output a line at a time to a terminal.
  bool writes_each_line = false;
  // A terminal may take each byte it writes as a line break (tr).
  bool breaks_any_byte = false;
  // Its time for each line it reads, however short, in nanoseconds as
  // kMaxLineWork counts them.
  std::size_t line_work = 0;
  // The most bytes it prints again for each byte read where it prints a
  // text of its own for each line or match, beyond the output bound; none: 0.
  std::size_t (*printed_per_byte)(const read_only_programs::Program&, const Parsed&, std::size_t read,
                                  std::string_view script) = nullptr;
  // The most bytes it prints for each byte it reads, `printed` being what
  // printed_per_byte says; none: 0, the output does not grow with the input.
  std::size_t (*output_per_byte)(const read_only_programs::Program&, const Parsed&, std::size_t read,
                                 std::string_view script, std::size_t printed) = nullptr;
  // The most lines it prints; none: SIZE_MAX, each byte may end one.
  std::size_t (*lines_out)(const read_only_programs::Program&, const Parsed&, const LinesRead&) = nullptr;
  // What a terminal takes for each line break it writes there in blocks.
  std::size_t (*terminal_break_work)(const Parsed&) = nullptr;
  // What it prints for each place it is given and each entry a walk meets,
  // set in the walk; false: it prints no names the walk counts.
  bool (*walk_printing)(std::span<const Word> args, const Parsed&, TreeWalk&) = nullptr;
  // The sizes, times, output and overprinted bytes of its own.
  void (*limits)(const Costs&, Bounds&) = nullptr;
};

// The decimal digits of a number.
std::size_t decimal_digits(std::size_t n);
// A width an option gives, or `otherwise` when none is (the values were
// bounded as the options were read).
std::size_t width_given(const Parsed& parsed, std::string_view name, std::size_t otherwise);

// What a line's number takes, with its separator, for `read` bytes read.
std::size_t line_number_bytes(std::size_t read);
// Whether colours are asked for by an option, other than "never".
bool colours_given(const Parsed& parsed);

// Rules of their families that the table's rule asks while it describes.
bool line_script(std::string_view script);
bool tr_repeats_few(std::span<const Word* const> operands);
bool literal_perl_pattern(std::string_view text);
std::vector<LinePrint> line_prints(const read_only_programs::Program& program, const Parsed& parsed, bool names);

}  // namespace ostrel::runtimes::acp::read_only
