#include "runtime-connections/acp/read_only.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <sys/stat.h>

#include "runtime-connections/acp/read_only_words.h"

namespace ostrel::runtimes::acp {

namespace {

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
};

constexpr Option flag(char letter, std::string_view name = {}) { return {letter, name, Takes::Nothing, Role::Flag}; }
constexpr Option text(char letter, std::string_view name = {}) { return {letter, name, Takes::Value, Role::Text}; }

constexpr Option kCat[] = {flag('A', "--show-all"), flag('b', "--number-nonblank"), flag('e'),
                           flag('E', "--show-ends"), flag('n', "--number"), flag('s', "--squeeze-blank"),
                           flag('t'), flag('T', "--show-tabs"), flag('u'), flag('v', "--show-nonprinting")};
constexpr Option kCut[] = {text('b', "--bytes"), text('c', "--characters"), text('d', "--delimiter"),
                           text('f', "--fields"), flag('n'), flag(0, "--complement"), flag('s', "--only-delimited"),
                           text(0, "--output-delimiter"), flag('z', "--zero-terminated")};
constexpr Option kWc[] = {flag('c', "--bytes"), flag('m', "--chars"), flag('l', "--lines"),
                          flag('L', "--max-line-length"), flag('w', "--words")};
constexpr Option kTr[] = {flag('c', "--complement"), flag('C'), flag('d', "--delete"), flag('s', "--squeeze-repeats"),
                          flag('t', "--truncate-set1")};
constexpr Option kNl[] = {text('b', "--body-numbering"),      text('d', "--section-delimiter"),
                          text('f', "--footer-numbering"),    text('h', "--header-numbering"),
                          text('i', "--line-increment"),      text('l', "--join-blank-lines"),
                          text('n', "--number-format"),       flag('p', "--no-renumber"),
                          text('s', "--number-separator"),    text('v', "--starting-line-number"),
                          text('w', "--number-width")};
constexpr Option kDf[] = {flag('a', "--all"),        text('B', "--block-size"),
                          flag('h', "--human-readable"), flag('H', "--si"),
                          flag('i', "--inodes"),     flag('k'),
                          flag('l', "--local"),      flag(0, "--no-sync"),
                          {0, "--output", Takes::Attached, Role::Text}, flag('P', "--portability"),
                          flag(0, "--total"),        text('t', "--type"),
                          flag('T', "--print-type"), text('x', "--exclude-type"),
                          flag('v')};
constexpr Option kHead[] = {text('c', "--bytes"), text('n', "--lines"), flag('q', "--quiet"), flag(0, "--silent"),
                            flag('v', "--verbose"), flag('z', "--zero-terminated")};
constexpr Option kStat[] = {flag('f', "--file-system"), text('c', "--format"), text(0, "--printf"),
                            flag('t', "--terse")};
constexpr Option kRealpath[] = {flag('e', "--canonicalize-existing"),
                                flag('m', "--canonicalize-missing"),
                                flag('L', "--logical"),
                                flag('P', "--physical"),
                                flag('q', "--quiet"),
                                {0, "--relative-to", Takes::Value, Role::File},
                                {0, "--relative-base", Takes::Value, Role::File},
                                flag('s', "--strip"),
                                flag(0, "--no-symlinks"),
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
constexpr Option kPwd[] = {flag('L'), flag('P')};
constexpr Option kWhich[] = {flag('a')};
// No --date, --file or --set: a date given in words may name a time-zone
// file, a file's lines are printed in the errors, and setting is writing.
constexpr Option kDate[] = {flag('u', "--utc"), flag(0, "--universal"), flag('R', "--rfc-email"),
                            {'I', "--iso-8601", Takes::Attached, Role::Text}, text(0, "--rfc-3339")};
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
                            text(0, "--batch-size"),
                            flag('c'),
                            {0, "--check", Takes::Attached, Role::Text},
                            flag('C'),
                            flag(0, "--debug"),
                            text('k', "--key"),
                            flag('m', "--merge"),
                            flag('s', "--stable"),
                            text('S', "--buffer-size"),
                            text('t', "--field-separator"),
                            text(0, "--parallel"),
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
                          {0, "--color", Takes::Attached, Role::Text},
                          flag('d', "--directory"),
                          flag('f'),
                          flag('F'),
                          {0, "--classify", Takes::Attached, Role::Text},
                          flag(0, "--file-type"),
                          text(0, "--format"),
                          flag(0, "--full-time"),
                          flag('g'),
                          flag(0, "--group-directories-first"),
                          flag('G', "--no-group"),
                          flag('h', "--human-readable"),
                          flag(0, "--si"),
                          text(0, "--hide"),
                          {0, "--hyperlink", Takes::Attached, Role::Text},
                          text(0, "--indicator-style"),
                          flag('i', "--inode"),
                          text('I', "--ignore"),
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
                          text(0, "--time-style"),
                          flag('t'),
                          text('T', "--tabsize"),
                          flag('u'),
                          flag('U'),
                          flag('v'),
                          text('w', "--width"),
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
                          text('d', "--max-depth"),
                          flag('h', "--human-readable"),
                          flag(0, "--inodes"),
                          flag('k'),
                          flag('l', "--count-links"),
                          flag('m'),
                          flag('P', "--no-dereference"),
                          flag('S', "--separate-dirs"),
                          flag(0, "--si"),
                          flag('s', "--summarize"),
                          text('t', "--threshold"),
                          {0, "--time", Takes::Attached, Role::Text},
                          text(0, "--time-style"),
                          text(0, "--exclude"),
                          flag('x', "--one-file-system")};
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
                            text('W', "--width"),
                            flag(0, "--left-column"),
                            flag(0, "--suppress-common-lines"),
                            flag('p', "--show-c-function"),
                            text('F', "--show-function-line"),
                            text(0, "--label"),
                            flag('t', "--expand-tabs"),
                            flag('T', "--initial-tab"),
                            text(0, "--tabsize"),
                            flag(0, "--suppress-blank-empty"),
                            {'r', "--recursive", Takes::Nothing, Role::Recurse},
                            flag(0, "--no-dereference"),
                            flag('N', "--new-file"),
                            flag(0, "--unidirectional-new-file"),
                            flag(0, "--ignore-file-name-case"),
                            flag(0, "--no-ignore-file-name-case"),
                            text('x', "--exclude"),
                            text('S', "--starting-file"),
                            {0, "--from-file", Takes::Value, Role::Root},
                            {0, "--to-file", Takes::Value, Role::Root},
                            flag('i', "--ignore-case"),
                            flag('E', "--ignore-tab-expansion"),
                            flag('Z', "--ignore-trailing-space"),
                            flag('b', "--ignore-space-change"),
                            flag('w', "--ignore-all-space"),
                            flag('B', "--ignore-blank-lines"),
                            text('I', "--ignore-matching-lines"),
                            flag('a', "--text"),
                            flag(0, "--strip-trailing-cr"),
                            text('D', "--ifdef"),
                            flag('d', "--minimal"),
                            text(0, "--horizon-lines"),
                            flag(0, "--speed-large-files"),
                            {0, "--color", Takes::Attached, Role::Text},
                            text(0, "--palette")};
