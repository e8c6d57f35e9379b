// The programs the read-only check approves, and for each the options it may
// carry, as that program itself reads them (clusters, attached values, values
// in the next word), with what each option's value means to the check; and
// the tests and actions of find's expression that only look. An option not
// listed here sends the command to the owner.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace ostrel::runtimes::acp::read_only {
// What each program prints and costs for what it reads, in its family's
// file (program_bounds.h): programs_search.cpp, programs_diff.cpp,
// programs_lines.cpp, programs_sed.cpp, programs_jq.cpp,
// programs_listings.cpp and programs_system.cpp.
struct ProgramBounds;
extern const ProgramBounds kSearchBounds;
extern const ProgramBounds kDiffBounds;
extern const ProgramBounds kCatBounds;
extern const ProgramBounds kCutBounds;
extern const ProgramBounds kWcBounds;
extern const ProgramBounds kTrBounds;
extern const ProgramBounds kNlBounds;
extern const ProgramBounds kHeadBounds;
extern const ProgramBounds kSortBounds;
extern const ProgramBounds kUniqBounds;
extern const ProgramBounds kSedBounds;
extern const ProgramBounds kJqBounds;
extern const ProgramBounds kListingBounds;
extern const ProgramBounds kFileBounds;
extern const ProgramBounds kLsBounds;
extern const ProgramBounds kDuBounds;
extern const ProgramBounds kTreeBounds;
extern const ProgramBounds kStatBounds;
extern const ProgramBounds kSystemBounds;
extern const ProgramBounds kDateBounds;
}  // namespace ostrel::runtimes::acp::read_only

