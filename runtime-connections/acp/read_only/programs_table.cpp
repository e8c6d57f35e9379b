// What the programs of the table (programs.h) may do for one reading of
// their words: the places each opens and how, and, from what each
// program's family says of it (program_bounds.h), what it prints and how
// long it takes for what it reads.
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/words.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/jq.h"
#include "runtime-connections/acp/read_only/program_bounds.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

// The decimal digits of a number.
std::size_t decimal_digits(std::size_t n) {
  std::size_t count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// A width an option gives, or `otherwise` when none is (the values were
// bounded as the options were read).
std::size_t width_given(const Parsed& parsed, std::string_view name, std::size_t otherwise) {
  auto text = parsed.value(name);
  if (!text || !digits(*text) || text->size() > kMaxNumberDigits) return otherwise;
  return static_cast<std::size_t>(std::stoull(*text));
}

std::size_t line_number_bytes(std::size_t read) { return std::max<std::size_t>(decimal_digits(read), 7) + 1; }

bool colours_given(const Parsed& parsed) {
  return std::any_of(parsed.given.begin(), parsed.given.end(), [](const auto& g) {
    return (g.first == "--color" || g.first == "--colour") && g.second != "never";
  });
}

namespace {

// Whether none of the files is in the home folder: a program that reads
// its own settings from there at start (libmagic's magic files, jq's
// ".jq") prints their lines in its errors, or runs them.
bool home_lacks(const std::string& home, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    struct stat status {};
    if (::lstat((home + "/" + std::string(name)).c_str(), &status) == 0) return false;
    if (errno != ENOENT && errno != ENOTDIR) return false;
  }
  return true;
}



// Whether the program, given a file, shows only what "ls -la" of its folder
// shows of it: ls, whose long listing is a file's own line there, unless it
// marks kinds or colours them by where links lead.
bool shows_files_own_names(const Program& program, const Parsed& parsed) {
  return program.name == "ls" && !parsed.link_kinds;
}

// Whether rg may run a program or print past what the check counts from
// the settings file RIPGREP_CONFIG_PATH names: the runtime's environment is
// cleared of it, but the owner's start-up files may set it again, and the
// file may hold any of rg's options: --pre runs a program on every file it
// searches, --search-zip runs a decompressor on each compressed one, --json
// prints each line several times over, and the context options the lines
// around each match; a line that is no option is a path, which a listing
// of names (--files) lists too. A search and a listing are judged only
// with --no-config; the list of types reads no file and lists no folder.
bool settings_may_widen(const Program& program, const Parsed& parsed) {
  return program.name == "rg" && !parsed.no_config && !parsed.has("--type-list");
}


// Whether an operand may be an old "+..." option, unless a "--" before it
// ended the options: uniq's "+N" (--skip-chars=N), which it reads so
// outside strict POSIX and as its file within, and sort's "+POS" key, which
// it reads so under a _POSIX2_VERSION before 2001 and as its file
// otherwise. The owner's start-up files may set _POSIX2_VERSION either way.
bool old_plus_form(std::string_view program, std::span<const Word> args, const Word* operand) {
  const std::string& t = operand->text;
  if (operand->matched || t.size() < 2 || t.front() != '+') return false;
  if (program == "uniq" && !digits(std::string_view(t).substr(1))) return false;
  if (program != "uniq" && program != "sort") return false;
  for (const Word& w : args) {
    if (&w == operand) return true;
    if (w.text == "--") return false;
  }
  return true;
}

// The time a program that writes each line on its own takes for each line
// it writes, in nanoseconds as kMaxLineWork counts them, where its output
// is a terminal, which a runtime may give it: stdio writes each line a
// program prints through it, and the terminal takes each as a write of its
// own (4,000,000 empty lines take 6 to 10 s in grep, cut, uniq, sed and
// sort, 10 to 17 s in nl, the same bytes in blocks one and a half). cat,
// head, tail and tr write their output in blocks there too, and the
// terminal takes time for each line break in them (their families'
// terminal_break_work); the programs that print names print at most a
// walk's entries.
constexpr std::size_t kTerminalLineWork = 3000;


// What `read` bytes, printed at most `per_byte` times over, print beyond
// kOutputFactor times themselves: that comes out of the command's
// allowance.
std::size_t overprinted(std::size_t read, std::size_t per_byte) {
  if (per_byte <= kOutputFactor) return 0;
  return times_at_most(per_byte - kOutputFactor, read);
}

// The most lines head and tail may keep in memory from an input of no
// known size, each of any length: as many as tail keeps unasked.
constexpr std::size_t kMostLinesHeld = 10;

// Whether head or tail, reading a pipe, holds more of it in memory than
// ten lines or a read's bytes until the pipe ends: tail keeps
// the last lines or bytes it is asked for ("-n N", "-c N", "-N"), head
// holds back the last ones ("-n -N", "-c -N"); "tail -n +N" and "head -n N"
// go through it as they read.
bool holds_much_of_a_pipe(const Program& program, const Parsed& parsed, const std::optional<std::string>& old_count) {
  if (program.name != "head" && program.name != "tail") return false;
  auto holds = [&](std::string_view count, bool lines) {
    const bool plus = count.starts_with('+');
    const bool minus = count.starts_with('-');
    if (program.name == "tail" ? plus : !minus) return false;
    if (plus || minus) count.remove_prefix(1);
    if (count.empty() || count.size() > 18 || !digits(count)) return true;
    return std::stoull(std::string(count)) > (lines ? kMostLinesHeld : kMaxReadBytes);
  };
  if (old_count && holds(*old_count, true)) return true;
  for (const auto& [name, value] : parsed.given)
    if ((name == "--lines" || name == "--bytes") && holds(value, name == "--lines")) return true;
  return false;
}

// The bytes of a pipe head or tail holds in memory by a count of bytes
// ("head -c -N", "tail -c N"), where that count is within the bound of
// holds_much_of_a_pipe.
std::size_t bytes_held_of_a_pipe(const Program& program, const Parsed& parsed) {
  if (program.name != "head" && program.name != "tail") return 0;
  std::size_t held = 0;
  for (const auto& [name, value] : parsed.given) {
    if (name != "--bytes") continue;
    std::string_view count = value;
    const bool plus = count.starts_with('+');
    const bool minus = count.starts_with('-');
    if (program.name == "tail" ? plus : !minus) continue;
    if (plus || minus) count.remove_prefix(1);
    if (count.empty() || count.size() > 18 || !digits(count)) return kMaxReadBytes;
    held = std::max<std::size_t>(held, std::stoull(std::string(count)));
  }
  return held;
}

}  // namespace