constexpr Option kGrep[] = {flag('E', "--extended-regexp"),
                            flag('F', "--fixed-strings"),
                            flag('G', "--basic-regexp"),
                            flag('P', "--perl-regexp"),
                            {'e', "--regexp", Takes::Value, Role::Pattern},
                            {'f', "--file", Takes::Value, Role::PatternFile},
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
                            text(0, "--label"),
                            flag('o', "--only-matching"),
                            flag('q', "--quiet"),
                            flag(0, "--silent"),
                            text(0, "--binary-files"),
                            flag('a', "--text"),
                            flag('I'),
                            {'d', "--directories", Takes::Value, Role::Directories},
                            {'r', "--recursive", Takes::Nothing, Role::Recurse},
                            text(0, "--include"),
                            text(0, "--exclude"),
                            text(0, "--exclude-dir"),
                            flag('L', "--files-without-match"),
                            flag('l', "--files-with-matches"),
                            flag('c', "--count"),
                            flag('T', "--initial-tab"),
                            flag('Z', "--null"),
                            text('B', "--before-context"),
                            text('A', "--after-context"),
                            text('C', "--context"),
                            text(0, "--group-separator"),
                            flag(0, "--no-group-separator"),
                            {0, "--color", Takes::Attached, Role::Text},
                            {0, "--colour", Takes::Attached, Role::Text},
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
// programs, and --follow.
constexpr Option kRg[] = {{'e', "--regexp", Takes::Value, Role::Pattern},
                          {'f', "--file", Takes::Value, Role::PatternFile},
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
                          text('g', "--glob"),
                          text(0, "--iglob"),
                          text('t', "--type"),
                          text('T', "--type-not"),
                          flag('.', "--hidden"),
                          flag(0, "--no-ignore"),
                          flag(0, "--no-ignore-vcs"),
                          flag('u', "--unrestricted"),
                          flag('a', "--text"),
                          flag('U', "--multiline"),
                          flag('P', "--pcre2"),
                          flag('F', "--fixed-strings"),
                          flag('q', "--quiet"),
                          flag('p', "--pretty"),
                          text('r', "--replace"),
                          flag('0', "--null"),
                          text('j', "--threads"),
                          text('M', "--max-columns"),
                          text('E', "--encoding"),
                          flag('b', "--byte-offset"),
                          text(0, "--color"),
                          flag(0, "--column"),
                          flag(0, "--heading"),
                          flag(0, "--no-heading"),
                          flag(0, "--json"),
                          {0, "--files", Takes::Nothing, Role::Pattern},
                          {0, "--type-list", Takes::Nothing, Role::Pattern},
                          text(0, "--sort"),
                          text(0, "--sortr"),
                          text(0, "--max-filesize"),
                          flag(0, "--trim"),
                          flag(0, "--stats"),
                          flag(0, "--vimgrep"),
                          flag(0, "--no-messages"),
                          flag(0, "--no-config")};
// Without -f and --from-file (a program the runtime may have written), -L
// (module folders), --args and --jsonargs (operands that are not files).
constexpr Option kJq[] = {flag('n', "--null-input"),
                          flag('r', "--raw-output"),
                          flag('j', "--join-output"),
                          flag('a', "--ascii-output"),
                          flag('c', "--compact-output"),
                          flag('s', "--slurp"),
                          flag('S', "--sort-keys"),
                          flag('e', "--exit-status"),
                          flag('C', "--color-output"),
                          flag('M', "--monochrome-output"),
                          flag('R', "--raw-input"),
                          flag(0, "--tab"),
                          flag(0, "--seq"),
                          flag(0, "--stream"),
                          flag(0, "--unbuffered"),
                          text(0, "--indent"),
                          {0, "--arg", Takes::Value, Role::NamedText},
                          {0, "--argjson", Takes::Value, Role::NamedText},
                          {0, "--slurpfile", Takes::Value, Role::NamedFile},
                          {0, "--rawfile", Takes::Value, Role::NamedFile}};
// Without -l (follows links), -o and -R (write files) and --fromfile.
constexpr Option kTree[] = {flag('a'), flag('d'), flag('f'), flag('i'), flag('x'), flag('p'), flag('s'),
                            flag('h'), flag('D'), flag('F'), flag('q'), flag('N'), flag('C'), flag('n'),
                            flag('t'), flag('r'), flag('U'), flag('v'), flag('c'), flag('u'), flag('g'),
                            flag('Q'), text('L'), text('P'), text('I'), flag(0, "--dirsfirst"),
                            flag(0, "--noreport"), flag(0, "--prune"), flag(0, "--du"), flag(0, "--si")};

constexpr Program kPrograms[] = {
    {"cat", Style::Gnu, Operands::Files, Reach::Files, false, kCat},
    {"cut", Style::Gnu, Operands::Files, Reach::Files, false, kCut},
    {"wc", Style::Gnu, Operands::Files, Reach::Files, false, kWc},
    {"tr", Style::Gnu, Operands::Texts, Reach::Files, false, kTr},
    {"nl", Style::Gnu, Operands::Files, Reach::Files, false, kNl},
    {"df", Style::Gnu, Operands::Files, Reach::Files, false, kDf},
    {"head", Style::Gnu, Operands::Files, Reach::Files, false, kHead},
    {"tail", Style::Gnu, Operands::Files, Reach::Files, false, kHead},
    {"stat", Style::Gnu, Operands::Files, Reach::Files, false, kStat},
    {"realpath", Style::Gnu, Operands::Files, Reach::Files, false, kRealpath},
    {"readlink", Style::Gnu, Operands::Files, Reach::Files, false, kReadlink},
    {"dirname", Style::Gnu, Operands::Texts, Reach::Files, false, kDirname},
    {"basename", Style::Gnu, Operands::Texts, Reach::Files, false, kBasename},
    {"uname", Style::Gnu, Operands::None, Reach::Files, false, kUname},
    {"pwd", Style::Gnu, Operands::None, Reach::Files, false, kPwd},
    {"whoami", Style::Gnu, Operands::None, Reach::Files, false, {}},
    {"which", Style::Gnu, Operands::Texts, Reach::Files, false, kWhich},
    {"date", Style::Gnu, Operands::Formats, Reach::Files, false, kDate},
    {"sort", Style::Gnu, Operands::Files, Reach::Files, false, kSort},
    {"ls", Style::Gnu, Operands::Files, Reach::TreesWhenRecursive, false, kLs},
    {"du", Style::Gnu, Operands::Files, Reach::Trees, false, kDu},
    {"diff", Style::Gnu, Operands::Files, Reach::Trees, true, kDiff},
    {"grep", Style::Gnu, Operands::PatternFiles, Reach::TreesWhenRecursive, true, kGrep},
    {"egrep", Style::Gnu, Operands::PatternFiles, Reach::TreesWhenRecursive, true, kGrep},
    {"fgrep", Style::Gnu, Operands::PatternFiles, Reach::TreesWhenRecursive, true, kGrep},
    {"rg", Style::Rg, Operands::PatternFiles, Reach::Trees, true, kRg},
    {"jq", Style::Jq, Operands::FilterFiles, Reach::Files, false, kJq},
    {"tree", Style::Tree, Operands::Files, Reach::Trees, false, kTree},
};

// find's expression: each primary with the number of words it takes, and
// whether the first names a file that is looked at.
struct Primary {
  std::string_view name;
  int words;
  bool file;
};
constexpr Primary kFindPrimaries[] = {
    {"-print", 0, false},    {"-print0", 0, false},   {"-ls", 0, false},      {"-prune", 0, false},
    {"-quit", 0, false},     {"-true", 0, false},     {"-false", 0, false},   {"-empty", 0, false},
    {"-readable", 0, false}, {"-writable", 0, false}, {"-executable", 0, false}, {"-nouser", 0, false},
    {"-nogroup", 0, false},  {"-depth", 0, false},    {"-d", 0, false},       {"-xdev", 0, false},
    {"-mount", 0, false},    {"-noleaf", 0, false},   {"-daystart", 0, false}, {"-ignore_readdir_race", 0, false},
    {"-noignore_readdir_race", 0, false},             {"-nowarn", 0, false},  {"-warn", 0, false},
    {"-a", 0, false},        {"-and", 0, false},      {"-o", 0, false},       {"-or", 0, false},
    {"-not", 0, false},      {"!", 0, false},         {"(", 0, false},        {")", 0, false},
    {",", 0, false},         {"-name", 1, false},     {"-iname", 1, false},   {"-path", 1, false},
    {"-ipath", 1, false},    {"-wholename", 1, false}, {"-iwholename", 1, false}, {"-regex", 1, false},
    {"-iregex", 1, false},   {"-regextype", 1, false}, {"-type", 1, false},   {"-xtype", 1, false},
    {"-size", 1, false},     {"-mtime", 1, false},    {"-mmin", 1, false},    {"-atime", 1, false},
    {"-amin", 1, false},     {"-ctime", 1, false},    {"-cmin", 1, false},    {"-used", 1, false},
    {"-perm", 1, false},     {"-user", 1, false},     {"-group", 1, false},   {"-uid", 1, false},
    {"-gid", 1, false},      {"-links", 1, false},    {"-inum", 1, false},    {"-lname", 1, false},
    {"-ilname", 1, false},   {"-maxdepth", 1, false}, {"-mindepth", 1, false}, {"-printf", 1, false},
    {"-fstype", 1, false},   {"-newer", 1, true},     {"-anewer", 1, true},   {"-cnewer", 1, true},
    {"-samefile", 1, true},
};

// "-newerXY": a reference file, or with Y "t" a date.
std::optional<Primary> find_newer(std::string_view word) {
  constexpr std::string_view kTimes = "aBcm";
  if (word.size() != 8 || !word.starts_with("-newer")) return std::nullopt;
  if (kTimes.find(word[6]) == std::string_view::npos) return std::nullopt;
  if (word[7] == 't') return Primary{word, 1, false};
  if (kTimes.find(word[7]) == std::string_view::npos) return std::nullopt;
  return Primary{word, 1, true};
}

// The program of a jq filter may read the environment ("env", "$ENV") or
// load modules and their data from the file system.
bool quiet_filter(std::string_view filter) {
  constexpr std::array<std::string_view, 7> kRefused = {"env",        "import",          "include",
                                                        "modulemeta", "get_search_list", "get_prog_origin",
                                                        "get_jq_origin"};
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t i = 0;
  while (i < filter.size()) {
    if (!name_char(filter[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < filter.size() && name_char(filter[i])) ++i;
    std::string_view name = filter.substr(start, i - start);
    char before = start == 0 ? ' ' : filter[start - 1];
    if (before == '.') continue;  // a member of an object
    if (name == "ENV" && before == '$') return false;
    if (std::find(kRefused.begin(), kRefused.end(), name) != kRefused.end()) return false;
  }
  return true;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A word that begins inside another: what follows an option's name. A tilde
// there is never expanded by the shell.
Word attached(const Word& word, std::size_t from) {
  Word value{word.text.substr(from), {word.quoted.begin() + static_cast<std::ptrdiff_t>(from), word.quoted.end()}};
  if (!value.quoted.empty()) value.quoted.front() = true;
  return value;
}

// The words of one program, sorted by what it makes of them.
struct Parsed {
  std::vector<const Word*> operands;
  std::vector<Word> files;  // option values naming files that are read
  std::vector<Word> roots;  // option values read as the operands are
  // Words after the first operand that the program took for options or
  // their values: a program that stops at the first operand (a getopt
  // under POSIXLY_CORRECT) takes them for operands.
  std::vector<const Word*> late;
  bool recursive = false;
  bool pattern_given = false;
};

class Parser {
 public:
  Parser(const Program& program, std::span<const Word> args) : program_(program), args_(args) {}

  std::optional<Parsed> run() {
    bool options_done = false;
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const Word& word = args_[i_];
      const std::string& t = word.text;
      bool option = !options_done && t.size() > 1 && t.front() == '-';
      if (!option) {
        parsed_.operands.push_back(&word);
        continue;
      }
      if (late()) parsed_.late.push_back(&word);
      if (t == "--") {
        if (program_.style == Style::Jq) return std::nullopt;
        options_done = true;
        continue;
      }
      if (word.glob()) return std::nullopt;
      bool fine = t.starts_with("--") ? long_option(word) : short_options(word);
      if (!fine) return std::nullopt;
    }
    return std::move(parsed_);
  }

 private:
  // Only getopt may stop at the first operand; the others always read on.
  bool late() const { return program_.style == Style::Gnu && !parsed_.operands.empty(); }
  const Option* by_name(std::string_view name) const {
    for (const auto& option : program_.options)
      if (!option.name.empty() && option.name == name) return &option;
    return nullptr;
  }
  const Option* by_letter(char letter) const {
    for (const auto& option : program_.options)
      if (option.letter != 0 && option.letter == letter) return &option;
    return nullptr;
  }
  // The next word, taken as an option's value.
  const Word* next_word() {
    if (i_ + 1 >= args_.size()) return nullptr;
    ++i_;
    if (late()) parsed_.late.push_back(&args_[i_]);
    return &args_[i_];
  }

  bool long_option(const Word& word) {
    const std::string& t = word.text;
    auto eq = t.find('=');
    bool own_values = program_.style == Style::Jq || program_.style == Style::Tree;
    if (eq != std::string::npos && own_values) return false;
    const Option* option = by_name(std::string_view(t).substr(0, eq));
    if (option == nullptr) return false;
    switch (option->takes) {
      case Takes::Nothing:
        if (eq != std::string::npos) return false;
        return apply(*option, std::nullopt);
      case Takes::Attached:
        if (eq == std::string::npos) return apply(*option, std::nullopt);
        return apply(*option, attached(word, eq + 1));
      case Takes::Value:
        if (eq != std::string::npos) return apply(*option, attached(word, eq + 1));
        return apply(*option, next_word());
    }
    return false;
  }

  bool short_options(const Word& word) {
    const std::string& t = word.text;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const Option* option = by_letter(t[k]);
      if (option == nullptr) return false;
      if (option->takes == Takes::Nothing) {
        if (!apply(*option, std::nullopt)) return false;
        continue;
      }
      bool rest = k + 1 < t.size();
      if (program_.style == Style::Jq) return false;
      if (program_.style == Style::Tree) {
        if (k != 1 || rest) return false;
        return apply(*option, next_word());
      }
      if (rest) {
        std::size_t from = k + 1;
        if (program_.style == Style::Rg && t[from] == '=') ++from;
        return apply(*option, attached(word, from));
      }
      if (option->takes == Takes::Attached) return apply(*option, std::nullopt);
      return apply(*option, next_word());
    }
    return true;
  }

  bool apply(const Option& option, std::optional<Word> value) {
    if (value && value->glob()) return false;  // the shell would make other words of it
    bool needs_value = option.role == Role::File || option.role == Role::Root || option.role == Role::PatternFile ||
                       option.role == Role::Directories || option.role == Role::NamedText ||
                       option.role == Role::NamedFile;
    if (needs_value && !value) return false;
    switch (option.role) {
      case Role::Flag:
      case Role::Text:
        return true;
      case Role::File:
        parsed_.files.push_back(std::move(*value));
        return true;
      case Role::Root:
        parsed_.roots.push_back(std::move(*value));
        return true;
      case Role::Recurse:
        parsed_.recursive = true;
        return true;
      case Role::Pattern:
        parsed_.pattern_given = true;
        return true;
      case Role::PatternFile:
        parsed_.pattern_given = true;
        parsed_.files.push_back(std::move(*value));
        return true;
      case Role::Directories:
        if (value->text == "recurse") parsed_.recursive = true;
        return value->text == "recurse" || value->text == "read" || value->text == "skip";
      case Role::NamedText:
      case Role::NamedFile: {
        const Word* second = next_word();
        if (second == nullptr || second->glob()) return false;
        if (option.role == Role::NamedFile) parsed_.files.push_back(*second);
        return true;
      }
    }
    return false;
  }
  bool apply(const Option& option, const Word* value) {
    return value != nullptr && apply(option, std::optional<Word>(*value));
  }

  const Program& program_;
  std::span<const Word> args_;
  std::size_t i_ = 0;
  Parsed parsed_;
};

class Checker {
 public:
  Checker(std::string cwd, const ReadablePlaces& places) : cwd_(std::move(cwd)), places_(places) {}

  // One simple command other than cd.
  bool check(const Word& program, std::span<const Word> args);
  // A cd of the leading chain: moves the folder the rest is checked in.
  bool cd(std::span<const Word> args);

 private:
  bool listed(const Program& program, std::span<const Word> args);
  bool find(std::span<const Word> args);

  // Whether every place the word may name (each match of a glob, and the
  // word itself) may be read; with `tree`, a folder as a whole tree.
  bool path(const Word& word, bool tree = false, bool contents = false) {
    std::vector<std::string> places;
    if (word.glob()) {
      auto matches = glob_matches(word, cwd_, places_.home(), budget_);
      if (!matches) return false;
      places = std::move(*matches);
    }
    auto literal = tilde_expanded(word, places_.home());
    if (!literal) return false;
    places.push_back(std::move(*literal));
    for (const auto& place : places) {
      auto real = resolve_on_disk(place, cwd_);
      if (!real) return false;
      bool fine = tree && folder(*real) ? places_.tree_readable(*real, contents, budget_) : places_.readable(*real);
      if (!fine) return false;
    }
    return true;
  }
  // A word that names no file, unless it is a glob: then the names it
  // matches are shown, and they must be readable.
  bool names(const Word& word) { return !word.glob() || path(word); }

  static bool folder(const std::string& real) {
    struct stat status {};
    return ::stat(real.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  std::string cwd_;
  const ReadablePlaces& places_;
  std::size_t budget_ = kMaxWalkEntries;
};

bool Checker::check(const Word& program_word, std::span<const Word> args) {
  if (program_word.glob()) return false;
  const std::string& name = program_word.text;
  // They only print their words.
  if (name == "echo" || name == "printf" || name == "true")
    return std::all_of(args.begin(), args.end(), [&](const Word& w) { return names(w); });
  if (name == "find") return find(args);
  for (const auto& program : kPrograms)
    if (program.name == name) return listed(program, args);
  // git runs programs named in the repository's own configuration (a file
  // monitor, diff and text conversion commands), which the runtime may have
  // written itself, so no git command is approved without the owner. Every
  // other program is unknown.
  return false;
}

bool Checker::listed(const Program& program, std::span<const Word> args) {
  if (program.name == "head" || program.name == "tail") {
    // A first "+N..." is an old form of option ("tail +5f" follows a file
    // for ever).
    if (program.name == "tail" && !args.empty() && args.front().text.starts_with("+")) return false;
    // The old "-NUM" for "-n NUM", only as the first word.
    if (!args.empty() && args.front().text.size() > 1 && args.front().text.front() == '-' &&
        digits(std::string_view(args.front().text).substr(1)))
      args = args.subspan(1);
  }
  auto parsed = Parser(program, args).run();
  if (!parsed) return false;

  std::vector<const Word*> operands = parsed->operands;
  switch (program.operands) {
    case Operands::None:
      return operands.empty();
    case Operands::Texts:
      return std::all_of(operands.begin(), operands.end(), [&](const Word* w) { return names(*w); });
    case Operands::Formats:
      return std::all_of(operands.begin(), operands.end(),
                         [](const Word* w) { return !w->glob() && w->text.starts_with("+"); });
    case Operands::PatternFiles:
      if (!parsed->pattern_given) {
        if (operands.empty() || !names(*operands.front())) return false;
        operands.erase(operands.begin());
      }
      break;
    case Operands::FilterFiles:
      if (operands.empty() || operands.front()->glob() || !quiet_filter(operands.front()->text)) return false;
      operands.erase(operands.begin());
      break;
    case Operands::Files:
      break;
  }
  bool tree = program.reach == Reach::Trees || (program.reach == Reach::TreesWhenRecursive && parsed->recursive);
  const Word here{".", {false}};
  if (operands.empty() && parsed->roots.empty() && (tree || program.name == "ls")) operands.push_back(&here);
  for (const Word* w : operands)
    if (!path(*w, tree, program.contents)) return false;
  for (const Word* w : parsed->late)
    if (!path(*w, tree, program.contents)) return false;
  for (const Word& w : parsed->files)
    if (!path(w)) return false;
  for (const Word& w : parsed->roots)
    if (!path(w, true, program.contents)) return false;
  return true;
}

// find [-P] [start point...] [expression]: -H and -L follow links, and the
// expression holds only tests and the actions that print.
bool Checker::find(std::span<const Word> args) {
  std::size_t i = 0;
  while (i < args.size() && args[i].text.starts_with("-")) {
    const std::string& t = args[i].text;
    if (t == "-P") {
      ++i;
      continue;
    }
    if (t == "-H" || t == "-L" || t.starts_with("-D") || t.starts_with("-O")) return false;
    break;
  }
  auto expression = [](const std::string& t) { return (t.size() > 1 && t.front() == '-') || t == "!" || t == "("; };
  std::vector<const Word*> starts;
  for (; i < args.size() && !expression(args[i].text); ++i) starts.push_back(&args[i]);
  std::vector<const Word*> files;
  while (i < args.size()) {
    const Word& word = args[i++];
    if (word.glob()) return false;
    std::optional<Primary> primary = find_newer(word.text);
    for (const auto& known : kFindPrimaries)
      if (known.name == word.text) primary = known;
    if (!primary || i + static_cast<std::size_t>(primary->words) > args.size()) return false;
    for (int k = 0; k < primary->words; ++k) {
      const Word& value = args[i++];
      if (value.glob()) return false;
      if (primary->file) files.push_back(&value);
    }
  }
  const Word here{".", {false}};
  if (starts.empty()) starts.push_back(&here);
  for (const Word* w : starts)
    if (!path(*w, true)) return false;
  for (const Word* w : files)
    if (!path(*w)) return false;
  return true;
}

bool Checker::cd(std::span<const Word> args) {
  if (args.size() != 1) return false;
  const Word& word = args.front();
  if (word.glob() || word.text.starts_with("-") || word.text.empty()) return false;
  auto target = tilde_expanded(word, places_.home());
  if (!target) return false;
  // The shell takes ".." by name in $PWD and the kernel after links: where
  // the two part, the check cannot tell which folder the rest runs in.
  std::string_view rest = *target;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  auto real = resolve_on_disk(*target, cwd_);
  if (!real || !folder(*real) || !places_.readable(*real)) return false;
  cwd_ = std::move(*real);
  return true;
}

}  // namespace

bool read_only_command(std::string_view command, std::string_view cwd, const ReadablePlaces& places) {
  auto segments = parse_command(command);
  if (!segments) return false;
  auto folder = resolve_on_disk(cwd, "/");
  if (!folder || !places.inside_work(*folder)) return false;
  Checker checker(std::move(*folder), places);
  // cd moves the folder only while every command before it succeeded:
  // after ";", "||", in a pipeline or past another command it may have
  // failed or run elsewhere.
  bool leading = true;
  for (const auto& segment : *segments) {
    const Word& program = segment.words.front();
    std::span<const Word> args(segment.words.begin() + 1, segment.words.end());
    if (program.text == "cd" && !program.glob()) {
      if (!leading || (segment.after != Separator::And && segment.after != Separator::End)) return false;
      if (!checker.cd(args)) return false;
      continue;
    }
    leading = false;
    if (!checker.check(program, args)) return false;
  }
  return true;
}

}  // namespace ostrel::runtimes::acp