namespace ostrel::runtimes::acp::read_only_programs {

// How an option takes its value: none, always (attached or the next word),
// or only attached ("-I1", "--color=always").
enum class Takes { Nothing, Value, Attached };

// What an option's value, or the option itself, means to the check.
enum class Role {
  Flag,         // nothing
  Text,         // a value that names no file
  File,         // a value naming a file that is read
  Root,         // a value naming a file or folder that is read as the operands are
  Recurse,      // the operands are read as whole trees
  Pattern,      // the pattern comes from an option, so no operand is one
  PatternFile,  // as Pattern, from a file that is read
  Directories,  // grep's way with folders: "read", "skip" or "recurse"
  NamedText,    // jq: a name and a text, the next two words
  NamedFile,    // jq: a name and a file that is read, the next two words
  Count,        // a whole number, maybe signed: "5", "+2", "-3"
  SkipFolders,  // a glob of the names of folders a recursive walk does not enter
  Depth,        // the deepest level of a tree that is listed
  Summary,      // one line for each tree, not one for each folder in it
  NoFollow,     // links found in a tree are not followed
  Follow,       // links found in a tree are followed
  RecurseFollow,  // as Recurse, and links found in the tree are followed
  Format,       // a "%" format printed for each file: each width and precision bounded
  Width,        // a width in columns, bounded
  Threads,      // a number of threads, bounded
  Short,        // a text printed again for each line, field or match: short, no "$"
  Merge,        // sort merges its inputs, a bounded number of them at once
  Pattern1Star,  // tree's name patterns: none that makes its matcher backtrack
  NoColor,      // ls's colours look at where links lead: only "never"
  LinkKinds,    // ls looks at what each link leads to: to mark that target's kind, or to sort folders first
  NoConfig,     // rg reads no configuration file named by the environment
  NullInput,    // jq reads no input
  Compact,      // jq prints each value on one line, not indented
  Directory,    // ls lists the folders themselves, not what they hold
  SortKey,      // sort: a key, a bounded number of them
  PlainRegex,   // a regular expression for the C library's matcher: no groups, alternatives or intervals
  NameGlob,     // a glob matched against each name: few "*"
  NumberWidth,  // nl: the width of each line's number, bounded
  Hidden,       // rg: hidden names are searched too (--hidden, or a glob or type that names them)
  NoIgnore,     // rg: no ignore file is looked for, above the working folder or in the home
  Unrestricted,  // rg's -u: once as NoIgnore, twice with Hidden too
  Include,      // grep: a glob of the names of the only files a walk reads
  Exclude,      // grep: a glob of names of files not read
  NoForcedColor,  // colours only where the output is a terminal, or none: never forced on
};

struct Option {
  char letter;  // 0 when the option has no short form
  std::string_view name;  // "--name"; empty when it has no long form
  Takes takes;
  Role role;
};

// How a program reads its words.
enum class Style {
  Gnu,   // getopt_long: options anywhere before "--", clusters, attached values
  Rg,    // as Gnu, and "-e=x" gives "x"
  Jq,    // jq's own: whole long names, values in the next words, clusters of flags
  Tree,  // tree's own: a short option with a value stands alone, the value next
};

// What a program's operands are.
enum class Operands {
  None,          // it takes none
  Texts,         // words that name no file
  Formats,       // date: "+FORMAT" only
  Files,         // files (or folders) that are read or looked at
  PatternFiles,  // a pattern, unless an option gave one, then files
  FilterFiles,   // jq: its program, then files
  LinesFiles,    // sed: a script that prints lines by number, then files
  OneFile,       // uniq: one file at most (a second is written)
};

// Whether a program reads whole trees below folder operands.
enum class Reach { Files, Trees, TreesWhenRecursive };

struct Program {
  std::string_view name;
  Style style;
  Operands operands;
  Reach reach;
  bool contents;  // reads what the files in a tree hold, not only their names
  std::span<const Option> options;
  bool follows = false;  // follows the links it finds in a tree, unless an option says not to
  const read_only::ProgramBounds* bounds = nullptr;
};

constexpr Option flag(char letter, std::string_view name = {}) { return {letter, name, Takes::Nothing, Role::Flag}; }
constexpr Option text(char letter, std::string_view name = {}) { return {letter, name, Takes::Value, Role::Text}; }

constexpr Option kCat[] = {flag('A', "--show-all"), flag('b', "--number-nonblank"), flag('e'),
                           flag('E', "--show-ends"), flag('n', "--number"), flag('s', "--squeeze-blank"),
                           flag('t'), flag('T', "--show-tabs"), flag('u'), flag('v', "--show-nonprinting")};
constexpr Option kCut[] = {text('b', "--bytes"), text('c', "--characters"), text('d', "--delimiter"),
                           text('f', "--fields"), flag('n'), flag(0, "--complement"), flag('s', "--only-delimited"),
                           {0, "--output-delimiter", Takes::Value, Role::Short}, flag('z', "--zero-terminated")};
constexpr Option kWc[] = {flag('c', "--bytes"), flag('m', "--chars"), flag('l', "--lines"),
                          flag('L', "--max-line-length"), flag('w', "--words")};
constexpr Option kTr[] = {flag('c', "--complement"), flag('C'), flag('d', "--delete"), flag('s', "--squeeze-repeats"),
                          flag('t', "--truncate-set1")};
constexpr Option kNl[] = {{'b', "--body-numbering", Takes::Value, Role::PlainRegex},
                          text('d', "--section-delimiter"),
                          {'f', "--footer-numbering", Takes::Value, Role::PlainRegex},
                          {'h', "--header-numbering", Takes::Value, Role::PlainRegex},
                          text('i', "--line-increment"),      text('l', "--join-blank-lines"),
                          text('n', "--number-format"),       flag('p', "--no-renumber"),
                          {'s', "--number-separator", Takes::Value, Role::Short},
                          text('v', "--starting-line-number"),
                          {'w', "--number-width", Takes::Value, Role::NumberWidth}};
// The counts are numbers alone: no "f" after them ("tail -c5f" follows a
// file for ever), no size suffixes.
constexpr Option kHead[] = {{'c', "--bytes", Takes::Value, Role::Count},
                            {'n', "--lines", Takes::Value, Role::Count},
                            flag('q', "--quiet"),
                            flag(0, "--silent"),
                            flag('v', "--verbose"),
                            flag('z', "--zero-terminated")};
constexpr Option kStat[] = {flag('f', "--file-system"), {'c', "--format", Takes::Value, Role::Format},
                            {0, "--printf", Takes::Value, Role::Format}, flag('t', "--terse")};
// Without -L, -s and --no-symlinks, which take ".." by name, before the
// links it follows: a path that the kernel reads as one place names
// another to realpath.
constexpr Option kRealpath[] = {flag('e', "--canonicalize-existing"),
                                flag('m', "--canonicalize-missing"),
                                flag('P', "--physical"),
                                flag('q', "--quiet"),
                                {0, "--relative-to", Takes::Value, Role::File},
                                {0, "--relative-base", Takes::Value, Role::File},
                                flag('z', "--zero")};
constexpr Option kReadlink[] = {flag('f', "--canonicalize"), flag('e', "--canonicalize-existing"),
                                flag('m', "--canonicalize-missing"), flag('n', "--no-newline"),
                                flag('q', "--quiet"), flag('s', "--silent"),
                                flag('v', "--verbose"), flag('z', "--zero")};
constexpr Option kDirname[] = {flag('z', "--zero")};
constexpr Option kBasename[] = {flag('a', "--multiple"), text('s', "--suffix"), flag('z', "--zero")};
constexpr Option kUname[] = {flag('a', "--all"),
                             flag('s', "--kernel-name"),
                             flag('n', "--nodename"),
                             flag('r', "--kernel-release"),
                             flag('v', "--kernel-version"),
                             flag('m', "--machine"),
                             flag('p', "--processor"),
                             flag('i', "--hardware-platform"),
                             flag('o', "--operating-system")};
// Without -P (judged as the builtin it is, see the judge).
constexpr Option kPwd[] = {flag('L')};
// No --date, --file or --set: a date given in words may name a time-zone
// file, a file's lines are printed in the errors, and setting is writing.
constexpr Option kDate[] = {flag('u', "--utc"), flag(0, "--universal"), flag('R', "--rfc-email"),
                            {'I', "--iso-8601", Takes::Attached, Role::Text}, text(0, "--rfc-3339")};
// Without -S, --buffer-size and --batch-size (many temporary files for one
// large input), -T and --compress-program (writes elsewhere, runs a
// program), -o (writes).
constexpr Option kSort[] = {flag('b', "--ignore-leading-blanks"),
                            flag('d', "--dictionary-order"),
                            flag('f', "--ignore-case"),
                            flag('g', "--general-numeric-sort"),
                            flag('i', "--ignore-nonprinting"),
                            flag('M', "--month-sort"),
                            flag('h', "--human-numeric-sort"),
                            flag('n', "--numeric-sort"),
                            flag('R', "--random-sort"),
                            {0, "--random-source", Takes::Value, Role::File},
                            flag('r', "--reverse"),
                            text(0, "--sort"),
                            flag('V', "--version-sort"),
                            flag('c'),
                            {0, "--check", Takes::Attached, Role::Text},
                            flag('C'),
                            flag(0, "--debug"),
                            {'k', "--key", Takes::Value, Role::SortKey},
                            {'m', "--merge", Takes::Nothing, Role::Merge},
                            flag('s', "--stable"),
                            text('t', "--field-separator"),
                            {0, "--parallel", Takes::Value, Role::Threads},
                            flag('u', "--unique"),
                            flag('z', "--zero-terminated")};
constexpr Option kLs[] = {flag('a', "--all"),
                          flag('A', "--almost-all"),
                          flag(0, "--author"),
                          flag('b', "--escape"),
                          text(0, "--block-size"),
                          flag('B', "--ignore-backups"),
                          flag('c'),
                          flag('C'),
                          {0, "--color", Takes::Attached, Role::NoColor},
                          {'d', "--directory", Takes::Nothing, Role::Directory},
                          flag('f'),
                          {'F', {}, Takes::Nothing, Role::LinkKinds},
                          {0, "--classify", Takes::Attached, Role::LinkKinds},
                          {0, "--file-type", Takes::Nothing, Role::LinkKinds},
                          text(0, "--format"),
                          flag(0, "--full-time"),
                          flag('g'),
                          {0, "--group-directories-first", Takes::Nothing, Role::LinkKinds},
                          flag('G', "--no-group"),
                          flag('h', "--human-readable"),
                          flag(0, "--si"),
                          {0, "--hide", Takes::Value, Role::NameGlob},
                          {0, "--indicator-style", Takes::Value, Role::LinkKinds},
                          flag('i', "--inode"),
                          {'I', "--ignore", Takes::Value, Role::NameGlob},
                          flag('k', "--kibibytes"),
                          flag('l'),
                          flag('m'),
                          flag('n', "--numeric-uid-gid"),
                          flag('N', "--literal"),
                          flag('o'),
                          flag('p'),
                          flag('q', "--hide-control-chars"),
                          flag(0, "--show-control-chars"),
                          flag('Q', "--quote-name"),
                          text(0, "--quoting-style"),
                          flag('r', "--reverse"),
                          {'R', "--recursive", Takes::Nothing, Role::Recurse},
                          flag('s', "--size"),
                          flag('S'),
                          text(0, "--sort"),
                          text(0, "--time"),
                          {0, "--time-style", Takes::Value, Role::Format},
                          flag('t'),
                          text('T', "--tabsize"),
                          flag('u'),
                          flag('U'),
                          flag('v'),
                          {'w', "--width", Takes::Value, Role::Width},
                          flag('x'),
                          flag('X'),
                          flag('Z', "--context"),
                          flag(0, "--zero"),
                          flag('1')};
constexpr Option kDu[] = {flag('0', "--null"),
                          flag('a', "--all"),
                          flag(0, "--apparent-size"),
                          text('B', "--block-size"),
                          flag('b', "--bytes"),
                          flag('c', "--total"),
                          {'d', "--max-depth", Takes::Value, Role::Depth},
                          flag('h', "--human-readable"),
                          flag(0, "--inodes"),
                          flag('k'),
                          flag('l', "--count-links"),
                          {'L', "--dereference", Takes::Nothing, Role::Follow},
                          flag('m'),
                          flag('P', "--no-dereference"),
                          flag('S', "--separate-dirs"),
                          flag(0, "--si"),
                          {'s', "--summarize", Takes::Nothing, Role::Summary},
                          text('t', "--threshold"),
                          {0, "--time", Takes::Attached, Role::Text},
                          {0, "--time-style", Takes::Value, Role::Format},
                          {0, "--exclude", Takes::Value, Role::NameGlob},
                          flag('x', "--one-file-system")};
// Without -d (the smallest difference, found in time that grows with the
// square of the inputs) and --palette (a text of any length printed again
// for every line). Colours forced on print their codes around every line;
// -F's expression is matched against lines, as -I's is.
constexpr Option kDiff[] = {flag(0, "--normal"),
                            flag('q', "--brief"),
                            flag('s', "--report-identical-files"),
                            flag('c'),
                            text('C'),
                            {0, "--context", Takes::Attached, Role::Text},
                            flag('u'),
                            text('U'),
                            {0, "--unified", Takes::Attached, Role::Text},
                            flag('e', "--ed"),
                            flag('n', "--rcs"),
                            flag('y', "--side-by-side"),
                            {'W', "--width", Takes::Value, Role::Width},
                            flag(0, "--left-column"),
                            flag(0, "--suppress-common-lines"),
                            flag('p', "--show-c-function"),
                            {'F', "--show-function-line", Takes::Value, Role::PlainRegex},
                            text(0, "--label"),
                            flag('t', "--expand-tabs"),
                            flag('T', "--initial-tab"),
                            {0, "--tabsize", Takes::Value, Role::Width},
                            flag(0, "--suppress-blank-empty"),
                            {'r', "--recursive", Takes::Nothing, Role::Recurse},
                            {0, "--no-dereference", Takes::Nothing, Role::NoFollow},
                            flag('N', "--new-file"),
                            flag(0, "--unidirectional-new-file"),
                            flag(0, "--ignore-file-name-case"),
                            flag(0, "--no-ignore-file-name-case"),
                            {'x', "--exclude", Takes::Value, Role::NameGlob},
                            text('S', "--starting-file"),
                            {0, "--from-file", Takes::Value, Role::Root},
                            {0, "--to-file", Takes::Value, Role::Root},
                            flag('i', "--ignore-case"),
                            flag('E', "--ignore-tab-expansion"),
                            flag('Z', "--ignore-trailing-space"),
                            flag('b', "--ignore-space-change"),
                            flag('w', "--ignore-all-space"),
                            flag('B', "--ignore-blank-lines"),
                            {'I', "--ignore-matching-lines", Takes::Value, Role::PlainRegex},
                            flag('a', "--text"),
                            flag(0, "--strip-trailing-cr"),
                            {'D', "--ifdef", Takes::Value, Role::Short},
                            text(0, "--horizon-lines"),
                            flag(0, "--speed-large-files"),
                            {0, "--color", Takes::Attached, Role::NoForcedColor}};
// Without -f: a file of patterns is compiled whole, patterns the check
// never sees. --label is printed again for each line, and so are colours
// forced on, around every match, path, number and separator.
constexpr Option kGrep[] = {flag('E', "--extended-regexp"),
                            flag('F', "--fixed-strings"),
                            flag('G', "--basic-regexp"),
                            flag('P', "--perl-regexp"),
                            {'e', "--regexp", Takes::Value, Role::Pattern},
                            flag('i', "--ignore-case"),
                            flag(0, "--no-ignore-case"),
                            flag('w', "--word-regexp"),
                            flag('x', "--line-regexp"),
                            flag('z', "--null-data"),
                            flag('s', "--no-messages"),
                            flag('v', "--invert-match"),
                            text('m', "--max-count"),
                            flag('b', "--byte-offset"),
                            flag('n', "--line-number"),
                            flag(0, "--line-buffered"),
                            flag('H', "--with-filename"),
                            flag('h', "--no-filename"),
                            {0, "--label", Takes::Value, Role::Short},
                            flag('o', "--only-matching"),
                            flag('q', "--quiet"),
                            flag(0, "--silent"),
                            text(0, "--binary-files"),
                            flag('a', "--text"),
                            flag('I'),
                            {'d', "--directories", Takes::Value, Role::Directories},
                            {'r', "--recursive", Takes::Nothing, Role::Recurse},
                            {'R', "--dereference-recursive", Takes::Nothing, Role::RecurseFollow},
                            {0, "--include", Takes::Value, Role::Include},
                            {0, "--exclude", Takes::Value, Role::Exclude},
                            {0, "--exclude-dir", Takes::Value, Role::SkipFolders},
                            flag('L', "--files-without-match"),
                            flag('l', "--files-with-matches"),
                            flag('c', "--count"),
                            flag('T', "--initial-tab"),
                            flag('Z', "--null"),
                            text('B', "--before-context"),
                            text('A', "--after-context"),
                            text('C', "--context"),
                            {0, "--group-separator", Takes::Value, Role::Short},
                            flag(0, "--no-group-separator"),
                            {0, "--color", Takes::Attached, Role::NoForcedColor},
                            {0, "--colour", Takes::Attached, Role::NoForcedColor},
                            flag('U', "--binary"),
                            // "-5" is "--context=5"
                            flag('0'),
                            flag('1'),
                            flag('2'),
                            flag('3'),
                            flag('4'),
                            flag('5'),
                            flag('6'),
                            flag('7'),
                            flag('8'),
                            flag('9')};
// Without --pre, --pre-glob, --search-zip and --hostname-bin, which run
// programs. Without -f (patterns the check never sees) and --vimgrep (the
// whole line again for each match on it), and without --json (a record of
// the path, the line and each match's offsets for every match). A glob or a type of the files
// it searches takes hidden names too, as --hidden does: rg leaves out a
// hidden name only where nothing names it. Without --pretty, and colours
// only where the output is a terminal: forced on, their codes come around
// every match, path, number and separator.
constexpr Option kRg[] = {{'e', "--regexp", Takes::Value, Role::Pattern},
                          flag('i', "--ignore-case"),
                          flag('s', "--case-sensitive"),
                          flag('S', "--smart-case"),
                          flag('w', "--word-regexp"),
                          flag('x', "--line-regexp"),
                          flag('v', "--invert-match"),
                          flag('c', "--count"),
                          flag(0, "--count-matches"),
                          flag('l', "--files-with-matches"),
                          flag(0, "--files-without-match"),
                          flag('n', "--line-number"),
                          flag('N', "--no-line-number"),
                          flag('H', "--with-filename"),
                          flag('I', "--no-filename"),
                          flag('o', "--only-matching"),
                          text('A', "--after-context"),
                          text('B', "--before-context"),
                          text('C', "--context"),
                          text('m', "--max-count"),
                          text('d', "--max-depth"),
                          {'g', "--glob", Takes::Value, Role::Hidden},
                          {0, "--iglob", Takes::Value, Role::Hidden},
                          {'t', "--type", Takes::Value, Role::Hidden},
                          {'T', "--type-not", Takes::Value, Role::Hidden},
                          {'.', "--hidden", Takes::Nothing, Role::Hidden},
                          {0, "--no-ignore", Takes::Nothing, Role::NoIgnore},
                          flag(0, "--no-ignore-vcs"),
                          {'u', "--unrestricted", Takes::Nothing, Role::Unrestricted},
                          {'L', "--follow", Takes::Nothing, Role::Follow},
                          flag('a', "--text"),
                          flag('U', "--multiline"),
                          flag('P', "--pcre2"),
                          flag('F', "--fixed-strings"),
                          flag('q', "--quiet"),
                          {'r', "--replace", Takes::Value, Role::Short},
                          flag('0', "--null"),
                          {'j', "--threads", Takes::Value, Role::Threads},
                          text('M', "--max-columns"),
                          text('E', "--encoding"),
                          flag('b', "--byte-offset"),
                          {0, "--color", Takes::Value, Role::NoForcedColor},
                          flag(0, "--column"),
                          flag(0, "--heading"),
                          flag(0, "--no-heading"),
                          {0, "--files", Takes::Nothing, Role::Pattern},
                          {0, "--type-list", Takes::Nothing, Role::Pattern},
                          text(0, "--sort"),
                          text(0, "--sortr"),
                          text(0, "--max-filesize"),
                          flag(0, "--trim"),
                          flag(0, "--stats"),
                          flag(0, "--no-messages"),
                          {0, "--no-config", Takes::Nothing, Role::NoConfig}};
// Without -f and --from-file (a program the runtime may have written), -L
// (module folders), --args and --jsonargs (operands that are not files),
// --stream (each value with its whole path, many times the input's size
// for a deep one), --indent and --tab (wider indents at every level).
constexpr Option kJq[] = {{'n', "--null-input", Takes::Nothing, Role::NullInput},
                          flag('r', "--raw-output"),
                          flag('j', "--join-output"),
                          flag('a', "--ascii-output"),
                          {'c', "--compact-output", Takes::Nothing, Role::Compact},
                          flag('s', "--slurp"),
                          flag('S', "--sort-keys"),
                          flag('e', "--exit-status"),
                          flag('C', "--color-output"),
                          flag('M', "--monochrome-output"),
                          flag('R', "--raw-input"),
                          flag(0, "--seq"),
                          flag(0, "--unbuffered"),
                          {0, "--arg", Takes::Value, Role::NamedText},
                          {0, "--argjson", Takes::Value, Role::NamedText},
                          {0, "--slurpfile", Takes::Value, Role::NamedFile},
                          {0, "--rawfile", Takes::Value, Role::NamedFile}};
// Without -o and -R (write files), --fromfile, and -C (colours forced on:
// codes of any length from the environment's LS_COLORS around every name).
constexpr Option kTree[] = {flag('a'), flag('d'), flag('f'), flag('i'), flag('x'), flag('p'), flag('s'),
                            flag('h'), flag('D'), flag('F'), flag('q'), flag('N'), flag('n'),
                            flag('t'), flag('r'), flag('U'), flag('v'), flag('c'), flag('u'), flag('g'),
                            flag('Q'), {'L', {}, Takes::Value, Role::Depth}, {'l', {}, Takes::Nothing, Role::Follow},
                            {'P', {}, Takes::Value, Role::Pattern1Star}, {'I', {}, Takes::Value, Role::Pattern1Star},
                            flag(0, "--dirsfirst"), flag(0, "--noreport"), flag(0, "--prune"), flag(0, "--du"),
                            flag(0, "--si")};

// sed only prints lines by their numbers: no -i (writes), -f (a script
// file), -s, -E or -e, and the script is checked apart.
constexpr Option kSed[] = {flag('n', "--quiet"), flag(0, "--silent")};
constexpr Option kUniq[] = {flag('c', "--count"),
                            flag('d', "--repeated"),
                            flag('D'),
                            {0, "--all-repeated", Takes::Attached, Role::Text},
                            {'f', "--skip-fields", Takes::Value, Role::Count},
                            {0, "--group", Takes::Attached, Role::Text},
                            flag('i', "--ignore-case"),
                            {'s', "--skip-chars", Takes::Value, Role::Count},
                            flag('u', "--unique"),
                            {'w', "--check-chars", Takes::Value, Role::Count},
                            flag('z', "--zero-terminated")};
constexpr Option kFile[] = {flag('b', "--brief"), flag('i', "--mime")};
// Without -a (every mount point) and --output (a list of fields).
constexpr Option kDf[] = {flag('h', "--human-readable"), flag('H', "--si"), flag('k'), flag('T', "--print-type"),
                          flag('i', "--inodes"), flag('P', "--portability"), flag('l', "--local")};

constexpr Program kPrograms[] = {
    {"cat", Style::Gnu, Operands::Files, Reach::Files, false, kCat, false, &read_only::kCatBounds},
    {"cut", Style::Gnu, Operands::Files, Reach::Files, false, kCut, false, &read_only::kCutBounds},
    {"wc", Style::Gnu, Operands::Files, Reach::Files, false, kWc, false, &read_only::kWcBounds},
    {"tr", Style::Gnu, Operands::Texts, Reach::Files, false, kTr, false, &read_only::kTrBounds},
    {"nl", Style::Gnu, Operands::Files, Reach::Files, false, kNl, false, &read_only::kNlBounds},
    {"head", Style::Gnu, Operands::Files, Reach::Files, false, kHead, false, &read_only::kHeadBounds},
    {"tail", Style::Gnu, Operands::Files, Reach::Files, false, kHead, false, &read_only::kHeadBounds},
    {"stat", Style::Gnu, Operands::Files, Reach::Files, false, kStat, false, &read_only::kStatBounds},
    {"realpath", Style::Gnu, Operands::Files, Reach::Files, false, kRealpath, false, &read_only::kListingBounds},
    {"readlink", Style::Gnu, Operands::Files, Reach::Files, false, kReadlink, false, &read_only::kListingBounds},
    {"dirname", Style::Gnu, Operands::Texts, Reach::Files, false, kDirname, false, &read_only::kSystemBounds},
    {"basename", Style::Gnu, Operands::Texts, Reach::Files, false, kBasename, false, &read_only::kSystemBounds},
    {"uname", Style::Gnu, Operands::None, Reach::Files, false, kUname, false, &read_only::kSystemBounds},
    {"pwd", Style::Gnu, Operands::None, Reach::Files, false, kPwd, false, &read_only::kSystemBounds},
    {"whoami", Style::Gnu, Operands::None, Reach::Files, false, {}, false, &read_only::kSystemBounds},
    {"date", Style::Gnu, Operands::Formats, Reach::Files, false, kDate, false, &read_only::kDateBounds},
    {"sort", Style::Gnu, Operands::Files, Reach::Files, false, kSort, false, &read_only::kSortBounds},
    {"ls", Style::Gnu, Operands::Files, Reach::TreesWhenRecursive, false, kLs, false, &read_only::kLsBounds},
    {"du", Style::Gnu, Operands::Files, Reach::Trees, false, kDu, false, &read_only::kDuBounds},
    {"diff", Style::Gnu, Operands::Files, Reach::Trees, true, kDiff, true, &read_only::kDiffBounds},
    {"grep", Style::Gnu, Operands::PatternFiles, Reach::TreesWhenRecursive, true, kGrep, false, &read_only::kSearchBounds},
    {"egrep", Style::Gnu, Operands::PatternFiles, Reach::TreesWhenRecursive, true, kGrep, false, &read_only::kSearchBounds},
    {"fgrep", Style::Gnu, Operands::PatternFiles, Reach::TreesWhenRecursive, true, kGrep, false, &read_only::kSearchBounds},
    {"rg", Style::Rg, Operands::PatternFiles, Reach::Trees, true, kRg, false, &read_only::kSearchBounds},
    {"jq", Style::Jq, Operands::FilterFiles, Reach::Files, false, kJq, false, &read_only::kJqBounds},
    {"tree", Style::Tree, Operands::Files, Reach::Trees, false, kTree, false, &read_only::kTreeBounds},
    {"sed", Style::Gnu, Operands::LinesFiles, Reach::Files, false, kSed, false, &read_only::kSedBounds},
    {"uniq", Style::Gnu, Operands::OneFile, Reach::Files, false, kUniq, false, &read_only::kUniqBounds},
    {"file", Style::Gnu, Operands::Files, Reach::Files, false, kFile, false, &read_only::kFileBounds},
    {"df", Style::Gnu, Operands::Files, Reach::Files, false, kDf, false, &read_only::kListingBounds},
};

// find's expression: each primary with the number of words it takes, and
// whether the first names a file that is looked at. Without -nouser and
// -nogroup, which look up every owner's id in the user database (a socket
// of the system's user service, files of /etc).
struct Primary {
  std::string_view name;
  int words;
  bool file;
};
constexpr Primary kFindPrimaries[] = {
    {"-print", 0, false},    {"-print0", 0, false},   {"-ls", 0, false},      {"-prune", 0, false},
    {"-quit", 0, false},     {"-true", 0, false},     {"-false", 0, false},   {"-empty", 0, false},
    {"-readable", 0, false}, {"-writable", 0, false}, {"-executable", 0, false},
    {"-depth", 0, false},    {"-d", 0, false},       {"-xdev", 0, false},
    {"-mount", 0, false},    {"-noleaf", 0, false},   {"-daystart", 0, false}, {"-ignore_readdir_race", 0, false},
    {"-noignore_readdir_race", 0, false},             {"-nowarn", 0, false},  {"-warn", 0, false},
    {"-a", 0, false},        {"-and", 0, false},      {"-o", 0, false},       {"-or", 0, false},
    {"-not", 0, false},      {"!", 0, false},         {"(", 0, false},        {")", 0, false},
    {",", 0, false},         {"-name", 1, false},     {"-iname", 1, false},   {"-path", 1, false},
    {"-ipath", 1, false},    {"-wholename", 1, false}, {"-iwholename", 1, false}, {"-regex", 1, false},
    {"-iregex", 1, false},   {"-regextype", 1, false}, {"-type", 1, false},
    {"-size", 1, false},     {"-mtime", 1, false},    {"-mmin", 1, false},    {"-atime", 1, false},
    {"-amin", 1, false},     {"-ctime", 1, false},    {"-cmin", 1, false},    {"-used", 1, false},
    {"-perm", 1, false},     {"-user", 1, false},     {"-group", 1, false},   {"-uid", 1, false},
    {"-gid", 1, false},      {"-links", 1, false},    {"-inum", 1, false},    {"-lname", 1, false},
    {"-ilname", 1, false},   {"-maxdepth", 1, false}, {"-mindepth", 1, false}, {"-printf", 1, false},
    {"-fstype", 1, false},   {"-newer", 1, true},     {"-anewer", 1, true},   {"-cnewer", 1, true},
    {"-samefile", 1, true},
};

// "-newerXY": a reference file. With Y "t" the value is a date in words,
// which may name a time-zone file to read ("TZ=..."): not approved.
inline std::optional<Primary> find_newer(std::string_view word) {
  constexpr std::string_view kTimes = "aBcm";
  if (word.size() != 8 || !word.starts_with("-newer")) return std::nullopt;
  if (kTimes.find(word[6]) == std::string_view::npos) return std::nullopt;
  if (kTimes.find(word[7]) == std::string_view::npos) return std::nullopt;
  return Primary{word, 1, true};
}

}  // namespace ostrel::runtimes::acp::read_only_programs