// The most file types one rg is let name (-t, -T), "all" once among them.
constexpr std::size_t kMostRgTypesNamed = 32;

// What a program of the table may do, for one reading of its words: the
// files its options name, the places and trees it is given, how it opens
// each, and what it may print and how long it may take for what it reads.
// It only describes: the judge decides.
Run describe_listed(const Program& program, std::span<const Word> args, const Context& context) {
  const std::span<const Word> given = args;
  // tail's count in the old "-NUM" form.
  std::optional<std::string> old_count;
  if (program.name == "head" || program.name == "tail") {
    // A first "+N..." is an old form of option ("tail +5f" follows a file
    // for ever).
    if (program.name == "tail" && !args.empty() && args.front().text.starts_with("+")) return cannot_describe();
    // The old "-NUM" for "-n NUM", only as the first word and only of
    // digits; tail's other old forms ("-5f", "-c" clusters) go to the
    // owner.
    if (!args.empty() && args.front().text.size() > 1 && args.front().text.front() == '-' &&
        digits(std::string_view(args.front().text).substr(1))) {
      if (program.name == "tail") old_count = args.front().text.substr(1);
      args = args.subspan(1);
    }
  }
  auto read_words = parse_arguments(program, args);
  if (!read_words || settings_may_widen(program, *read_words)) return cannot_describe();
  Run run;
  auto parsed = std::make_shared<Parsed>(std::move(*read_words));
  // Merging (-m), sort only reads its inputs line by line; jq holds what
  // it reads as values and may print it indented many times over; head and
  // tail may hold all of it in memory (see holds_much_of_a_pipe); rg
  // matching across lines reads all of a pipe into memory before it
  // searches.
  run.spools_input = (program.name == "sort" && !parsed->merge) || program.name == "jq" ||
                     (program.name == "rg" && parsed->has("--multiline")) ||
                     holds_much_of_a_pipe(program, *parsed, old_count);
  run.holds_input_bytes = bytes_held_of_a_pipe(program, *parsed);
  parsed->output_piped = context.pipes_on || !context.colours_seen;
  run.parsed = parsed;
  if (!parsed->late.empty() && !context.one_reading) {
    run.late_readings = true;
    run.skipped = given.size() - args.size();
    return run;
  }
  // libmagic reads the home's magic files, and prints a line it cannot
  // read in its warning; jq runs the home's ".jq" before its program, and
  // prints it where it does not compile.
  if (program.name == "file" && !home_lacks(context.places.home(), {".magic.mgc", ".magic"}))
    return cannot_describe();
  if (program.name == "jq" && !home_lacks(context.places.home(), {".jq"})) return cannot_describe();
  // sort --debug notes, for each line, where each key begins and ends or
  // that it finds none, in the owner's language: many times what the
  // line holds.
  if (program.name == "sort" && parsed->has("--debug")) return cannot_describe();

  std::vector<const Word*> operands = parsed->operands;
  run.names_lines = program.bounds->searches;
  // The files its options name are read (not printed) whatever else it
  // reads or is given: they are judged before anything else, and what they
  // hold counts in what it reads. grep and rg compile their pattern files
  // whole, with the patterns the words give.
  for (const Word& w : parsed->files)
    run.reads.push_back(Read{&w, Read::Side::Named, program.bounds->reads_contents});
  for (const Word& w : parsed->pattern_files) run.pattern_files.push_back(&w);
  // jq's program or sed's script.
  std::string_view jq_program;
  // What it prints for the bytes it reads from its files and from the pipe
  // together, which goes on into the next command's input. A filter prints
  // what it reads and a header for each file, the others a line of their
  // own for each place; date its formats; rg its list of types.
  const bool filter_line = program.name != "wc" && (program.bounds->reads_standard_input || program.contents ||
                                                    program.name == "jq");
  TreeWalk& walk = run.walk;
  bool dashed = false;
  // The description is whole: each operand that names a file and each file
  // and tree its options name is a place the judge must find among the
  // reads, and the bounds are what the run costs for what the judge
  // measures of them. `whole`: the reading goes on past its places to
  // trees and the bounds of what it reads from them.
  auto described = [&](bool whole) -> Run {
    const bool files_operands = program.operands != Operands::Texts && program.operands != Operands::Formats;
    if (files_operands) run.places.insert(run.places.end(), operands.begin(), operands.end());
    for (const auto* named : {&parsed->files, &parsed->roots})
      for (const Word& w : *named) run.places.push_back(&w);
    run.bounds = [&program, parsed, operands, jq_program, filter_line, whole, dashed, context_pipes_on = context.pipes_on,
                  input = context.input, input_lines = context.input_lines, command_read = context.command_read,
                  piped = context.piped](const Measured& measured) {
      const ProgramBounds& of = *program.bounds;
      Bounds bounds;
      const std::size_t read = sum_at_most(sum_at_most(measured.read, measured.from_pipe), measured.named);
      const std::size_t printed = of.printed_per_byte ? of.printed_per_byte(program, *parsed, read, jq_program) : 0;
      if (whole)
        bounds.overprinted = overprinted(
            sum_at_most(measured.read, measured.named),
            of.printed_per_byte ? of.printed_per_byte(program, *parsed, measured.read, jq_program) : 0);
      // The lines it prints, from the lines of its files and those the
      // command before prints into the pipe (each at least a byte of it):
      // each a write of its own where it reaches the runtime's output,
      // which may be a terminal, or with --line-buffered.
      const std::size_t piped_bytes = read - std::min(read, measured.files_read);
      const std::size_t piped_lines = std::min(piped_bytes, input_lines);
      const LinesRead lines_read{sum_at_most(measured.lines, piped_lines), sum_at_most(measured.runs, piped_lines),
                                 measured.files + (piped_bytes != 0 ? 1 : 0), read, jq_program};
      bounds.lines_out = of.lines_out ? of.lines_out(program, *parsed, lines_read) : SIZE_MAX;
      if (of.limits)
        of.limits(Costs{program, *parsed, measured, operands, jq_program, read, whole, dashed, piped, input,
                        input_lines, command_read, context_pipes_on, bounds.lines_out},
                  bounds);
      // A regular expression matched against each line is tried from each
      // place of it.
      if (parsed->line_regex_bytes != 0)
        bounds.times.push_back(
            {times_at_most(times_at_most(read, parsed->line_regex_bytes), kRetriedPatternByteWork), kMaxLineWork});
      // nl and sed take time for each line, however short.
      if (of.line_work != 0)
        bounds.times.push_back({times_at_most(of.line_work, sum_at_most(read, operands.size() + 1)), kMaxLineWork});
      if (of.writes_each_line) {
        if (!context_pipes_on) bounds.times.push_back({times_at_most(kTerminalLineWork, bounds.lines_out), kMaxLineWork});
      } else if (auto per = of.terminal_break_work ? of.terminal_break_work(*parsed) : 0;
                 per != 0 && !context_pipes_on) {
        const std::size_t breaks = of.breaks_any_byte ? sum_at_most(read, 1) : bounds.lines_out;
        bounds.times.push_back({times_at_most(per, breaks), kMaxLineWork});
      }
      const std::size_t per_byte = of.output_per_byte ? of.output_per_byte(program, *parsed, read, jq_program, printed) : 0;
      bounds.per_byte = per_byte;
      bounds.output = sum_at_most(bounds.output,
                                  sum_at_most(times_at_most(per_byte, read),
                                              fixed_output(operands, filter_line ? kHeaderBytes : kPlaceLineBytes,
                                                           measured.names_printed)));
      return bounds;
    };
    return std::move(run);
  };
  // A program's first operand that is not a file (a pattern, a program, a
  // script, a format) is a word of the command, never a glob's match.
  auto fixed_first = [&] { return !operands.empty() && !operands.front()->matched; };
  switch (program.operands) {
    case Operands::None:
      if (!operands.empty()) return cannot_describe();
      return described(false);
    case Operands::Texts:
      // tr reads nothing but its standard input. A word a glob made is a
      // name the shell found, and that must be readable.
      if (program.bounds->reads_standard_input && !context.piped) run.reads_runtime_input = true;
      if (program.name == "tr" && !tr_repeats_few(operands)) return cannot_describe();
      for (const Word* w : operands)
        if (w->matched) run.reads.push_back(Read{w, Read::Side::Place});
      run.from_pipe = program.bounds->reads_standard_input ? context.input : 0;
      return described(false);
    case Operands::Formats:
      for (const Word* w : operands)
        if (w->matched || !w->text.starts_with("+") || !bounded_format(w->text, kMaxFormatDigits))
          return cannot_describe();
      return described(false);
    case Operands::PatternFiles:
      if (!parsed->pattern_given) {
        if (!fixed_first()) return cannot_describe();
        parsed->patterns.push_back(operands.front()->text);
        operands.erase(operands.begin());
      }
      run.patterns = parsed->patterns;
      // Perl's patterns are matched by backtracking: only literal ones,
      // and none from a file the check does not read.
      if (parsed->has("--perl-regexp") || parsed->has("--pcre2")) {
        if (!parsed->pattern_files.empty()) return cannot_describe();
        if (!std::all_of(parsed->patterns.begin(), parsed->patterns.end(),
                         [](const std::string& p) { return literal_perl_pattern(p); }))
          return cannot_describe();
      }
      break;
    case Operands::FilterFiles:
      if (!fixed_first() || !plain_jq_program(operands.front()->text) || !jq_program_cost(operands.front()->text))
        return cannot_describe();
      jq_program = operands.front()->text;
      operands.erase(operands.begin());
      break;
    case Operands::LinesFiles:
      if (!fixed_first() || !line_script(operands.front()->text)) return cannot_describe();
      jq_program = operands.front()->text;
      operands.erase(operands.begin());
      break;
    case Operands::OneFile:
      // A second operand is uniq's output file; under POSIXLY_CORRECT an
      // option after the file is one too.
      if (operands.size() > 1 || !parsed->late.empty()) return cannot_describe();
      // Read as the option, "+N" leaves uniq no file: it reads its
      // standard input. Read as its file, it is judged as one below.
      if (!operands.empty() && old_plus_form(program.name, args, operands.front())) {
        if (!context.piped) run.reads_runtime_input = true;
        run.from_pipe = context.input;
      }
      break;
    case Operands::Files: {
      // Read as keys, sort's old "+POS" words leave it no file where they
      // are all it is given: it reads its standard input. Read as files,
      // they are judged as the others below.
      const auto old_keys = static_cast<std::size_t>(std::count_if(
          operands.begin(), operands.end(), [&](const Word* w) { return old_plus_form(program.name, args, w); }));
      if (old_keys > 0 && parsed->sort_keys + old_keys > kMaxSortKeys) return cannot_describe();
      if (old_keys > 0 && old_keys == operands.size()) {
        if (!context.piped) run.reads_runtime_input = true;
        run.from_pipe = context.input;
      }
      break;
    }
  }
  if (parsed->merge && operands.size() + parsed->late.size() > kMaxMergeInputs) return cannot_describe();
  // df reports on the file systems of the files it is given, and on every
  // mount point without one.
  if (program.name == "df" && operands.empty()) return cannot_describe();
  bool tree = program.reach == Reach::Trees || (program.reach == Reach::TreesWhenRecursive && parsed->recursive);
  walk.contents = program.contents;
  // rg reads the settings file that RIPGREP_CONFIG_PATH names: the
  // runtime's environment is cleared of it, but the owner's start-up files
  // may set it again, and it may say --follow or --hidden. Unless told to
  // read none, its walk is judged as both would make it.
  const bool rg_settings = program.name == "rg" && !parsed->no_config;
  walk.follows = (program.follows || parsed->follow || rg_settings) && !parsed->no_follow;
  // du's depth is how deep it prints; following links, it goes through
  // the whole tree whatever it prints.
  walk.max_depth = program.name == "du" && walk.follows ? std::nullopt : parsed->max_depth;
  walk.skipped_folders = parsed->skipped_folders;
  walk.skipped_may_be_read = parsed->skipped_late;
  if (!context.late_skipped.empty()) {
    walk.skipped_folders.insert(walk.skipped_folders.end(), context.late_skipped.begin(), context.late_skipped.end());
    walk.skipped_may_be_read = true;
  }
  walk.summary = parsed->summary;
  // tree looks at what each link it lists leads to, and so does ls when it
  // marks kinds or sorts folders first: then the entries of each folder it
  // lists are walked too.
  walk.looks_at_links = program.name == "tree" || parsed->link_kinds;
  // The owner's shell may alias ls to "ls --color=auto" with LS_COLORS set
  // (Debian's and Ubuntu's .bashrc do), which the runtime's shell takes in:
  // on a terminal it then colours each entry it lists that is a link by
  // whether its target is there and what it is. Only "--color=never", the
  // one colour ls is let take, or a pipe keeps it from looking. A place it
  // is given is resolved to where it leads all the same, so what its colour
  // shows of it (ls -d) is judged there.
  const bool colours_links =
      program.name == "ls" && !parsed->has("--color") && !parsed->output_piped && !parsed->directory;
  walk.looks_at_links = walk.looks_at_links || colours_links;
  if ((parsed->link_kinds || colours_links) && !tree) {
    walk.max_depth = 1;
    tree = true;
  }
  // ls lists each folder it is given, whose entries are taken from the
  // budget; with -d it lists none.
  const bool lists = program.name == "ls" && !tree && !parsed->directory;
  // Unless told to look for none, rg reads the ignore files of the folders
  // it searches and of every folder above them; a name one of them keeps
  // ("!.env") is searched even where hidden. It reads the home's git
  // settings too, and the control-group files for its number of threads:
  // what they hold it never prints. The environment names no
  // configuration file of its own (the runtime's is cleared of it).
  run.ignore_files = program.name == "rg" && !parsed->no_ignore;
  walk.reads_ignore_files = run.ignore_files;
  walk.skips_hidden = program.name == "rg" && !parsed->hidden && !run.ignore_files && !rg_settings;
  // rg matches every path it meets against the globs it is given too.
  if (program.name == "rg") {
    std::vector<std::pair<std::string, bool>> globs;
    std::vector<std::string> types;
    for (const auto& [name, value] : parsed->given) {
      if (name == "--glob" || name == "--iglob") globs.emplace_back(value, name == "--iglob");
      if (name == "--type" || name == "--type-not") types.push_back(value);
    }
    // rg builds each type's globs again each time it is named, before it
    // walks anything: some 4 MB for every "all" (a hundred took 411 MB), a
    // tenth of one for any other type. A few types are what a search needs.
    if (types.size() > kMostRgTypesNamed || std::count(types.begin(), types.end(), "all") > 1) return cannot_describe();
    walk.given_globs = sum_at_most(given_glob_bytes(globs), type_glob_bytes(types));
  }
  // The globs it matches each name against (grep --include, ls -I, du
  // --exclude) cost it for every entry it meets, printed or not.
  walk.given_globs = sum_at_most(walk.given_globs, parsed->name_glob_bytes);
  if (parsed->include_holds) walk.read_names = parsed->included;
  // What the programs that print names print for each entry, as their
  // family says (programs_listings.cpp).
  if (program.bounds->walk_printing && program.bounds->walk_printing(args, *parsed, walk)) run.printing = walk;
  // A search that prints the names of the files it goes through (-l, -L,
  // -c, rg --files) and diff, which prints a line for each file of one tree
  // that the other lacks, print a name for every file a walk meets: those
  // come out of the same budget.
  const bool searches = program.bounds->searches;
  bool counts = parsed->has("--count") || parsed->has("--count-matches");
  if ((searches && (counts || parsed->has("--files-with-matches") || parsed->has("--files-without-match") ||
                    parsed->has("--files"))) ||
      program.name == "diff") {
    // diff heads each pair of files that differ with its whole command
    // line, and its labels once more.
    std::size_t command_line = 5;
    for (const Word& w : given) command_line = sum_at_most(command_line, w.text.size() + 1);
    walk.entry_bytes = program.name == "diff" ? sum_at_most(32, times_at_most(2, command_line))
                       : counts             ? kNumberFieldBytes
                                            : 0;
    run.printing = walk;
  }
  // Without a file a filter reads its standard input, and so does any
  // program given "-": the runtime's own input, unless a pipe gives it the
  // output before (a runtime's input may be its channel to this program,
  // or a terminal that never ends). rg reads it where it is a pipe or a
  // file, and searches its folder otherwise.
  bool grep = program.name == "grep" || program.name == "egrep" || program.name == "fgrep";
  const bool input_dash = program.bounds->reads_standard_input || program.bounds->reads_dash;
  if (input_dash && std::any_of(operands.begin(), operands.end(), [](const Word* w) { return w->text == "-"; })) {
    if (!context.piped) run.reads_runtime_input = true;
    dashed = true;
    run.from_pipe = context.input;
    std::erase_if(operands, [](const Word* w) { return w->text == "-"; });
    if (operands.empty() && parsed->roots.empty()) return described(false);
  }
  bool filter = program.bounds->reads_standard_input || (program.name == "jq" && !parsed->null_input) ||
                (grep && !tree);
  if (operands.empty() && parsed->roots.empty() && filter) {
    if (!context.piped) run.reads_runtime_input = true;
    run.from_pipe = context.input;
    return described(false);
  }
  if (operands.empty() && parsed->roots.empty() && (tree || program.name == "ls")) {
    // Listing the files it would search, it never reads its input.
    if (program.name == "rg" && !context.piped && !parsed->has("--files")) run.reads_runtime_input = true;
    // rg searches a pipe it is given in place of its folder.
    if (program.name == "rg") run.from_pipe = context.input;
    operands.push_back(&kHere);
  }
  // Given another count of places than two, none of them a glob's match,
  // diff prints its usage and opens none: each is described all the same.
  // Where a glob gave them, a shell that matches it more narrowly may give
  // any two of them, and each is described as read.
  if (program.name == "diff" && parsed->roots.empty() && operands.size() + (dashed ? 1 : 0) != 2 &&
      std::none_of(operands.begin(), operands.end(), [](const Word* w) { return w->matched; })) {
    for (const Word* w : operands) run.reads.push_back(Read{w, Read::Side::Place, false, false, false, true});
    run.from_pipe = 0;
    return described(false);
  }
  const bool contents = program.bounds->reads_contents;
  if (searches)
    run.line_prints = line_prints(program, *parsed,
                                  tree || parsed->has("--with-filename") || operands.size() + parsed->late.size() > 1);
  run.own_name_only = (program.name == "ls" && parsed->directory && !parsed->link_kinds) ||
                      (program.name == "du" && parsed->summary && !walk.follows);
  run.own_file_name_only = shows_files_own_names(program, *parsed);
  run.counts_json_values = program.name == "jq";
  // Each place it is given, and those --from-file or --to-file name.
  for (const auto* given_places : {&operands, &parsed->late})
    for (const Word* w : *given_places) run.reads.push_back(Read{w, Read::Side::Operand, contents, lists, tree});
  // du goes through the whole tree below each place it is given, whatever
  // it prints.
  if (program.name == "du") {
    const bool again = may_give(args, "l", {"--count-links"});
    std::size_t patterns = 0;
    for (const auto& option : parsed->given)
      if (option.first == "--exclude") ++patterns;
    if (patterns == 0 && may_give(args, "", {"--exclude"})) patterns = 1;
    // Each pattern costs what its glob does against each path ending; a
    // word the program may read as one costs what it would.
    std::size_t worded = 0;
    for (const Word& word : args)
      if (word.text.starts_with("--exclude")) worded = sum_at_most(worded, name_glob_cost(word.text));
    const std::size_t pattern_cost = std::max(parsed->name_glob_bytes, worded);
    for (const auto* given_places : {&operands, &parsed->late})
      for (const Word* w : *given_places) run.passes.push_back(PassBy{w, again, patterns, pattern_cost});
  }
  // diff compares what --from-file or --to-file names with each place
  // it is given in turn, reading it again each time.
  const std::size_t compared = std::max<std::size_t>(operands.size() + parsed->late.size() + (dashed ? 1 : 0), 1);
  for (const Word& w : parsed->roots)
    run.reads.push_back(Read{&w, Read::Side::Root, contents, lists, true, false, compared});
  return described(true);
}

}  // namespace ostrel::runtimes::acp::read_only

