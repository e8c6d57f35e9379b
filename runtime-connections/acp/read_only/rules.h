// The rules of the programs the read-only check knows: each describes what
// one reading of a program's words may do as a `Run`, and never approves;
// the judge (judge.cpp) alone decides. find is described in
// programs_find.cpp, the shells' builtins in programs_builtins.cpp, and the
// programs of the table (programs.h) in programs_table.cpp, with what each
// prints and costs for what it reads in its family's file (program_bounds.h).
// Shared by the check's own files only.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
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
  // What it prints is seen where a terminal shows colours; not where only
  // what a command may change is judged.
  bool colours_seen = true;
};

// The folder a program walks or lists where it is given none.
inline const Word kHere{".", {true}};

Run describe_builtin(std::string_view name, std::span<const Word> args);
Run describe_find(std::span<const Word> args);
Run describe_listed(const read_only_programs::Program& program, std::span<const Word> args, const Context& context);

// The bounds of what a program may take and print, which its rule states
// and the judge holds it to.
// Inputs sort merges at once; with more it writes temporary files.
constexpr std::size_t kMaxMergeInputs = 16;
// grep and rg compile a pattern file whole, and diff compares its inputs
// line against line: both take time and memory that grow faster than the
// input.
constexpr std::size_t kMaxPatternFileBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxDiffBytes = std::size_t{1} << 20;
// diff's time grows with the lines of one side times its differences from
// the other, and the differences may be as many as the lines: two files of
// 75 KB in random lines of none or one letter take 0.9 s, of 225 KB 2.8 s,
// of 450 KB 6 s. Each line is at least a byte, so the product of the bytes
// of the two sides bounds it; this much is under a second and a half.
constexpr std::size_t kMaxDiffWork = std::size_t{1} << 33;
// grep -w, for each match of a regular expression that is not a whole
// word, tries every shorter match from the same start and then every later
// start, in time that grows with the cube of the line's length: a line of
// 1,000 "a" and a "b" takes 0.44 s for "a*" (a second with -i), of 4,000
// half a minute, of 500 a twentieth of a second. A line is at most what
// grep reads, whose cube is bounded so; the bytes are counted as a search
// counts them, each at least twice for the path it may print on each line,
// so that this is at most 512 bytes of files.
constexpr std::size_t kMaxWordRegexBytes = std::size_t{1} << 10;
// A pattern with a word's edge, a class or a range of letters that
// repeats, which grep hands to the C library's matcher for each line in a
// multibyte locale, takes time with the square of a line: a line of 100,000 bytes
// takes 21 s for "\<a.*b\>" in de_DE.UTF-8, of 10,000 bytes a fifth of a
// second. A line is at most what grep reads, counted as a search counts
// it; this much is under a second and a half.
constexpr std::size_t kMaxHandedOnBytes = std::size_t{32} << 10;
// sort keeps every line in memory with a record of its own, and writes
// temporary files once they pass its buffer.
constexpr std::size_t kMaxSortBytes = std::size_t{1} << 20;
// The most sort takes from a pipe, and the bytes it orders within the
// command's time.
constexpr std::size_t kMaxSortInput = std::size_t{4} << 20;
// sort sizes its buffer from a file's size, but for a pipe it takes one of
// 128 KiB times a line's record and a byte, and keeps each line in it with
// its record beside it: past that it writes temporary files. A record is
// 48 bytes on one thread (--parallel=1, one processor, OMP_NUM_THREADS=1)
// and more on several, where the buffer grows by as much: on one thread
// 131,072 empty lines fit and one more writes files, and 43,104 lines of
// 100 bytes fit where 43,105 do not (6,422,528 bytes in all). Counted at
// 48 bytes a line, what fits on one thread fits on any number; the bound
// keeps a third of that clear.
constexpr std::size_t kSortLineRecord = 48;
constexpr std::size_t kMaxSortPipeMemory = std::size_t{4} << 20;
// A regular expression's interval ("{1,1000}") copies what it repeats
// that many times, and intervals inside one another multiply; after a
// "*" each copy may double the states of grep's matcher ("(a|b)*a(a|b){9}"
// takes seconds on ten megabytes, "{8}" a tenth of one).
constexpr std::size_t kMaxRepeats = 8;
// jq prints what it reads again, up to 16 times over, and indents each
// line by two spaces for each level it lies in, up to the 256 levels its
// parser takes: both bounded at the command's bytes.
constexpr std::size_t kMaxCompactJqBytes = kMaxReadBytes / 16;
constexpr std::size_t kMaxIndentedJqBytes = kMaxReadBytes / 512;
// The levels jq's parser takes: a value deeper than that is an error.
constexpr std::size_t kMaxJqLevels = 256;
// What jq's colours put around what it prints, for each byte of its
// compact output: a pair of brackets carries up to three codes and two of
// the 4-byte resets, anything else one code and one reset, and each of
// jq's own codes is at most 7 bytes ("\e[1;39m"; 1.7's object keys take
// "34;1"). Its colours are its own: the runtime's shell starts with the
// few variables the client gives it, none of them JQ_COLORS, and a command
// that sets one (an assignment, export, env, a sourced file) is no plain
// read, after which the shell counts as changed and nothing is approved.
// A deep nest of arrays prints 13.5 bytes for each compact byte.
constexpr std::size_t kJqCodeBytes = 7;
constexpr std::size_t kJqResetBytes = 4;
constexpr std::size_t kJqColourBytes = (3 * kJqCodeBytes + 2 * kJqResetBytes + 1) / 2;
// What jq may print for one byte it reads, compact and without colours:
// each byte of a text may come out escaped ("\u007f" for DEL, and with -a
// for each byte beyond ASCII) and a number in full ("1e999," prints as
// "1.7976931348623157e+308,"), at most six bytes for one.
constexpr std::size_t kJqEscapedBytes = 6;
// An error of jq's beside its file's name and its program's key: "jq:
// error (at :18446744073709551615): Cannot iterate over string
// (\"aaaaaaaaaa...)", or two such values that cannot be added.
constexpr std::size_t kJqErrorBytes = 128;
// The time jq may take, in nanoseconds of a processor as its program's
// cost counts them: a few seconds on a busy machine.
constexpr std::size_t kMaxJqWork = std::size_t{2'000'000'000};
// What jq takes for each square of an object's members where all its keys
// share one hash, in nanoseconds as kMaxJqWork counts them: 40,000 keys
// take 16 s, 10 ns for each square, counted twice over for a busy machine.
constexpr std::size_t kJqKeyWork = 20;
// The time a program that takes time for each line may take, counted so.
constexpr std::size_t kMaxLineWork = std::size_t{2'000'000'000};
// A matcher that looks for a pattern from every place of a line (the C
// library's, in nl -b p and diff -I, on each line) tries the pattern
// there, as far as it matches: time for each byte read and each byte of
// the pattern, however plain. A line of 3 MB of "k" and a pattern of 3,000
// "k" and a "y" take nl -b p 150 s, 17 ns for each, three shells side by
// side on a busy machine. This is that time in nanoseconds, as
// kMaxLineWork counts it.
constexpr std::size_t kRetriedPatternByteWork = 20;
// A path a program may print again for each line it prints.
constexpr std::size_t kMaxPathText = kMaxPrintedPath;
// The "p" commands of a sed script.
constexpr std::size_t kMaxLinePrints = 8;
// rg's list of the file types it knows, with their globs.
constexpr std::size_t kTypeListBytes = std::size_t{64} << 10;

// What a number field adds to each line: a count, or ls's inode or blocks
// beside its kLongListingBytes.
constexpr std::size_t kNumberFieldBytes = 24;

// Whether a program's words may give one of the short options `letters`
// (in a cluster, or as a value that looks like one) or a long option that
// begins with one of `names`.
inline bool may_give(std::span<const Word> args, std::string_view letters,
                     std::initializer_list<std::string_view> names = {}) {
  return std::any_of(args.begin(), args.end(), [&](const Word& word) {
    const std::string& t = word.text;
    if (t.starts_with("--"))
      return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return t.starts_with(name); });
    return t.starts_with("-") && t.find_first_of(letters, 1) != std::string::npos;
  });
}
// du goes through every folder below each place it is given, whatever it
// prints (-s, -d, -c), and takes time for each entry it goes past: this
// many take it a few tenths of a second, the whole time of a command.
constexpr std::size_t kMaxDuEntries = kMaxWalkVisits;
// With --exclude du matches the pattern against each entry's whole path,
// in time for each name in it, however short (3,000 files 500 folders deep
// take 9 s, 120 deep 2.6 s, 30 deep 0.7 s, whether their names are 5 or 100
// bytes long: 6 to 8 microseconds each; 83,000 entries of a project 4 s),
// in nanoseconds as kMaxLineWork counts them.
constexpr std::size_t kDuExcludeNameWork = 15000;
// And for each unit a glob costs (name_glob_cost) and each byte it is
// matched against, fnmatch takes at most some 1.3 nanoseconds, whatever
// the glob holds (ranges, classes, equivalence classes, escapes, bytes
// beyond ASCII, case folded or not): counted as 2.
constexpr std::size_t kNameGlobByteWork = 2;
// A start point of find that is a link is matched itself against -lname's
// globs, with all the link holds (up to this many bytes), which no walk
// weighs: the start points together take at most this much of those
// globs' cost (name_glob_cost) times a link's most, a few seconds.
constexpr std::size_t kMostLinkTargetBytes = 4095;
constexpr std::size_t kMostStartLinkGlobWork = std::size_t{1} << 32;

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
