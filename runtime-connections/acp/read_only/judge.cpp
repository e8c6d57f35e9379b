#include "runtime-connections/acp/read_only/judge.h"

#include "runtime-connections/acp/runs_on.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <cctype>
#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/jq.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp {

namespace {

using namespace read_only_programs;
using namespace read_only;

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
// sort keeps every line in memory with a record of its own, and writes
// temporary files once they pass its buffer.
constexpr std::size_t kMaxSortBytes = std::size_t{1} << 20;
// What sort takes from a pipe without writing temporary files.
constexpr std::size_t kMaxSortInput = std::size_t{4} << 20;
// A regular expression's interval ("{1,1000}") copies what it repeats
// that many times, and intervals inside one another multiply; after a
// "*" each copy may double the states of grep's matcher ("(a|b)*a(a|b){9}"
// takes seconds on ten megabytes, "{8}" a tenth of one).
constexpr std::size_t kMaxRepeats = 8;
// The parts of a regular expression that each take several characters.
constexpr std::size_t kMaxWildcards = 8;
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
// An error of jq's beside its file's name and its program's key: "jq:
// error (at :18446744073709551615): Cannot iterate over string
// (\"aaaaaaaaaa...)", or two such values that cannot be added.
constexpr std::size_t kJqErrorBytes = 128;
// The time jq may take, in nanoseconds of a processor as its program's
// cost counts them: a few seconds on a busy machine.
constexpr std::size_t kMaxJqWork = std::size_t{2'000'000'000};
// The time a program that takes time for each line may take, counted so.
constexpr std::size_t kMaxLineWork = std::size_t{2'000'000'000};
// A path a program may print again for each line it prints.
constexpr std::size_t kMaxPathText = kMaxPrintedPath;
// The "p" commands of a sed script.
constexpr std::size_t kMaxLinePrints = 8;
// What a program that prints no text it reads may print for each place it
// is given (a resolved path, a file's counts or kind, a date), and a
// filter for each file it reads beyond its lines (a header, a line break).
constexpr std::size_t kPlaceLineBytes = 4096;
constexpr std::size_t kHeaderBytes = 64;
// rg's list of the file types it knows, with their globs.
constexpr std::size_t kTypeListBytes = std::size_t{64} << 10;

// What ls -l prints for each entry beside its name and its link's target:
// kind and modes, links, owner, group, size or device and date; and what
// the inode, the blocks, the author and the security context add.
constexpr std::size_t kLongListingBytes = 160;
constexpr std::size_t kNumberFieldBytes = 24;
constexpr std::size_t kOwnerFieldBytes = 40;
constexpr std::size_t kContextFieldBytes = 256;
// What stat prints for each file in its own format, beside the name and
// the target.
constexpr std::size_t kStatBytes = 1024;
// What tree prints on each line beside the name: its drawing for each level,
// a kind's mark, and the modes, owners, size and date its options add.
constexpr std::size_t kTreeLevelBytes = 10;
constexpr std::size_t kTreeEntryBytes = 8;
constexpr std::size_t kTreeFieldsBytes = 160;

// Whether a program's words may give one of the short options `letters`
// (in a cluster, or as a value that looks like one) or a long option that
// begins with one of `names`.
bool may_give(std::span<const Word> args, std::string_view letters,
              std::initializer_list<std::string_view> names = {}) {
  return std::any_of(args.begin(), args.end(), [&](const Word& word) {
    const std::string& t = word.text;
    if (t.starts_with("--"))
      return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return t.starts_with(name); });
    return t.starts_with("-") && t.find_first_of(letters, 1) != std::string::npos;
  });
}
// What du prints for each entry beside its path: the size and the date.
constexpr std::size_t kDuEntryBytes = 64;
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


// The system's folders of programs, where only the system installs.
bool program_folder(std::string_view real) {
  for (std::string_view folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/", "/usr/local/sbin/"})
    if (real.starts_with(folder) && real.find('/', folder.size()) == std::string_view::npos) return true;
  return real.starts_with("/usr/lib/") || real.starts_with("/usr/libexec/");
}

// Whether the file and every folder above it belong to root and no one
// else may write them.
bool root_owned(const std::string& real) {
  std::string path = real;
  for (;;) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & S_IWOTH) != 0) return false;
    if (S_ISREG(status.st_mode) && (status.st_mode & S_IWGRP) != 0) return false;
    if (path == "/") return true;
    auto slash = path.rfind('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

// Whether the word may hold a back-reference of a regular expression
// ("\\1", "\\g1", "\\k<a>", "(?P=a)"): matching one can take time that
// grows as a power of the line's length, in grep, find -regex, nl, diff -I,
// sed, rg -P and jq alike.
bool back_reference(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    char next = text[i + 1];
    if (text[i] == '\\' && ((next >= '1' && next <= '9') || next == 'g' || next == 'k')) return true;
  }
  return text.find("(?P=") != std::string_view::npos;
}

// Whether the shell, searching `path` from the folder `cwd`, runs `name`
// from the system's own folders of programs: the first executable file of
// that name it finds leads, links followed, to a file of the same name
// there that root owns (a link "ls" to cat would be read with ls's options
// and run as cat). Each entry is judged by where it leads, so that one
// through /proc ("/proc/self/cwd/bin") or one the check cannot look into
// refuses the name: what it leads to in the shell is not what it leads to
// here. A relative or empty entry is searched from the shell's folder, as
// the shell does, so a program of the repository's own found there first
// refuses the name; once the shell may have moved (`moved`), such an entry
// could be any folder and refuses it.
bool system_program(std::string_view name, std::string_view path, const std::string& cwd, bool moved) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  for (;;) {
    auto colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    std::string folder(entry);
    if (!entry.starts_with("/")) {
      if (moved) return false;
      folder = entry.empty() ? cwd : cwd + "/" + folder;
    }
    auto real_folder = resolve_on_disk(folder, "/");
    if (!real_folder) return false;
    std::string candidate = *real_folder + "/" + std::string(name);
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0) {
      if (S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        auto real = resolve_on_disk(candidate, "/");
        return real && real->ends_with("/" + std::string(name)) && program_folder(*real) && root_owned(*real);
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return false;
    }
    if (colon == std::string_view::npos) return false;
    path.remove_prefix(colon + 1);
  }
}

// The size of a file on disk; 0 for anything else.
std::size_t file_size(const std::string& real) {
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::size_t>(status.st_size);
}

// The lines of a file (each ended by a line break, the last by the file's
// end), and those of them that begin a run of lines unlike the line
// before: what a program that reads it line by line may print a line for.
// Each byte ends a line where the file cannot be read as it is now. Each
// TAB counts as one more line in both: a terminal takes as long for a TAB
// as for a line break (60,000,000 TABs, in no line, take cat 36 s there
// and cut 43 s), and whatever prints the lines prints their TABs.
struct LineCount {
  std::size_t lines = 0;
  std::size_t runs = 0;
};
// The bytes of files the check reads to count their lines for one command.
constexpr std::size_t kCountedBytes = 2 * kMaxReadBytes;

// The values at the top of a file that jq reads one by one, at most: each
// bracket, text or run of other bytes that begins outside any bracket (a
// file jq cannot parse ends there, after one error). Past what the check
// reads (`budget`, taken from), or for a file it cannot open, each two
// bytes may be one ("1 1 1").
std::size_t json_values(const std::string& real, std::size_t size, std::size_t& budget) {
  const std::size_t most = size / 2 + 1;
  if (size > budget) return most;
  budget -= size;
  struct stat status {};
  if (::lstat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return most;
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return most;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return most;
  }
  std::size_t values = 0;
  std::size_t depth = 0;
  bool in_text = false, escaped = false, in_word = false;
  std::vector<char> block(std::size_t{1} << 20);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, block.data(), std::min(block.size(), size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
    for (char c : std::string_view(block.data(), static_cast<std::size_t>(got))) {
      if (in_text) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_text = false;
        continue;
      }
      bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      bool bracket = c == '[' || c == '{' || c == ']' || c == '}' || c == '"';
      if (depth == 0 && !space && (bracket ? c != ']' && c != '}' : !in_word)) ++values;
      in_word = !space && !bracket;
      if (c == '"') in_text = true;
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && depth > 0) --depth;
    }
  }
  ::close(fd);
  // Bytes the file gained after its size was taken each may be one.
  return done < size ? most : std::max<std::size_t>(values, 1);
}
LineCount count_lines(const std::string& real, std::size_t size) {
  const LineCount most{size + 1, size + 1};
  if (size == 0) return {};
  // Only a regular file is opened: opening a device or a pipe may do
  // something of its own.
  struct stat status {};
  if (::lstat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return most;
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return most;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return most;
  }
  LineCount count;
  // A line longer than kComparedLine is taken for unlike the lines next to
  // it, without being kept.
  constexpr std::size_t kComparedLine = 4096;
  std::string previous;
  std::string line;
  bool begun = false;
  bool long_line = false;
  bool long_previous = false;
  std::vector<char> block(std::size_t{1} << 20);
  std::size_t done = 0;
  std::size_t tabs = 0;
  auto ended = [&] {
    ++count.lines;
    if (count.lines == 1 || long_line || long_previous || line != previous) ++count.runs;
    std::swap(previous, line);
    long_previous = long_line;
    line.clear();
    long_line = false;
    begun = false;
  };
  while (done < size) {
    ssize_t got = ::read(fd, block.data(), std::min(block.size(), size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
    std::string_view rest(block.data(), static_cast<std::size_t>(got));
    tabs += static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\t'));
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto piece = rest.substr(0, end);
      // A whole line in the block is compared where it lies.
      if (!begun && end != std::string_view::npos && piece.size() <= kComparedLine) {
        ++count.lines;
        if (count.lines == 1 || long_previous || piece != previous) {
          ++count.runs;
          previous.assign(piece);
        }
        long_previous = false;
        rest.remove_prefix(end + 1);
        continue;
      }
      if (!long_line && line.size() + piece.size() > kComparedLine) {
        long_line = true;
        line.clear();
      }
      if (!long_line) line.append(piece);
      begun = true;
      if (end == std::string_view::npos) break;
      ended();
      rest.remove_prefix(end + 1);
    }
  }
  ::close(fd);
  // Read short: the file changed under the check.
  if (done != size) return most;
  if (begun) ended();
  count.lines += tabs;
  count.runs += tabs;
  return count;
}

// A path as a program may print it again for each line or entry: short,
// and without empty or "." names after its start (".////f", "././f"),
// which only make each line longer.
bool tidy_path(std::string_view text) {
  if (text.size() > kMaxPathText) return false;
  if (text.starts_with("./")) {
    text.remove_prefix(2);
  } else if (text.starts_with("/")) {
    text.remove_prefix(1);
  } else if (text == ".") {
    return true;
  }
  return text.find("//") == std::string_view::npos && !has_component(text, ".");
}

// Whether the word's intervals of a regular expression ("{2,5}", "\\{2\\}")
// repeat at most kMaxRepeats times together: their counts multiplied,
// wherever they stand, since they may stand inside one another.
bool few_repeats(std::string_view text) {
  std::size_t product = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    // The largest count of the interval: "{2,}" copies its part twice and
    // then repeats it as "*" does.
    std::size_t most = 1;
    std::size_t number = 0;
    for (std::size_t k = i + 1; k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == ','); ++k) {
      number = text[k] == ',' ? 0 : std::min<std::size_t>(number * 10 + static_cast<std::size_t>(text[k] - '0'),
                                                           kMaxRepeats + 1);
      most = std::max(most, number);
    }
    product = std::min<std::size_t>(product * most, kMaxRepeats + 1);
  }
  return product <= kMaxRepeats;
}

// Whether the word, read as a regular expression, has few parts that each
// take one of several characters ("." not of a path's "." or "..", a
// bracket, a class such as "\w", an alternative): grep's matcher keeps a
// state for each set of them that may be under way, so that a run of them
// written out ("a....c", "a[ab][ab]c", "(a|b)(a|b)") takes time that grows
// as the count of them does and with the square of a line, as an interval
// would.
std::size_t wildcards(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size() && std::string_view("wWsSdDbBpPX").find(text[i + 1]) != std::string_view::npos) ++count;
      ++i;
    } else if (c == '.') {
      // A component that is "." or ".." of a path.
      std::size_t end = text.find_first_not_of('.', i);
      if (end == std::string_view::npos) end = text.size();
      bool component = end - i <= 2 && (i == 0 || text[i - 1] == '/') && (end == text.size() || text[end] == '/');
      if (!component) count += end - i;
      i = end - 1;
    } else if (c == '[') {
      ++count;
      // The bracket's end: a "]" first (or after "^") is one of its members.
      std::size_t k = i + 1;
      if (k < text.size() && text[k] == '^') ++k;
      if (k < text.size() && text[k] == ']') ++k;
      while (k < text.size() && text[k] != ']') k += text[k] == '[' && k + 1 < text.size() && text[k + 1] == ':' ? 2 : 1;
      i = k;
    } else if (c == '|') {
      ++count;
    }
  }
  return count;
}
bool few_wildcards(std::string_view text) { return wildcards(text) <= kMaxWildcards; }

// Whether zsh under MAGIC_EQUAL_SUBST (which a start-up file may set) may
// expand part of the word: after the first unquoted "=", a value that
// begins with "=" or "~", or has one after a ":", is expanded as an
// assignment's would be ("--exclude-dir==ls" passes "--exclude-dir=/usr/bin/ls").
bool equal_subst(const Word& word) {
  const std::string& t = word.text;
  std::size_t eq = 0;
  while (eq < t.size() && (t[eq] != '=' || word.quoted[eq])) ++eq;
  if (eq >= t.size()) return false;
  for (std::size_t k = eq + 1; k < t.size(); ++k) {
    bool starts = k == eq + 1 || (t[k - 1] == ':' && !word.quoted[k - 1]);
    if (starts && !word.quoted[k] && (t[k] == '=' || t[k] == '~')) return true;
  }
  return false;
}

// The text of a regular file of at most 64 KiB, or nothing.
std::optional<std::string> small_file(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > (64 << 10))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::nullopt;
  return text;
}

// Whether each line of an ignore file is one rg surely takes for a glob,
// so that it prints none of them in an error: plain characters, no
// escapes, brackets closed and with ranges in order, braces closed and not
// inside one another, and "**" only as a whole name.
bool globs_only(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    bool braced = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      if (c == '*' && i + 1 < line.size() && line[i + 1] == '*') {
        bool whole = (i == 0 || line[i - 1] == '/') && (i + 2 == line.size() || line[i + 2] == '/');
        if (!whole) return false;
        ++i;
      } else if (c == '{') {
        if (braced) return false;
        braced = true;
      } else if (c == '}') {
        if (!braced) return false;
        braced = false;
      } else if (c == '[') {
        std::size_t k = i + 1;
        if (k < line.size() && (line[k] == '!' || line[k] == '^')) ++k;
        if (k < line.size() && line[k] == ']') ++k;
        for (; k < line.size() && line[k] != ']'; ++k) {
          if (line[k] < 0x20 || line[k] > 0x7e || line[k] == '\\' || line[k] == '[' || line[k] == '/') return false;
          if (line[k] == '-' && k + 1 < line.size() && line[k + 1] != ']' && line[k - 1] > line[k + 1]) return false;
        }
        if (k >= line.size()) return false;
        i = k;
      }
    }
    if (braced) return false;
  }
  return true;
}

// The ignore file that git's settings (their text) name: its path, empty
// when they name none, nothing when the check cannot tell (a setting
// another file may make, or a value it does not read plainly).
std::optional<std::string> excludes_file(std::string_view settings, const std::string& home) {
  std::string named;
  while (!settings.empty()) {
    auto end = settings.find('\n');
    std::string line(settings.substr(0, end));
    settings.remove_prefix(end == std::string_view::npos ? settings.size() : end + 1);
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("include") != std::string::npos) return std::nullopt;
    auto key = lower.find_first_not_of(" \t");
    if (key == std::string::npos || !lower.substr(key).starts_with("excludesfile")) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string value = line.substr(equals + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.find_first_of("\"\\$;#") != std::string::npos) return std::nullopt;
    if (value.starts_with("~/")) value = home + value.substr(1);
    if (!value.starts_with("/")) return std::nullopt;
    named = value;
  }
  return named;
}

// Words that zsh's start-up files commonly make global aliases of, which
// zsh replaces wherever they stand: runs of dots ("..." for "../.."), and
// the capitals of the common aliases ("G" for "| grep", "L" for "| less").
bool global_alias(const Word& word) {
  if (std::find(word.quoted.begin(), word.quoted.end(), true) != word.quoted.end()) return false;
  const std::string& t = word.text;
  if (t.size() >= 3 && t.find_first_not_of('.') == std::string::npos) return true;
  static constexpr std::string_view kCapitals[] = {"G",  "L",  "H",  "T",  "M",  "P",   "S",  "X",  "N",
                                                   "LL", "CA", "NE", "NUL", "ND", "NF", "C",  "W",  "R"};
  return std::find(std::begin(kCapitals), std::end(kCapitals), t) != std::end(kCapitals);
}

// A regular expression for the C library's matcher (nl -b p, diff -I, find
// -regex), which backtracks: no groups, alternatives or intervals, whose
// matching can take time that grows as a power of the line's length.
bool plain_regex(std::string_view text) { return text.find_first_of("(){}|") == std::string_view::npos; }

// A pattern for a matcher that backtracks (grep -P, rg -P): it tries each
// way a group, an alternative or a repetition may match, again from each
// place of a line, in time that grows as a power of the line's length for
// "(a|aa)+$" and with its square for "a.*b". Only characters, brackets and
// the escapes of one character, none repeated: each place is tried in a
// time the pattern's length bounds.
bool literal_perl_pattern(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || std::string_view("()|*+?{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
    if (c != '\\') continue;
    if (++i == text.size()) return false;
    auto next = static_cast<unsigned char>(text[i]);
    if (!std::ispunct(next) && std::string_view("dDwWsShHvVbB").find(static_cast<char>(next)) == std::string_view::npos)
      return false;
  }
  return true;
}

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


// The programs that print names, places or texts and read no file's
// contents (file reads a little of each, within its own bounds).
bool reads_contents(std::string_view program) {
  for (std::string_view name : {"ls", "stat", "du", "realpath", "readlink", "tree", "file", "dirname", "basename",
                                "date", "uname", "pwd", "whoami", "tr", "df"})
    if (program == name) return false;
  return true;
}

// The filters that read their standard input when given no file.
bool reads_standard_input(std::string_view program) {
  for (std::string_view name : {"cat", "cut", "wc", "nl", "head", "tail", "sort", "uniq", "sed", "tr"})
    if (program == name) return true;
  return false;
}

// A sed script that only prints lines by number: commands "p" joined by
// ";", each after no address, a line number or "$", or two of them joined
// by ",".
bool line_script(std::string_view script) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < script.size() && script[i] == ' ') ++i;
  };
  auto address = [&] {
    if (i < script.size() && script[i] == '$') {
      ++i;
      return true;
    }
    std::size_t start = i;
    while (i < script.size() && script[i] >= '0' && script[i] <= '9') ++i;
    return i > start;
  };
  // Each "p" prints its lines once more.
  std::size_t prints = 0;
  for (;;) {
    blanks();
    if (address()) {
      if (i < script.size() && script[i] == ',') {
        ++i;
        if (!address()) return false;
      }
    }
    blanks();
    if (i >= script.size() || script[i] != 'p' || ++prints > kMaxLinePrints) return false;
    ++i;
    blanks();
    if (i == script.size()) return true;
    if (script[i] != ';') return false;
    ++i;
  }
}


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

// Whether jq may print in colour: where -C or --color-output is given
// last of it and -M, and where neither is, since it colours whatever it
// prints to a terminal, and a runtime may run its commands in one.
bool jq_colours(const Parsed& parsed) {
  for (auto it = parsed.given.rbegin(); it != parsed.given.rend(); ++it) {
    if (it->first == "--color-output") return true;
    if (it->first == "--monochrome-output") return false;
  }
  return true;
}

std::size_t least_match(const std::vector<std::string>& patterns, bool fixed);

// Whether grep or rg may colour what it prints where its output is a
// terminal: grep where --color is given without "never", rg unless told
// "never".
bool colours_may_show(std::string_view name, const Parsed& parsed) {
  std::optional<std::string> given;
  for (auto it = parsed.given.rbegin(); it != parsed.given.rend(); ++it)
    if (it->first == "--color" || it->first == "--colour") {
      given = it->second;
      break;
    }
  const bool off = given && (*given == "never" || *given == "no" || *given == "none");
  return name == "rg" ? !off : given && !off;
}

// A pattern grep matches in one length only wherever it matches: plain
// characters, and punctuation escaped, none of the characters that repeat,
// group, choose or stand for several (in either syntax), nor the escapes of
// classes and word edges.
bool literal_grep_pattern(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::string_view(".[*+?{}|()").find(c) != std::string_view::npos) return false;
    if (c != '\\') continue;
    if (++i == text.size()) return false;
    auto next = static_cast<unsigned char>(text[i]);
    if (!std::ispunct(next) || std::string_view("+?{}|()<>'`").find(static_cast<char>(next)) != std::string_view::npos)
      return false;
  }
  return true;
}

// Whether grep -w searches for a plain text as a regular expression: a
// match inside a run of word characters is no whole word, and grep looks
// again from the next place, in time for each byte it reads however long
// the lines (1,000,000 "a" in lines of 100 to 100,000 take 0.13 to 0.3 s
// for "aa", with -i as well; as fixed strings, or with -x, a hundredth).
// kWordLiteralWork is that time in nanoseconds for each byte, as
// kMaxLineWork counts it.
constexpr std::size_t kWordLiteralWork = 600;
// How grep reads its patterns where it looks for whole words (-w without
// -x, which overrides it, nor Perl's syntax): as fixed strings (-F, or
// fgrep), and whether another syntax is named beside them. None where it
// makes no such search.
struct WordSearch {
  bool fixed = false;
  bool syntax = false;
};
std::optional<WordSearch> word_search(std::string_view name, const Parsed& parsed) {
  if (name != "grep" && name != "egrep" && name != "fgrep") return std::nullopt;
  if (!parsed.has("--word-regexp") || parsed.has("--line-regexp") || parsed.has("--perl-regexp")) return std::nullopt;
  WordSearch search{.fixed = name == "fgrep"};
  for (const auto& given : parsed.given) {
    if (given.first == "--fixed-strings") search.fixed = true;
    if (given.first == "--extended-regexp" || given.first == "--basic-regexp") search.syntax = true;
  }
  return search;
}

bool word_search_restarts(std::string_view name, const Parsed& parsed) {
  auto search = word_search(name, parsed);
  return search && (!search->fixed || search->syntax);
}

// Whether grep looks for whole words (-w without -x, which overrides it)
// with patterns that may match in several lengths at one place: neither
// fixed strings (-F, or fgrep, with no other syntax given), nor Perl's
// literal patterns, nor only literal ones, or patterns from a file.
bool word_search_retries(std::string_view name, const Parsed& parsed) {
  auto search = word_search(name, parsed);
  if (!search || (search->fixed && !search->syntax)) return false;
  return !parsed.pattern_files.empty() ||
         !std::all_of(parsed.patterns.begin(), parsed.patterns.end(),
                      [](const std::string& p) { return literal_grep_pattern(p); });
}

// The most bytes a program may print for each byte of the `read` bytes it
// reads, where it prints a text of its own again for each line or match:
// a line, and a match printed alone, may be one byte long. 0 where no
// option does so beyond what the output bound already holds (the path
// grep and rg print on each line is counted as its files are read).
std::size_t printed_per_byte(const Program& program, const Parsed& parsed, std::size_t read,
                             std::string_view jq_program) {
  const std::string_view name = program.name;
  if ((name == "grep" || name == "egrep" || name == "fgrep" || name == "rg") && parsed.has("--only-matching")) {
    // Each match and its line break, after its number fields and the
    // text that replaces it.
    std::size_t per = 2;
    // rg's --column prints the line's number too. With -T grep pads each
    // number to the widest its input may make it, which from a pipe is the
    // widest there is.
    bool column = parsed.has("--column");
    const std::size_t wide = parsed.has("--initial-tab") ? kMaxNumberWidth : decimal_digits(read);
    for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
      if (field) per += wide + 1;
    if (parsed.has("--initial-tab")) per += 8;
    if (auto replaced = parsed.value("--replace")) per += replaced->size();
    // On a terminal: a carriage return at each line's end, rg's number of
    // the line, and colour codes around each field and match.
    std::size_t fields = 0;
    for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
      if (field) ++fields;
    per += 1;
    if (name == "rg" && !parsed.has("--no-line-number") && !parsed.has("--line-number") && !column) {
      per += decimal_digits(read) + 1;
      ++fields;
    }
    if (colours_may_show(name, parsed)) per += (name == "rg" ? 13 : 28) * (fields + 1) + 17;
    // A match is as long as its patterns make it, and each byte of it was
    // read.
    std::size_t least = std::max<std::size_t>(
        parsed.pattern_files.empty() ? least_match(parsed.patterns, parsed.has("--fixed-strings")) : 0, 1);
    return (per + least - 1) / least;
  }
  if (name == "diff") {
    bool expanded = parsed.has("--expand-tabs");
    // Side by side, every line is padded to the width: with spaces where
    // tabs are expanded, with a tab for each eight columns otherwise.
    if (parsed.has("--side-by-side")) {
      std::size_t width = width_given(parsed, "--width", 130);
      return expanded ? width + 1 : width / 8 + 4;
    }
    // A tab alone on its line comes out as up to a tab stop of spaces.
    if (expanded) return width_given(parsed, "--tabsize", 8) + 3;
    return 0;
  }
  if (name == "nl") {
    // Each line gets its number, padded to the width, and the separator
    // (a blank of the same width where the line is not numbered). A number
    // it starts from or adds may be wider than the width.
    std::size_t digits_wide = parsed.has("--starting-line-number") || parsed.has("--line-increment")
                                  ? kMaxNumberWidth
                                  : decimal_digits(read);
    std::size_t width = std::max(width_given(parsed, "--number-width", 6), digits_wide);
    std::size_t separator = parsed.value("--number-separator") ? parsed.value("--number-separator")->size() : 1;
    return width + separator + 1;
  }
  if (name == "jq") {
    // Each byte of what comes out compact may be a value, key, comma or
    // bracket of its own, and the program's output holds its input
    // `growth` times over at most; colours put their codes around each.
    // Indented, each is a line of its own, and each line starts with two
    // spaces for each level it lies in: the levels the parser takes, and
    // those the program builds around them.
    auto cost = jq_program_cost(jq_program);
    std::size_t growth = cost ? cost->growth : kOutputFactor;
    std::size_t colour = jq_colours(parsed) ? kJqColourBytes : 0;
    // Each of its values may be one the program writes itself, in place of
    // a one-byte value of the input.
    std::size_t token = std::max<std::size_t>(cost ? cost->literal : 1, 1);
    if (parsed.compact) return colour == 0 ? 0 : growth * (token + colour);
    std::size_t levels = kMaxJqLevels +
                         static_cast<std::size_t>(std::count_if(jq_program.begin(), jq_program.end(),
                                                                [](char c) { return c == '[' || c == '{'; })) +
                         (parsed.has("--slurp") ? 1 : 0);
    return growth * (2 * levels + 2 + colour);
  }
  return 0;
}

// The time nl and sed take for each line they read, in nanoseconds of a
// processor: a file of 60 MB of empty lines takes 6 s in nl -ba on a
// machine busy on half its cores (4.3 s with -b pa, 2 s with -b t, to
// nowhere), 3.3 s in sed -n '$p', 3 s in sed -n p; cat -n, uniq, cut, tr,
// head, tail, wc and grep take under a second and a half on it.
std::size_t line_work(std::string_view name) {
  if (name == "nl") return 250;
  if (name == "sed") return 150;
  return 0;
}

// Whether diff is told to take lines for the same that differ in their
// bytes.
bool compares_lines_loosely(const Parsed& parsed) {
  for (std::string_view option :
       {"--ignore-case", "--ignore-tab-expansion", "--ignore-trailing-space", "--ignore-space-change",
        "--ignore-all-space", "--ignore-blank-lines", "--ignore-matching-lines", "--strip-trailing-cr"})
    if (parsed.has(option)) return true;
  return false;
}

// a * b, or SIZE_MAX where that does not fit.
std::size_t times_at_most(std::size_t a, std::size_t b) {
  if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
  return a * b;
}
std::size_t sum_at_most(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The time a program that writes each line on its own takes for each line
// it writes, in nanoseconds as kMaxLineWork counts them: with
// --line-buffered grep makes a write of each line (16,000,000 empty lines
// take 12 to 16 s into a pipe or a file, where blocks take half a second);
// and where its output is a terminal, which a runtime may give it, stdio
// writes each line a program prints through it, and the terminal takes
// each as a write of its own (4,000,000 empty lines take 6 to 10 s in grep,
// cut, uniq, sed and sort, 10 to 17 s in nl, the same bytes in blocks one
// and a half). cat, head, tail and tr write their output in blocks there
// too, and the terminal takes time for each line break in them (see
// terminal_break_work); the programs that print names print at most a
// walk's entries.
constexpr std::size_t kFlushedLineWork = 1500;
constexpr std::size_t kTerminalLineWork = 3000;

// The time a terminal takes for each line break a program writes to it in
// blocks, in nanoseconds as kMaxLineWork counts them: 60,000,000 empty
// lines take cat, head and tail 22 to 32 s there (the same bytes without
// line breaks less than a second), and cat -n, whose lines are numbered,
// 16,000,000 in 22 s.
constexpr std::size_t kTerminalBreakWork = 1000;
constexpr std::size_t kTerminalNumberedBreakWork = 3000;
std::size_t terminal_break_work(std::string_view name, const Parsed& parsed) {
  if (name == "cat") return parsed.has("--number") || parsed.has("n") ? kTerminalNumberedBreakWork : kTerminalBreakWork;
  if (name == "head" || name == "tail" || name == "tr") return kTerminalBreakWork;
  return 0;
}

// Whether the program writes its output line by line to a terminal.
bool writes_each_line(std::string_view name) {
  for (std::string_view each : {"grep", "egrep", "fgrep", "rg", "cut", "uniq", "nl", "sed", "sort", "diff"})
    if (name == each) return true;
  return false;
}

// What the lines a sed script prints with its "p" commands (see
// line_script) come to for `lines` lines read: each "p" after no address
// prints every line, after one address one line, and after a range the
// lines between, or one where the range ends before it begins or begins
// at the last line; without -n every line is printed as well.
std::size_t script_lines(std::string_view script, bool quiet, std::size_t lines) {
  std::size_t total = quiet ? 0 : lines;
  std::size_t i = 0;
  auto address = [&]() -> std::optional<std::size_t> {
    while (i < script.size() && script[i] == ' ') ++i;
    if (i < script.size() && script[i] == '$') {
      ++i;
      return SIZE_MAX;
    }
    std::size_t start = i;
    std::size_t number = 0;
    while (i < script.size() && script[i] >= '0' && script[i] <= '9') {
      number = sum_at_most(times_at_most(number, 10), static_cast<std::size_t>(script[i] - '0'));
      ++i;
    }
    if (i == start) return std::nullopt;
    return number;
  };
  while (i < script.size()) {
    std::size_t printed = lines;
    if (auto first = address()) {
      printed = 1;
      if (i < script.size() && script[i] == ',') {
        ++i;
        auto last = address();
        if (*first != SIZE_MAX && last && *last == SIZE_MAX) printed = lines;
        else if (*first != SIZE_MAX && last && *last >= *first) printed = *last - *first + 1;
      }
    }
    total = sum_at_most(total, std::min(printed, lines));
    auto next = script.find(';', i);
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  return total;
}

// The most lines a program prints from `lines` lines it reads, of which
// `runs` begin a run of lines unlike the line before, from `files` files
// and `read` bytes; SIZE_MAX where the check does not bound them so (each
// byte may end one). A search prints each line at most once, and a
// separator for each group of context; each match alone with -o; uniq a
// line for each run but with -D, --all-repeated and --group, which print
// every line and a blank line between groups; diff each line of both sides
// at most once, and the headers and separators of its hunks.
std::size_t lines_output(std::string_view name, const Parsed& parsed, std::size_t lines, std::size_t runs,
                         std::size_t files, std::size_t read, std::string_view script) {
  // rg heads each file's lines with its path, after a blank line.
  if (name == "rg") lines = sum_at_most(lines, times_at_most(2, files));
  if (name == "grep" || name == "egrep" || name == "fgrep" || name == "rg") {
    if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
        parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
        parsed.has("--files") || parsed.has("--type-list"))
      return 0;
    if (parsed.has("--only-matching")) return read;
    for (std::string_view option : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4", "5",
                                    "6", "7", "8", "9"})
      if (parsed.has(option)) return times_at_most(2, lines);
    return lines;
  }
  if (name == "head" || name == "tail") {
    // -n N: N lines of each file at most (the first N, or the last),
    // unless -c counts bytes instead.
    auto count = parsed.value("--lines");
    if (count && !parsed.has("--bytes") && !count->empty() && count->size() <= 18 &&
        std::all_of(count->begin(), count->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        !parsed.has("--zero-terminated"))
      return std::min(lines, times_at_most(std::stoull(*count), files));
    return lines;
  }
  if (name == "cut") {
    // An output delimiter with line breaks or TABs in it is written
    // between every two fields or ranges, and a field may be a byte.
    const auto delimiter = parsed.value("--output-delimiter");
    const std::size_t breaks =
        delimiter ? static_cast<std::size_t>(std::count_if(delimiter->begin(), delimiter->end(),
                                                           [](char c) { return c == '\n' || c == '\t'; }))
                  : 0;
    return sum_at_most(lines, times_at_most(breaks, read));
  }
  if (name == "nl" || name == "sort" || name == "cat") return lines;
  if (name == "uniq") {
    if (parsed.has("D") || parsed.has("--all-repeated") || parsed.has("--group")) return times_at_most(2, lines);
    // Its lines end in a zero byte with -z, and the runs of lines that
    // end in a line break say nothing of theirs.
    return parsed.has("--zero-terminated") ? lines : runs;
  }
  if (name == "sed") return script_lines(script, parsed.has("--quiet") || parsed.has("--silent"), lines);
  if (name == "diff") {
    if (parsed.has("--brief")) return 0;
    // A hunk holds a line of one side at least; its header and separator
    // (three lines in the context format) go with it.
    bool context = parsed.has("c") || parsed.has("--context") || parsed.has("C");
    return times_at_most(context ? 4 : 2, lines);
  }
  return SIZE_MAX;
}

// The most bytes a program prints for each byte of the `read` bytes it
// takes, from its files and from a pipe together: what each line may carry
// beyond its own text (numbers, names, padding, markers), where a line may
// be one byte long; what jq's program builds for each value. 0 for the
// programs whose output does not grow with what they read (wc, ls, stat,
// the names a walk prints), which `fixed_output` bounds. `script` is jq's
// program or sed's script.
std::size_t output_per_byte(const Program& program, const Parsed& parsed, std::size_t read,
                            std::string_view script) {
  const std::string_view name = program.name;
  const std::size_t per = printed_per_byte(program, parsed, read, script);
  const std::size_t number = std::max<std::size_t>(decimal_digits(read), 7) + 1;
  bool grep = name == "grep" || name == "egrep" || name == "fgrep" || name == "rg";
  bool colour = std::any_of(parsed.given.begin(), parsed.given.end(), [](const auto& g) {
    return (g.first == "--color" || g.first == "--colour") && g.second != "never";
  });
  if (name == "cat") {
    bool shown = parsed.has("--show-all") || parsed.has("--show-nonprinting") || parsed.has("e") || parsed.has("t");
    // "M-^X" for a byte past ASCII, "^I" for a tab, "$" at each end.
    std::size_t each = shown ? 4 : parsed.has("--show-tabs") ? 2 : 1;
    if (parsed.has("--show-all") || parsed.has("e") || parsed.has("--show-ends")) ++each;
    if (parsed.has("--number") || parsed.has("--number-nonblank")) each += number;
    return each;
  }
  if (name == "cut") {
    auto delimiter = parsed.value("--output-delimiter");
    return 1 + (delimiter ? delimiter->size() : 0);
  }
  if (name == "tr" || name == "head" || name == "tail") return 1;
  if (name == "sort") {
    // --debug underlines each key of each line, and the line itself.
    return parsed.has("--debug") ? 3 + 2 * parsed.sort_keys : 1;
  }
  if (name == "uniq") {
    std::size_t each = 1;
    if (parsed.has("--count")) each += number;
    // A blank line between groups, and before and after them.
    if (parsed.has("--group") || parsed.has("--all-repeated")) each += 2;
    return each;
  }
  if (name == "sed") {
    // Each "p" prints its lines once more, and without -n each is printed.
    auto prints = static_cast<std::size_t>(std::count(script.begin(), script.end(), 'p'));
    return prints + (parsed.has("--quiet") || parsed.has("--silent") ? 0 : 1);
  }
  if (name == "nl") return per;
  if (grep) {
    if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
        parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
        parsed.has("--files") || parsed.has("--type-list"))
      return 0;
    std::size_t each = std::max<std::size_t>(per, 1);
    if (per == 0) {
      bool column = parsed.has("--column");
      const std::size_t field_bytes = parsed.has("--initial-tab") ? std::max(number, kMaxNumberWidth + 1) : number;
      for (bool field : {parsed.has("--line-number") || column, parsed.has("--byte-offset"), column})
        if (field) each += field_bytes;
      if (parsed.has("--initial-tab")) each += 8;
      // On a terminal rg numbers each line, and a carriage return ends it.
      if (name == "rg" && !parsed.has("--no-line-number") && !parsed.has("--line-number") && !column) each += number;
      each += 1;
    }
    // The name of standard input, or the label given for it.
    if (parsed.has("--with-filename") || parsed.has("--label") || name == "rg") {
      auto label = parsed.value("--label");
      each += (label ? label->size() : std::string_view("(standard input)").size()) + 1;
    }
    // Context lines come in groups between separators.
    bool context_given = false;
    for (std::string_view context : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4",
                                     "5", "6", "7", "8", "9"})
      if (parsed.has(context)) {
        context_given = true;
        auto separator = parsed.value("--group-separator");
        each += (separator ? separator->size() : 2) + 1;
        break;
      }
    each += colour || colours_may_show(name, parsed) ? 64 : 0;
    if (per != 0) return each;
    // What comes around each line, shared by the bytes of the shortest line
    // the patterns match.
    std::size_t least = 0;
    if (!parsed.has("--invert-match") && !context_given && parsed.pattern_files.empty() &&
        !parsed.has("--multiline"))
      least = least_match(parsed.patterns, parsed.has("--fixed-strings"));
    return 1 + (each - 1 + least) / (least + 1);
  }
  if (name == "diff") {
    // Each line again with its marker, each hunk with its line numbers
    // and a function's line.
    std::size_t each = std::max(per, number + 16);
    if (parsed.has("--show-c-function") || parsed.has("--show-function-line")) each += 48;
    return each + (colour ? 32 : 0);
  }
  if (name == "jq") return std::max(per, kOutputFactor);
  return 0;
}

// What a program prints beyond what grows with its input: for each place
// it is given a line of its own (`line`, and the place's name twice:
// head's headers, diff's), and the names taken from the command's names
// budget (`names`).
std::size_t fixed_output(std::span<const Word* const> places, std::size_t line, std::size_t names) {
  std::size_t bytes = line;
  for (const Word* place : places) bytes = sum_at_most(bytes, line + 2 * place->text.size());
  return sum_at_most(bytes, names);
}

// The fewest characters a line needs for one of `patterns` to match in it:
// each character of a pattern of plain letters, digits and punctuation
// (and ".", any one character) matches one at least, however the case is
// folded; any other pattern may match an empty line.
std::size_t least_match(const std::vector<std::string>& patterns, bool fixed) {
  if (patterns.empty()) return 0;
  std::size_t least = SIZE_MAX;
  for (const auto& given : patterns) {
    std::string_view rest = given;
    // A pattern with a line break is one pattern for each line of it.
    while (true) {
      auto end = rest.find('\n');
      std::string_view one = rest.substr(0, end);
      std::size_t characters = 0;
      for (unsigned char c : one) {
        constexpr std::string_view kPlain = " _-:/=,;'\"#@%&~!<>.";
        bool plain = std::isalnum(c) || c >= 0x80 || kPlain.find(static_cast<char>(c)) != std::string_view::npos;
        if (!plain && !fixed) return 0;
        // A UTF-8 character is counted by its first byte.
        if ((c & 0xC0) != 0x80) ++characters;
      }
      least = std::min(least, characters);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return least;
}

// What grep or rg prints around each line it prints, in each way its output
// may go: to a pipe, and to a terminal, where a runtime may run it, with
// colours where they are not turned off (grep's --color without "never";
// rg's unless told "never"), a carriage return at each line's end and, for
// rg, line numbers and a heading for each file. None for the forms that
// print no lines (counts, names, -o, which `printed_per_byte` bounds).
// `names`: it may print a file's path on each line.
constexpr std::size_t kOmittedLineBytes = 64;
std::vector<LinePrint> line_prints(std::string_view name, const Parsed& parsed, bool names) {
  if (parsed.has("--count") || parsed.has("--count-matches") || parsed.has("--files-with-matches") ||
      parsed.has("--files-without-match") || parsed.has("--quiet") || parsed.has("--silent") ||
      parsed.has("--files") || parsed.has("--type-list") || parsed.has("--only-matching"))
    return {};
  const bool rg = name == "rg";
  const bool colour = colours_may_show(name, parsed);
  bool context = false;
  for (std::string_view option : {"--after-context", "--before-context", "--context", "0", "1", "2", "3", "4", "5",
                                  "6", "7", "8", "9"})
    context = context || parsed.has(option);
  LinePrint pipe;
  const bool column = parsed.has("--column");
  pipe.fields = (parsed.has("--line-number") || column ? 1 : 0) + (parsed.has("--byte-offset") ? 1 : 0) +
                (column ? 1 : 0);
  pipe.path = names && !parsed.has("--no-filename") && !(rg && parsed.has("--heading"));
  pipe.heading = rg && names && !parsed.has("--no-filename") && parsed.has("--heading");
  pipe.fixed = parsed.has("--initial-tab") ? 8 : 0;
  // Context lines come in groups between separators, a group one line or
  // more, and any line may be one.
  if (context) {
    auto separator = parsed.value("--group-separator");
    pipe.fixed += (separator ? separator->size() : 2) + 1;
  }
  if (!parsed.has("--invert-match") && !context && parsed.pattern_files.empty() && !parsed.has("--multiline"))
    pipe.least = least_match(parsed.patterns, parsed.has("--fixed-strings"));
  if (auto replaced = parsed.value("--replace"); rg && replaced) pipe.each_match += replaced->size();
  // rg prints a line wider than --max-columns as a message of its own,
  // however short the line.
  if (rg && width_given(parsed, "--max-columns", 0) != 0) pipe.fixed += kOmittedLineBytes;
  LinePrint terminal = pipe;
  terminal.fixed += 1;
  if (rg) {
    // On a terminal rg numbers the lines, and heads each file's lines with
    // its path.
    if (!parsed.has("--no-line-number") && !parsed.has("--line-number") && !column) ++terminal.fields;
    terminal.path = names && !parsed.has("--no-filename") && parsed.has("--no-heading");
    terminal.heading = names && !parsed.has("--no-filename") && !parsed.has("--no-heading");
  }
  if (colour) {
    // The codes around each field and its separator, the group separator
    // and each match, as each program writes them unless told otherwise.
    std::size_t field = rg ? 13 : 28;
    terminal.fixed += field * (terminal.fields + (terminal.path ? 1 : 0)) + (context ? 14 : 0);
    terminal.each_match += 17;
  }
  return {pipe, terminal};
}

// What `read` bytes, printed at most `per_byte` times over, print beyond
// kOutputFactor times themselves: that comes out of the command's
// allowance.
std::size_t overprinted(std::size_t read, std::size_t per_byte) {
  if (per_byte <= kOutputFactor) return 0;
  return times_at_most(per_byte - kOutputFactor, read);
}

// The parts the time one command may take is counted in. A cost that grows
// faster than the bytes a program reads (diff's product of its sides, grep
// -w's retries, jq's builtins, sort) is bounded on its own by what runs in
// a few seconds; the programs of one command run one after another, or
// share the processors in a pipe, so their times add up: each takes from
// the command's parts the share of its own bound its cost is.
constexpr std::uint64_t kTimeParts = std::uint64_t{1} << 32;

class Checker {
 public:
  Checker(std::string cwd, const ReadablePlaces& places, const RuntimeShell& shell)
      : cwd_(std::move(cwd)), places_(places), shell_(shell) {}

  // One simple command, its words as the command gives them; `piped`: its
  // standard input is the output of the command before it; `pipes_on`: its
  // output goes into the command after it.
  bool check(std::span<const Word> words, bool piped, bool pipes_on);

 private:
  std::optional<std::vector<std::vector<std::vector<Word>>>> readings(std::span<const Word> words);
  std::optional<std::vector<std::string>> matches_below(const Word& word, std::size_t at, bool& sure);
  bool judge(const std::string& name, std::span<const Word> args);
  bool listed(const Program& program, std::span<const Word> args);
  bool both_readings(const Program& program, std::span<const Word> args, const Parsed& parsed, std::size_t skipped);
  bool find(std::span<const Word> args);

  // Whether the place the word names may be read; with `walk`, a folder as
  // the tree it walks. Once the shell may have moved, only an absolute path
  // names a place the check knows. What a program that reads files takes
  // from them comes out of the command's bytes.
  bool path(const Word& word, const TreeWalk* walk = nullptr) {
    if (!judge_path(word, walk)) return false;
    judged_.insert(&word);
    return true;
  }
  bool judge_path(const Word& word, const TreeWalk* walk) {
    if (shell_.may_have_moved && !word.text.starts_with("/")) return false;
    if (!tidy_path(word.text)) return false;
    // Each name and link on the way takes the check's time, as a walk's
    // entry does.
    std::vector<std::string> passed;
    auto real = resolve_on_disk(word.text, cwd_, &passed, &visits_);
    if (!real || !places_.passable(passed, &visits_)) return false;
    // Where the program shows only the place's own name and size, a
    // secret's name in the working folder shows no more than "ls -la"
    // does of it.
    if (own_name_only_ && places_.inside_work(*real) && !places_.readable(*real)) {
      if (budget_ == 0) return false;
      --budget_;
      return printed(word.text);
    }
    if (walk != nullptr && folder(*real)) {
      TreeWalk shown = *walk;
      shown.shown = word.text;
      while (shown.shown.size() > 1 && shown.shown.ends_with("/")) shown.shown.pop_back();
      if (shown.contents) shown.bytes = &bytes_;
      shown.names_lines = names_lines_;
      shown.line_prints = &line_prints_;
      shown.lines_budget = &printed_;
      shown.visits = &visits_;
      if (printing_) shown.printed = &printed_;
      if (ignore_files_ && !ignore_files_above(*real)) return false;
      std::vector<std::pair<std::string, std::size_t>> files;
      if (shown.contents) shown.read_files = &files;
      const std::size_t at = bytes_;
      if (!places_.tree_readable(*real, shown, budget_)) return false;
      files_read_ = sum_at_most(files_read_, at - bytes_);
      for (const auto& [file, size] : files) count(file, size);
      return true;
    }
    if (!places_.readable_on_disk(*real)) return false;
    if (!printed(word.text)) return false;
    if (lists_ && folder(*real)) return listing_fits(*real);
    if (!reads_) return true;
    std::size_t size = file_size(*real);
    std::size_t over = 0;
    for (const LinePrint& way : line_prints_) over = std::max(over, lines_overprinted(way, size, word.text.size()));
    if (!take_printed(over)) return false;
    const std::size_t file = size;
    if (names_lines_) size = lines_named(size, word.text.size());
    if (size > bytes_) return false;
    bytes_ -= size;
    files_read_ = sum_at_most(files_read_, size);
    count(*real, file);
    return true;
  }
  // Adds the lines of the file at `real`, of `size` bytes, to those the
  // program reads.
  // The check reads at most kCountedBytes for the whole command; past
  // them each byte counts for a line.
  void count(const std::string& real, std::size_t size) {
    auto known = counted_.find(real);
    if (known == counted_.end() || known->second.first != size) {
      LineCount counts{sum_at_most(size, 1), sum_at_most(size, 1)};
      if (size <= counting_) {
        counting_ -= size;
        counts = count_lines(real, size);
      }
      known = counted_.insert_or_assign(real, std::pair{size, counts}).first;
    }
    lines_ = sum_at_most(lines_, known->second.second.lines);
    runs_ = sum_at_most(runs_, known->second.second.runs);
    ++files_;
  }
  // Takes what the program prints for the place it is given as `text`
  // from the bytes the command may print, where it prints names.
  bool printed(const std::string& text) {
    if (!printing_) return true;
    std::string at = text.starts_with("/") ? text : cwd_ + "/" + text;
    struct stat status {};
    bool link = ::lstat(at.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    auto bytes = entry_printed(*printing_, text, at, link, 0);
    return bytes && take_printed(*bytes);
  }
  bool take_printed(std::size_t bytes) {
    if (bytes > printed_) return false;
    printed_ -= bytes;
    return true;
  }
  // Takes the share of the command's time that `cost` is of `bound`, the
  // most the cost may be where the program runs alone.
  bool take_time(std::size_t cost, std::size_t bound) {
    if (cost == 0) return true;
    if (cost > bound) return false;
    auto share = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(cost) * kTimeParts + bound - 1) / bound);
    if (share > time_) return false;
    time_ -= share;
    return true;
  }
  // Takes the entries du goes past below the place `real` from the check's
  // own and the command's time; those of the folders `seen` holds it passes
  // by (see entries_gone_through).
  // With `patterns` patterns to leave out, du matches each against each
  // entry's whole path as it shows it, from `shown` names for the place's.
  bool gone_through(const std::string& real, bool follows, std::set<std::pair<dev_t, ino_t>>* seen,
                    std::size_t patterns = 0, std::size_t shown = 0) {
    std::size_t path_names = 0;
    auto entries = entries_gone_through(real, follows, seen, visits_, patterns != 0 ? &path_names : nullptr, shown);
    return entries && take_time(*entries, kMaxDuEntries) &&
           (patterns == 0 ||
            take_time(times_at_most(times_at_most(kDuExcludeNameWork, patterns), path_names), kMaxLineWork));
  }
  // A word that names no file, unless a glob made it: then it is a name
  // the shell found, and that must be readable.
  bool names(const Word& word) { return !word.matched || path(word); }

  static bool folder(const std::string& real) {
    struct stat status {};
    return ::stat(real.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  // The places of the program being judged that have been judged.
  std::set<const Word*> judged_;
  std::string cwd_;
  const ReadablePlaces& places_;
  const RuntimeShell& shell_;
  std::size_t budget_ = kMaxWalkEntries;
  std::size_t bytes_ = kMaxReadBytes;
  std::size_t visits_ = kMaxWalkVisits;
  // The bytes of names, paths and their fields the command may print, and
  // all else its programs print beyond kOutputFactor times what they read:
  // one allowance for the whole command.
  std::size_t printed_ = kOutputAllowance;
  // The parts of the command's time its costs have not yet taken.
  std::uint64_t time_ = kTimeParts;
  // What the program being judged reads from its files: the bytes as they
  // are taken from the command's, the lines and the runs of lines unlike
  // the one before (see count_lines), the files; each file's size and
  // counts, once counted.
  std::size_t files_read_ = 0;
  std::size_t lines_ = 0;
  std::size_t runs_ = 0;
  std::size_t files_ = 0;
  std::map<std::string, std::pair<std::size_t, LineCount>> counted_;
  std::size_t counting_ = kCountedBytes;
  // The most lines the simple command before may print into the pipe this
  // one reads, and those the command being judged may print; SIZE_MAX
  // where only their bytes bound them.
  std::size_t piped_lines_ = SIZE_MAX;
  std::size_t input_lines_ = SIZE_MAX;
  std::size_t lines_out_ = SIZE_MAX;
  // The output of the command being judged goes into the command after it,
  // not where the runtime reads (which may be a terminal).
  bool pipes_on_ = false;
  // The bytes left to read and the allowance left where the pipeline being
  // judged began.
  std::size_t pipeline_bytes_ = kMaxReadBytes;
  std::size_t pipeline_printed_ = kOutputAllowance;
  // What the program being judged prints for each place it is given and
  // each entry it lists (only the fields of `TreeWalk` that say what it
  // prints); none: it prints no names the check counts.
  std::optional<TreeWalk> printing_;
  bool piped_ = false;
  // The most bytes the simple command before may print into the pipe this
  // one reads, and those the command being judged may print: a pipe's
  // reader takes what its writer prints, not what that read.
  std::size_t piped_bound_ = 0;
  std::size_t input_ = 0;
  std::size_t output_ = 0;
  // The program being judged may print a file's path on each line.
  bool names_lines_ = false;
  // What the search being judged prints around each line, in each way its
  // output may go.
  std::vector<LinePrint> line_prints_;
  // The program being judged reads the ignore files of the folders it
  // walks and of those above them (rg).
  bool ignore_files_ = false;
  // The program being judged shows of each place it is given only its own
  // name and size (ls -d, du -s).
  bool own_name_only_ = false;
  // The words of the program being judged are read in one of the ways a
  // getopt may read them, options after the operands as options or as
  // operands (see both_readings).
  bool one_reading_ = false;
  // In the reading that takes them for operands, the folders the options
  // after the first operand leave out in the other.
  std::vector<std::string> late_skipped_;

  // Whether each ignore file rg may read above the folder `real` is one it
  // may read: none is there, or it is a file reached through no link (the
  // owner's or the repository's, which rg reads as globs), or a file of the
  // readable places. A ".git" that is a file names another folder, whose
  // files rg reads: that goes to the owner.
  //
  // rg prints a line of such a file that it cannot take for a glob in its
  // error, so a file outside the readable places must hold only lines it
  // takes. It reads the ignore file git's settings name too (the home's
  // ".gitconfig" or ".config/git/config", "core.excludesFile", or else
  // ".config/git/ignore").
  // Each name and link looked up on the way to them takes the check's time.
  bool ignore_files_above(const std::string& real) {
    auto fine = [&](const std::string& path) {
      auto reached = resolve_on_disk(path, "/", nullptr, &visits_);
      if (!reached) return false;
      struct stat status {};
      if (::lstat(reached->c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
      if (places_.inside_work(*reached) || *reached != path) return places_.readable_on_disk(*reached);
      if (S_ISDIR(status.st_mode)) return true;
      auto text = small_file(*reached);
      return text && globs_only(*text);
    };
    const std::string& home = places_.home();
    bool excludes_named = false;
    for (const char* name : {"/.gitconfig", "/.config/git/config"}) {
      struct stat status {};
      std::string settings = home + name;
      if (::lstat(settings.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) continue;
        return false;
      }
      auto text = S_ISREG(status.st_mode) ? small_file(settings) : std::nullopt;
      if (!text) return false;
      auto excludes = excludes_file(*text, home);
      if (!excludes || (!excludes->empty() && !fine(*excludes))) return false;
      excludes_named = excludes_named || !excludes->empty();
    }
    if (!excludes_named && !fine(home + "/.config/git/ignore")) return false;
    for (std::string at = real; at != "/";) {
      auto slash = at.rfind('/');
      at = slash == 0 ? "/" : at.substr(0, slash);
      std::string base = at == "/" ? "" : at;
      struct stat git {};
      if (::stat((base + "/.git").c_str(), &git) == 0 && !S_ISDIR(git.st_mode)) return false;
      for (const char* name : {"/.gitignore", "/.ignore", "/.rgignore", "/.git", "/.git/info/exclude"})
        if (!fine(base + name)) return false;
    }
    return true;
  }
  // The program being judged reads what its files hold, or lists the
  // folders it is given.
  bool reads_ = false;
  bool lists_ = false;

  // Whether the folder's entries fit in the budget, which they are taken
  // from.
  bool listing_fits(const std::string& real) {
    DIR* listing = ::opendir(real.c_str());
    if (listing == nullptr) return errno == EACCES || errno == ENOENT;
    bool fits = true;
    std::size_t widest = 0;
    std::size_t names = 0;
    while (auto* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget_ == 0) {
        fits = false;
        break;
      }
      --budget_;
      if (!printing_) continue;
      std::string path = real + "/" + name;
      struct stat status {};
      bool link = entry->d_type == DT_LNK ||
                  (entry->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode));
      auto bytes = entry_printed(*printing_, name, path, link, 1);
      if (!bytes || !take_printed(*bytes)) {
        fits = false;
        break;
      }
      widest = std::max(widest, printed_bytes(name));
      ++names;
    }
    ::closedir(listing);
    // Columns pad each name to the widest of its column.
    if (fits && printing_ && printing_->padded && names > 1) fits = take_printed(widest * names);
    return fits;
  }
};

// Where the word holds "**" as one whole name of its path, unquoted: the
// place of the first "*".
std::optional<std::size_t> deep_component(const Word& word) {
  const std::string& t = word.text;
  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    if (t[k] != '*' || t[k + 1] != '*' || word.quoted[k] || word.quoted[k + 1]) continue;
    bool starts = k == 0 || t[k - 1] == '/';
    bool ends = k + 2 == t.size() || t[k + 2] == '/';
    if (starts && ends) return k;
    return std::nullopt;
  }
  return std::nullopt;
}

// The readings of the words the program may receive, word by word, as
// the shells make them: a leading "~" becomes the home folder; a glob
// becomes its matches (as wide as any shell's options make them), its own
// text unchanged (a glob that matches nothing, in bash and dash always, in
// zsh under NO_NOMATCH), or nothing at all (bash's nullglob, zsh's
// NULL_GLOB); the last two only where some shell's options may leave it
// without a match. Each reading of each word is a list of literal words.
std::optional<std::vector<std::vector<std::vector<Word>>>> Checker::readings(std::span<const Word> words) {
  std::vector<std::vector<std::vector<Word>>> made;
  auto literal = [](std::string text, bool matched) {
    std::vector<bool> marks(text.size(), true);
    return Word{std::move(text), std::move(marks), matched};
  };
  for (const Word& word : words) {
    // A time zone in words names a file that is read (find's -newermt).
    if (word.text.find("TZ=") != std::string::npos) return std::nullopt;
    if (back_reference(word.text) || !few_repeats(word.text) || !few_wildcards(word.text) || global_alias(word) ||
        equal_subst(word))
      return std::nullopt;
    // zsh's extended globs, which a start-up file may turn on: "^a.txt"
    // takes every name but one, "a#" any number of a's, "a~b" what a takes
    // and b does not.
    for (std::size_t k = 0; k < word.text.size(); ++k)
      if (!word.quoted[k] && (word.text[k] == '^' || word.text[k] == '#' || (word.text[k] == '~' && k > 0)))
        return std::nullopt;
    auto text = tilde_expanded(word, places_.home());
    if (!text) return std::nullopt;
    if (!word.glob()) {
      made.push_back({{literal(std::move(*text), false)}});
      continue;
    }
    // Once the shell may have moved, a relative glob is matched in a
    // folder the check does not know.
    if (shell_.may_have_moved && !text->starts_with("/")) return std::nullopt;
    std::vector<std::vector<Word>> ways;
    bool sure = false;
    auto deep = deep_component(word);
    if (deep) {
      // "**" as a whole name is "*" in one shell (bash without globstar)
      // and any depth of folders in another (zsh, bash with globstar):
      // both readings are judged.
      Word flat = word;
      flat.text.replace(*deep, 2, "*");
      flat.quoted.erase(flat.quoted.begin() + static_cast<std::ptrdiff_t>(*deep));
      if (!few_stars(flat.text)) return std::nullopt;
      bool flat_sure = false;
      auto flat_matches = glob_matches(flat, cwd_, places_, budget_, &flat_sure, &visits_);
      auto below = matches_below(word, *deep, sure);
      if (!flat_matches || !below) return std::nullopt;
      sure = sure && flat_sure;
      for (auto* found : {&*flat_matches, &*below}) {
        if (found->empty()) continue;
        std::vector<Word> listed;
        for (auto& match : *found) listed.push_back(literal(std::move(match), true));
        ways.push_back(std::move(listed));
      }
    } else {
      if (!few_stars(word.text)) return std::nullopt;
      auto matches = glob_matches(word, cwd_, places_, budget_, &sure, &visits_);
      if (!matches) return std::nullopt;
      if (!matches->empty()) {
        std::vector<Word> found;
        for (auto& match : *matches) found.push_back(literal(std::move(match), true));
        ways.push_back(std::move(found));
      }
    }
    // A match is a name the shell finds only where it is there: a name
    // below a file ("README.md/p") is not, and then the shell may find
    // nothing.
    for (const auto& way : ways)
      for (const Word& match : way) {
        const std::string place = !match.text.empty() && match.text.front() == '/' ? match.text : cwd_ + "/" + match.text;
        struct stat status {};
        if (::lstat(place.c_str(), &status) != 0) sure = false;
      }
    // Where some shell may find no match, the word may also reach the
    // program as written, or not at all; and so it does where no shell
    // finds one.
    if (!sure || ways.empty()) {
      ways.push_back({literal(std::move(*text), false)});
      ways.push_back({});
    }
    made.push_back(std::move(ways));
  }
  return made;
}

// The matches of a word whose name at `at` is "**", taken as any depth of
// folders: the union of its matches with that name dropped, or taken as
// one, two and more names of folders, down to the depth where no folder
// is left (at most kMaxGlobDepth). `sure` is set when one of them is a
// match every shell finds. Nothing when a reading cannot be judged, or
// they match more than kMaxGlobMatches.
std::optional<std::vector<std::string>> Checker::matches_below(const Word& word, std::size_t at, bool& sure) {
  sure = false;
  bool last = at + 2 == word.text.size();
  std::set<std::string> found;
  for (std::size_t depth = 0; depth <= kMaxGlobDepth; ++depth) {
    // "a/**/b" at depth 2 is "a/*/*/b"; "a/**" at depth 2 is "a/*/*/*".
    std::string levels;
    for (std::size_t k = 0; k < depth + (last ? 1 : 0); ++k) levels += k == 0 ? "*" : "/*";
    Word level = word;
    std::size_t length = last ? 2 : 3;
    std::string replacement = last ? levels : (levels.empty() ? "" : levels + "/");
    level.text.replace(at, length, replacement);
    std::vector<bool> marks(replacement.size(), false);
    level.quoted.erase(level.quoted.begin() + static_cast<std::ptrdiff_t>(at),
                       level.quoted.begin() + static_cast<std::ptrdiff_t>(at + length));
    level.quoted.insert(level.quoted.begin() + static_cast<std::ptrdiff_t>(at), marks.begin(), marks.end());
    bool level_sure = false;
    auto matches = glob_matches(level, cwd_, places_, budget_, &level_sure, &visits_);
    if (!matches) return std::nullopt;
    sure = sure || level_sure;
    found.insert(matches->begin(), matches->end());
    if (found.size() > kMaxGlobMatches) return std::nullopt;
    // The folders at this depth: none, and there is nothing deeper.
    Word folders = word;
    std::string probe = word.text.substr(0, at) + levels + (last ? "/" : (depth == 0 ? "" : "/"));
    if (depth == 0 && !last) continue;
    folders.text = probe;
    folders.quoted.assign(word.quoted.begin(), word.quoted.begin() + static_cast<std::ptrdiff_t>(at));
    folders.quoted.resize(probe.size(), false);
    auto there = glob_matches(folders, cwd_, places_, budget_, nullptr, &visits_);
    if (!there) return std::nullopt;
    if (there->empty()) return std::vector<std::string>(found.begin(), found.end());
  }
  return std::nullopt;
}

bool Checker::check(std::span<const Word> words, bool piped, bool pipes_on) {
  if (!piped) {
    pipeline_bytes_ = bytes_;
    pipeline_printed_ = printed_;
  }
  piped_ = piped;
  pipes_on_ = pipes_on;
  input_ = piped ? piped_bound_ : 0;
  piped_bound_ = SIZE_MAX;
  input_lines_ = piped ? piped_lines_ : 0;
  piped_lines_ = SIZE_MAX;
  const Word& program_word = words.front();
  if (program_word.glob() || program_word.tilde()) return false;
  // A program's name is written plainly: a quoted one ("du""") is run by
  // the shell without its aliases and functions, and names a program no
  // reader of the text takes for a command.
  if (program_word.has_quotes) return false;
  auto ways = readings(words.subspan(1));
  if (!ways) return false;
  std::size_t count = 1;
  for (const auto& word : *ways) {
    count *= word.size();
    if (count > kMaxReadings) return false;
  }
  // Every reading is judged on its own, from the same bytes; the command
  // may read as much as the largest of them. The folder entries the check
  // looks at are taken from one budget for all of them.
  const std::size_t bytes = bytes_;
  std::size_t least = bytes_;
  const std::size_t printed = printed_;
  std::size_t least_printed = printed_;
  const std::uint64_t time = time_;
  std::uint64_t least_time = time_;
  std::size_t most_output = 0;
  std::size_t most_lines = 0;
  for (std::size_t index = 0; index < count; ++index) {
    std::vector<Word> args;
    std::size_t rest = index;
    for (const auto& word : *ways) {
      const auto& way = word[rest % word.size()];
      rest /= word.size();
      args.insert(args.end(), way.begin(), way.end());
    }
    bytes_ = bytes;
    printed_ = printed;
    time_ = time;
    output_ = SIZE_MAX;
    lines_out_ = SIZE_MAX;
    if (!judge(program_word.text, args)) return false;
    least = std::min(least, bytes_);
    least_printed = std::min(least_printed, printed_);
    least_time = std::min(least_time, time_);
    most_output = std::max(most_output, output_);
    most_lines = std::max(most_lines, lines_out_);
  }
  bytes_ = least;
  printed_ = least_printed;
  time_ = least_time;
  piped_lines_ = most_lines;
  // What a pipe brings is bounded by what the command before it may print,
  // and each command's output by what the whole command reads: stages that
  // each print their input again, or more, multiply.
  piped_bound_ = most_output;
  if (piped && most_output > sum_at_most(kOutputAllowance, times_at_most(kOutputFactor, kMaxReadBytes - bytes_)))
    return false;
  // The last command of a pipeline prints where the runtime reads: what it
  // may print beyond kOutputFactor times what the pipeline read comes out of
  // the command's allowance, less what the pipeline has taken from it
  // already (the names and fields its commands print count in that).
  if (piped && !pipes_on) {
    std::size_t factor = times_at_most(kOutputFactor, pipeline_bytes_ - bytes_);
    std::size_t over = most_output > factor ? most_output - factor : 0;
    std::size_t used = pipeline_printed_ - printed_;
    if (over > used && !take_printed(over - used)) return false;
  }
  return true;
}

bool Checker::judge(const std::string& name, std::span<const Word> args_list) {
  reads_ = false;
  lists_ = false;
  ignore_files_ = false;
  own_name_only_ = false;
  printing_.reset();
  names_lines_ = name == "grep" || name == "egrep" || name == "fgrep" || name == "rg";
  line_prints_.clear();
  const std::vector<Word> held(args_list.begin(), args_list.end());
  const std::vector<Word>* args = &held;
  // Builtins of all three shells that only print their words. echo without
  // options and without backslashes, which dash and zsh read as escapes
  // and bash does not; printf with its format first, so that no word is an
  // option, and its values as zsh reads them.
  if (name == "echo" || name == "printf" || name == "true") {
    if (name == "echo" && !args->empty() && args->front().text.starts_with("-")) return false;
    if (name == "echo" && std::any_of(args->begin(), args->end(), [](const Word& w) {
          return w.text.find('\\') != std::string::npos;
        }))
      return false;
    if (name == "printf") {
      if (args->empty() || args->front().matched || !small_format(args->front().text)) return false;
      if (!printf_values(args->front().text, std::span<const Word>(*args).subspan(1), &output_)) return false;
    } else {
      output_ = 0;
      for (const Word& w : *args) output_ = sum_at_most(output_, w.text.size() + 1);
    }
    return std::all_of(args->begin(), args->end(), [&](const Word& w) { return names(w); });
  }
  output_ = kPlaceLineBytes;
  // Without -P: zsh's builtin finds the physical folder by reading every
  // folder above it, which lists the names of the home.
  if (name == "pwd") return std::all_of(args->begin(), args->end(), [](const Word& w) { return w.text == "-L"; });
  // Every other program is looked up through the shell's PATH; egrep and
  // fgrep are scripts that look up grep in turn.
  if (!system_program(name, shell_.path, cwd_, shell_.may_have_moved)) return false;
  if ((name == "egrep" || name == "fgrep") && !system_program("grep", shell_.path, cwd_, shell_.may_have_moved))
    return false;
  if (name == "find") return find(*args);
  for (const auto& program : kPrograms)
    if (program.name == name) return listed(program, *args);
  // git runs programs named in the repository's own configuration (a file
  // monitor, diff and text conversion commands), which the runtime may have
  // written itself, so no git command is approved without the owner. zsh's
  // which prints the texts of aliases and the bodies of functions. Every
  // other program is unknown.
  return false;
}

// A getopt reads the options after the first operand as options, and one
// that stops at the first operand (under POSIXLY_CORRECT) reads each of
// them as one more operand: a count, a list of names, a quiet or brief
// form, -x or -F written after the files then leaves them printed line by
// line with their paths, searched for whole words, compared whole or listed
// entry by entry. Each reading is judged on its own, from the same bytes,
// as the readings of a glob are, and the command may read and print as
// much as the larger of them. The folders an option after the first
// operand leaves out are walked in the second reading as in the first:
// looked through, every entry readable, and not bounded by their size, so
// that grep -r with --exclude-dir=node_modules after the pattern is still
// approved in a web project. `parsed` is the first reading of the words
// after the `skipped` first of `args` (head's and tail's old "-NUM").
bool Checker::both_readings(const Program& program, std::span<const Word> args, const Parsed& parsed,
                            std::size_t skipped) {
  const std::size_t first_operand = skipped + parsed.first_operand;
  std::vector<Word> stopped(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(first_operand));
  stopped.push_back(Word{"--", {true, true}});
  stopped.insert(stopped.end(), args.begin() + static_cast<std::ptrdiff_t>(first_operand), args.end());
  const std::size_t bytes = bytes_;
  const std::size_t printed = printed_;
  const std::size_t output = output_;
  const std::uint64_t time = time_;
  std::size_t least = bytes_;
  std::size_t least_printed = printed_;
  std::uint64_t least_time = time_;
  std::size_t most_output = 0;
  std::size_t most_lines = 0;
  one_reading_ = true;
  bool fine = true;
  for (bool stops : {false, true}) {
    if (stops && parsed.skipped_late) late_skipped_ = parsed.skipped_folders;
    bytes_ = bytes;
    printed_ = printed;
    output_ = output;
    time_ = time;
    reads_ = false;
    lists_ = false;
    ignore_files_ = false;
    own_name_only_ = false;
      printing_.reset();
    line_prints_.clear();
    lines_out_ = SIZE_MAX;
    if (!listed(program, stops ? std::span<const Word>(stopped) : args)) {
      fine = false;
      break;
    }
    least = std::min(least, bytes_);
    least_printed = std::min(least_printed, printed_);
    least_time = std::min(least_time, time_);
    most_output = std::max(most_output, output_);
    most_lines = std::max(most_lines, lines_out_);
  }
  one_reading_ = false;
  late_skipped_.clear();
  bytes_ = least;
  printed_ = least_printed;
  time_ = least_time;
  output_ = most_output;
  lines_out_ = most_lines;
  return fine;
}

bool Checker::listed(const Program& program, std::span<const Word> args) {
  const std::span<const Word> given = args;
  files_read_ = 0;
  lines_ = 0;
  runs_ = 0;
  files_ = 0;
  if (program.name == "head" || program.name == "tail") {
    // A first "+N..." is an old form of option ("tail +5f" follows a file
    // for ever).
    if (program.name == "tail" && !args.empty() && args.front().text.starts_with("+")) return false;
    // The old "-NUM" for "-n NUM", only as the first word and only of
    // digits; tail's other old forms ("-5f", "-c" clusters) go to the
    // owner.
    if (!args.empty() && args.front().text.size() > 1 && args.front().text.front() == '-' &&
        digits(std::string_view(args.front().text).substr(1)))
      args = args.subspan(1);
  }
  auto parsed = parse_arguments(program, args);
  if (!parsed) return false;
  if (!parsed->late.empty() && !one_reading_)
    return both_readings(program, given, *parsed, given.size() - args.size());
  // libmagic reads the home's magic files, and prints a line it cannot
  // read in its warning; jq runs the home's ".jq" before its program, and
  // prints it where it does not compile.
  if (program.name == "file" && !home_lacks(places_.home(), {".magic.mgc", ".magic"})) return false;
  if (program.name == "jq" && !home_lacks(places_.home(), {".jq"})) return false;

  std::vector<const Word*> operands = parsed->operands;
  // The files its options name are read (not printed) whatever else it
  // reads or is given: they are judged before anything else, and what they
  // hold counts in what it reads.
  judged_.clear();
  reads_ = reads_contents(program.name);
  const std::size_t named_at = bytes_;
  for (const Word& w : parsed->files)
    if (!path(w)) return false;
  const std::size_t named_read = named_at - bytes_;
  reads_ = false;
  // grep and rg compile their pattern files whole, with the patterns the
  // words give.
  std::size_t pattern_wildcards = 0;
  for (const Word& w : parsed->pattern_files) {
    auto real = resolve_on_disk(w.text, cwd_);
    if (!real || file_size(*real) > kMaxPatternFileBytes) return false;
    auto text = small_file(*real);
    if (!text) return false;
    pattern_wildcards = sum_at_most(pattern_wildcards, wildcards(*text));
  }
  // jq's program or sed's script.
  std::string_view jq_program;
  const std::size_t printed_before = printed_;
  // What it prints for the bytes it reads from its files and from the pipe
  // together, which goes on into the next command's input. A filter prints
  // what it reads and a header for each file, the others a line of their
  // own for each place; date its formats; rg its list of types.
  const bool filter_line = program.name != "wc" && (reads_standard_input(program.name) || program.contents ||
                                                    program.name == "jq");
  // The one approval of the program's run: only once every place its
  // words describe (each operand that names a file, each file and tree its
  // options name) has been judged, whatever way the rules above reached
  // it.
  auto prints = [&](std::size_t read) {
    const bool files_operands = program.operands != Operands::Texts && program.operands != Operands::Formats;
    if (files_operands && !std::all_of(operands.begin(), operands.end(), [&](const Word* w) { return judged_.contains(w); }))
      return false;
    for (const auto* described : {&parsed->files, &parsed->roots})
      for (const Word& w : *described)
        if (!judged_.contains(&w)) return false;
    read = sum_at_most(read, named_read);
    // What a pipe brings takes the time and memory a file's bytes do.
    if (program.name == "diff" && read > kMaxDiffBytes) return false;
    if (word_search_retries(program.name, *parsed) && !take_time(read, kMaxWordRegexBytes)) return false;
    if (word_search_restarts(program.name, *parsed) &&
        !take_time(times_at_most(kWordLiteralWork, read), kMaxLineWork))
      return false;
    if (program.name == "jq" && read > (parsed->compact ? kMaxCompactJqBytes : kMaxIndentedJqBytes)) return false;
    // jq's program runs its builtins over all it reads, each for as many
    // bytes as the stages before it make of it; and jq reads each input
    // and runs its program on it: with -R each
    // line, at most one for each byte and one more for each file that
    // does not end in a line break; else each value, at least two bytes
    // but the last of each file ("1 1 1"). With -n it runs the program
    // once and reads nothing; with -s once on all it reads, which -R
    // makes one text.
    if (program.name == "jq") {
      auto cost = jq_program_cost(jq_program);
      if (!cost) return false;
      const bool raw = parsed->has("--raw-input");
      const bool slurp = parsed->has("--slurp");
      const std::size_t ends = operands.size() + 1;
      const std::size_t inputs = parsed->null_input ? 0
                                 : raw && slurp     ? 1
                                 : raw              ? sum_at_most(read, ends)
                                                    : sum_at_most(read / 2, ends);
      const std::size_t runs = parsed->null_input || slurp ? 1 : inputs;
      std::size_t work = times_at_most(cost->work_per_byte, read);
      work = sum_at_most(work, times_at_most(cost->work_per_input, inputs));
      work = sum_at_most(work, times_at_most(cost->work_per_run, runs));
      if (!take_time(work, kMaxJqWork)) return false;
      // Each run may end in an error on standard error, which the owner
      // sees too: "jq: error (at NAME:LINE): MESSAGE", its message a few
      // words, a key of the program's and two values cut short. Runs are
      // the values of its files, counted, and what the pipe brings.
      std::size_t errors = runs;
      const std::size_t piped = read - std::min(read, files_read_);
      if (!parsed->null_input && !slurp && raw) {
        errors = sum_at_most(sum_at_most(lines_, std::min(piped, input_lines_)), ends);
      } else if (!parsed->null_input && !slurp) {
        errors = piped / 2 + 1;
        for (const Word* w : operands) {
          auto real = resolve_on_disk(w->text, cwd_);
          std::size_t size = real ? file_size(*real) : read;
          errors = sum_at_most(errors, real ? json_values(*real, size, counting_) : size / 2 + 1);
        }
      }
      std::size_t name = std::string_view("<stdin>").size();
      for (const Word* w : operands) name = std::max(name, w->text.size());
      if (!take_printed(times_at_most(errors, kJqErrorBytes + jq_program.size() + name))) return false;
    }
    // nl and sed take time for each line, however short.
    if (auto per_line = line_work(program.name);
        per_line != 0 && !take_time(times_at_most(per_line, sum_at_most(read, operands.size() + 1)), kMaxLineWork))
      return false;
    // sort compares each line with the others: at most what it takes from a
    // pipe without writing temporary files.
    if (program.name == "sort" && !take_time(read, kMaxSortInput)) return false;
    // The lines it prints, from the lines of its files and those the
    // command before prints into the pipe (each at least a byte of it):
    // each a write of its own where it reaches the runtime's output, which
    // may be a terminal, or with --line-buffered.
    const std::size_t piped_bytes = read - std::min(read, files_read_);
    const std::size_t piped_lines = std::min(piped_bytes, input_lines_);
    lines_out_ = lines_output(program.name, *parsed, sum_at_most(lines_, piped_lines),
                              sum_at_most(runs_, piped_lines), files_ + (piped_bytes != 0 ? 1 : 0), read,
                              jq_program);
    if (writes_each_line(program.name)) {
      const std::size_t per = !pipes_on_                           ? kTerminalLineWork
                              : parsed->has("--line-buffered") ? kFlushedLineWork
                                                               : 0;
      if (!take_time(times_at_most(per, lines_out_), kMaxLineWork)) return false;
    } else if (auto per = terminal_break_work(program.name, *parsed); per != 0 && !pipes_on_) {
      // tr may make a line break of any byte it reads.
      const std::size_t breaks = program.name == "tr" ? sum_at_most(read, 1) : lines_out_;
      if (!take_time(times_at_most(per, breaks), kMaxLineWork)) return false;
    }
    output_ = sum_at_most(times_at_most(output_per_byte(program, *parsed, read, jq_program), read),
                          fixed_output(operands, filter_line ? kHeaderBytes : kPlaceLineBytes,
                                       printed_before - printed_));
    if (program.name == "date")
      for (const Word* w : operands) output_ = sum_at_most(output_, time_style_bytes(w->text));
    if (program.name == "rg" && parsed->has("--type-list")) output_ = sum_at_most(output_, kTypeListBytes);
    return true;
  };
  // A program's first operand that is not a file (a pattern, a program, a
  // script, a format) is a word of the command, never a glob's match.
  auto fixed_first = [&] { return !operands.empty() && !operands.front()->matched; };
  switch (program.operands) {
    case Operands::None:
      return operands.empty() && prints(0);
    case Operands::Texts:
      // tr reads nothing but its standard input.
      if (reads_standard_input(program.name) && !piped_) return false;
      return std::all_of(operands.begin(), operands.end(), [&](const Word* w) { return names(*w); }) &&
             prints(reads_standard_input(program.name) ? input_ : 0);
    case Operands::Formats:
      return std::all_of(operands.begin(), operands.end(), [](const Word* w) {
        return !w->matched && w->text.starts_with("+") && bounded_format(w->text, kMaxFormatDigits);
      }) && prints(0);
    case Operands::PatternFiles:
      if (!parsed->pattern_given) {
        if (!fixed_first()) return false;
        parsed->patterns.push_back(operands.front()->text);
        operands.erase(operands.begin());
      }
      // The matcher takes all patterns at once: their wildcards are
      // bounded together, as one pattern's are.
      {
        std::size_t all = pattern_wildcards;
        for (const auto& pattern : parsed->patterns) all = sum_at_most(all, wildcards(pattern));
        if (all > kMaxWildcards) return false;
      }
      // Perl's patterns are matched by backtracking: only literal ones,
      // and none from a file the check does not read.
      if (parsed->has("--perl-regexp") || parsed->has("--pcre2")) {
        if (!parsed->pattern_files.empty()) return false;
        if (!std::all_of(parsed->patterns.begin(), parsed->patterns.end(),
                         [](const std::string& p) { return literal_perl_pattern(p); }))
          return false;
      }
      break;
    case Operands::FilterFiles:
      if (!fixed_first() || !plain_jq_program(operands.front()->text)) return false;
      jq_program = operands.front()->text;
      operands.erase(operands.begin());
      break;
    case Operands::LinesFiles:
      if (!fixed_first() || !line_script(operands.front()->text)) return false;
      jq_program = operands.front()->text;
      operands.erase(operands.begin());
      break;
    case Operands::OneFile:
      // A second operand is uniq's output file; under POSIXLY_CORRECT an
      // option after the file is one too.
      if (operands.size() > 1 || !parsed->late.empty()) return false;
      break;
    case Operands::Files:
      break;
  }
  if (parsed->merge && operands.size() + parsed->late.size() > kMaxMergeInputs) return false;
  // df reports on the file systems of the files it is given, and on every
  // mount point without one.
  if (program.name == "df" && operands.empty()) return false;
  bool tree = program.reach == Reach::Trees || (program.reach == Reach::TreesWhenRecursive && parsed->recursive);
  TreeWalk walk;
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
  if (!late_skipped_.empty()) {
    walk.skipped_folders.insert(walk.skipped_folders.end(), late_skipped_.begin(), late_skipped_.end());
    walk.skipped_may_be_read = true;
  }
  walk.summary = parsed->summary;
  // tree looks at what each link it lists leads to, and so does ls when it
  // marks kinds: then the entries of each folder it lists are walked too.
  walk.looks_at_links = program.name == "tree" || parsed->link_kinds;
  if (parsed->link_kinds && !tree) {
    walk.max_depth = 1;
    tree = true;
  }
  // ls lists each folder it is given, whose entries are taken from the
  // budget; with -d it lists none.
  lists_ = program.name == "ls" && !tree && !parsed->directory;
  // Unless told to look for none, rg reads the ignore files of the folders
  // it searches and of every folder above them; a name one of them keeps
  // ("!.env") is searched even where hidden. It reads the home's git
  // settings too, and the control-group files for its number of threads:
  // what they hold it never prints. The environment names no
  // configuration file of its own (the runtime's is cleared of it).
  ignore_files_ = program.name == "rg" && !parsed->no_ignore;
  walk.reads_ignore_files = ignore_files_;
  walk.skips_hidden = program.name == "rg" && !parsed->hidden && !ignore_files_ && !rg_settings;
  if (parsed->include_holds) walk.read_names = parsed->included;
  // What the programs that print names print for each entry: its name or
  // path, a link's target where ls -l, tree or stat's "%N" shows it, and
  // fields as wide as their formats make them.
  std::size_t times = 0;
  for (const auto& format : parsed->formats) times += time_style_bytes(format);
  if (program.name == "ls") {
    bool long_listing = may_give(args, "lgon", {"--full-time", "--format", "--numeric-uid-gid"});
    walk.entry_bytes = (long_listing ? kLongListingBytes : 0) + times;
    if (may_give(args, "i", {"--inode"})) walk.entry_bytes += kNumberFieldBytes;
    if (may_give(args, "s", {"--size"})) walk.entry_bytes += kNumberFieldBytes;
    if (may_give(args, "", {"--author"})) walk.entry_bytes += kOwnerFieldBytes;
    if (may_give(args, "Z", {"--context"})) walk.entry_bytes += kContextFieldBytes;
    // ls -R prints each folder's path before its names; a long listing
    // prints where each link leads.
    walk.full_paths = parsed->recursive;
    walk.target_times = long_listing ? 1 : 0;
    // Columns pad each name to the widest of its column.
    walk.padded = !long_listing;
  } else if (program.name == "du") {
    walk.entry_bytes = kDuEntryBytes + times;
  } else if (program.name == "tree") {
    walk.entry_bytes = kTreeEntryBytes + (may_give(args, "psugDh", {"--du", "--si"}) ? kTreeFieldsBytes : 0);
    walk.level_bytes = kTreeLevelBytes;
    walk.full_paths = may_give(args, "f");
    walk.target_times = 1;
  } else if (program.name == "stat") {
    walk.path_times = parsed->formats.empty() ? 1 : 0;
    walk.target_times = parsed->formats.empty() ? 1 : 0;
    walk.entry_bytes = parsed->formats.empty() ? kStatBytes : 0;
    for (const auto& format : parsed->formats) {
      auto print = format_print(format, kFieldDirectiveBytes, "nN", "N");
      walk.entry_bytes += print.bytes;
      walk.path_times += print.paths;
      walk.target_times += print.targets;
    }
  }
  if (program.name == "ls" || program.name == "du" || program.name == "tree" || program.name == "stat")
    printing_ = walk;
  // A search that prints the names of the files it goes through (-l, -L,
  // -c, rg --files) and diff, which prints a line for each file of one tree
  // that the other lacks, print a name for every file a walk meets: those
  // come out of the same budget.
  bool searches = program.name == "grep" || program.name == "egrep" || program.name == "fgrep" ||
                  program.name == "rg";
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
    printing_ = walk;
  }
  const TreeWalk* operand_walk = tree ? &walk : nullptr;
  // Without a file a filter reads its standard input, and so does any
  // program given "-": the runtime's own input, unless a pipe gives it the
  // output before (a runtime's input may be its channel to this program,
  // or a terminal that never ends). rg reads it where it is a pipe or a
  // file, and searches its folder otherwise.
  bool grep = program.name == "grep" || program.name == "egrep" || program.name == "fgrep";
  bool input_dash = reads_standard_input(program.name) || grep || program.name == "diff" ||
                    program.name == "rg" || program.name == "jq" || program.name == "file" ||
                    program.name == "stat";
  // The bytes it may take from the pipe.
  std::size_t from_pipe = 0;
  bool dashed = false;
  if (input_dash && std::any_of(operands.begin(), operands.end(), [](const Word* w) { return w->text == "-"; })) {
    if (!piped_) return false;
    dashed = true;
    from_pipe = input_;
    std::erase_if(operands, [](const Word* w) { return w->text == "-"; });
    if (operands.empty() && parsed->roots.empty()) return prints(from_pipe);
  }
  bool filter = reads_standard_input(program.name) || (program.name == "jq" && !parsed->null_input) ||
                (grep && !tree);
  // Piped in, sort takes what the commands before it print, which is
  // bounded by what they read; past kMaxSortInput it writes temporary
  // files.
  if (program.name == "sort" && piped_ &&
      (kMaxReadBytes - bytes_) > (kMaxSortInput - kOutputAllowance) / kOutputFactor)
    return false;
  if (operands.empty() && parsed->roots.empty() && filter) return piped_ && prints(input_);
  const Word here{".", {true}};
  if (operands.empty() && parsed->roots.empty() && (tree || program.name == "ls")) {
    // Listing the files it would search, it never reads its input.
    if (program.name == "rg" && !piped_ && !parsed->has("--files")) return false;
    // rg searches a pipe it is given in place of its folder.
    if (program.name == "rg") from_pipe = input_;
    operands.push_back(&here);
  }
  // Given another count of places than two, none of them a glob's match,
  // diff prints its usage and opens none: each is judged all the same.
  // Where a glob gave them, a shell that matches it more narrowly may give
  // any two of them, and each is judged as read.
  if (program.name == "diff" && parsed->roots.empty() && operands.size() + (dashed ? 1 : 0) != 2 &&
      std::none_of(operands.begin(), operands.end(), [](const Word* w) { return w->matched; })) {
    for (const Word* w : operands)
      if (!path(*w)) return false;
    return prints(0);
  }
  reads_ = reads_contents(program.name);
  if (searches)
    line_prints_ = line_prints(program.name, *parsed,
                               tree || parsed->has("--with-filename") || operands.size() + parsed->late.size() > 1);
  own_name_only_ = (program.name == "ls" && parsed->directory && !parsed->link_kinds) ||
                   (program.name == "du" && parsed->summary && !walk.follows);
  std::size_t before = bytes_;
  // The bytes of each place it is given, and of those --from-file or
  // --to-file name.
  std::vector<std::size_t> sides;
  for (const Word* w : operands) {
    std::size_t at = bytes_;
    if (!path(*w, operand_walk)) return false;
    sides.push_back(at - bytes_);
  }
  for (const Word* w : parsed->late) {
    std::size_t at = bytes_;
    if (!path(*w, operand_walk)) return false;
    sides.push_back(at - bytes_);
  }
  // du goes through the whole tree below each place it is given, whatever
  // it prints. Given more than one, or following links, it passes by a
  // folder it has gone through already, unless -l counts each again.
  if (program.name == "du") {
    std::set<std::pair<dev_t, ino_t>> seen;
    const bool again = may_give(args, "l", {"--count-links"});
    std::vector<const Word*> places = operands;
    places.insert(places.end(), parsed->late.begin(), parsed->late.end());
    std::size_t patterns = 0;
    for (const auto& given : parsed->given)
      if (given.first == "--exclude") ++patterns;
    if (patterns == 0 && may_give(args, "", {"--exclude"})) patterns = 1;
    for (const Word* w : places) {
      auto real = resolve_on_disk(w->text, cwd_, nullptr, &visits_);
      const std::size_t shown = 1 + static_cast<std::size_t>(std::count(w->text.begin(), w->text.end(), '/'));
      if (!real || !gone_through(*real, walk.follows, again ? nullptr : &seen, patterns, shown)) return false;
    }
  }
  printing_.reset();
  std::size_t at_roots = bytes_;
  for (const Word& w : parsed->roots)
    if (!path(w, &walk)) return false;
  if (program.name == "diff" && before - bytes_ > kMaxDiffBytes) return false;
  // diff compares each file of one side with one of the other (a tree's
  // files with the other tree's, each place with the file --from-file or
  // --to-file names): its time is bounded by the product of the two
  // sides' bytes, of the pipe's too for "-", and for any other count of
  // places by the square of half of all it reads. --brief stops at the
  // first byte that differs, but only where lines are the same when their
  // bytes are: told to ignore case, blanks, blank lines, lines that match
  // or a carriage return, it compares them all as it would without it.
  if (program.name == "diff" && !(parsed->has("--brief") && !compares_lines_loosely(*parsed))) {
    if (dashed) sides.push_back(from_pipe);
    std::size_t all = 0;
    for (std::size_t side : sides) all = sum_at_most(all, side);
    // Places a glob gave may reach diff as any two of them.
    std::size_t work = 0;
    if (!parsed->roots.empty()) {
      work = times_at_most(at_roots - bytes_, all);
    } else if (sides.size() >= 2) {
      std::sort(sides.begin(), sides.end(), std::greater<>());
      work = times_at_most(sides[0], sides[1]);
    }
    if (!take_time(work, kMaxDiffWork)) return false;
  }
  if (program.name == "sort" && kMaxReadBytes - bytes_ > kMaxSortBytes) return false;
  if (program.name == "jq" && before - bytes_ > (parsed->compact ? kMaxCompactJqBytes : kMaxIndentedJqBytes))
    return false;
  if (!take_printed(overprinted(sum_at_most(before - bytes_, named_read),
                                printed_per_byte(program, *parsed, before - bytes_, jq_program))))
    return false;
  return prints(sum_at_most(before - bytes_, from_pipe));
}

// find [-P|-L] [start point...] [expression]: -H goes to the owner, -L
// follows the links the walk finds, and the expression holds only tests
// and the actions that print.
bool Checker::find(std::span<const Word> args) {
  std::size_t i = 0;
  TreeWalk walk;
  walk.path_times = 0;
  while (i < args.size() && args[i].text.starts_with("-")) {
    const std::string& t = args[i].text;
    if (t == "-P" || t == "-L") {
      walk.follows = t == "-L";
      ++i;
      continue;
    }
    if (t == "-H" || t.starts_with("-D") || t.starts_with("-O")) return false;
    break;
  }
  auto expression = [](const std::string& t) { return (t.size() > 1 && t.front() == '-') || t == "!" || t == "("; };
  std::vector<const Word*> starts;
  for (; i < args.size() && !expression(args[i].text); ++i) starts.push_back(&args[i]);
  std::vector<const Word*> files;
  // "-not -path P" and "-name P" where the expression is only a chain of
  // tests: what P leaves out is not printed. A parenthesis or an "-o" may
  // print it after all.
  std::vector<std::string> unprinted;
  std::vector<std::string> printed_names;
  bool chain = true;
  std::string_view previous;
  // What each entry it prints prints: its path once for each -print or
  // -print0 (once where no action prints), "-ls"'s fields, path and link
  // target, and -printf's format.
  bool acts = false;
  while (i < args.size()) {
    const Word& word = args[i++];
    if (word.matched) return false;
    std::optional<Primary> primary = find_newer(word.text);
    for (const auto& known : kFindPrimaries)
      if (known.name == word.text) primary = known;
    if (!primary || i + static_cast<std::size_t>(primary->words) > args.size()) return false;
    const std::string& t = word.text;
    // A negation of a negation is no test the walk reads as one.
    bool negation = t == "-not" || t == "!";
    if (negation && (previous == "-not" || previous == "!")) return false;
    if (t == "-o" || t == "-or" || t == "," || t == "(" || t == ")") chain = false;
    if (t == "-print" || t == "-print0" || t == "-ls") {
      acts = true;
      ++walk.path_times;
      if (t == "-ls") {
        walk.entry_bytes += kLongListingBytes;
        ++walk.target_times;
      }
    }
    if (t == "-printf" && i < args.size()) {
      acts = true;
      auto print = format_print(args[i].text, kFieldDirectiveBytes, "pPfhH", "l");
      walk.entry_bytes += print.bytes;
      walk.path_times += print.paths;
      walk.target_times += print.targets;
    }
    // access() goes through a link to see what it leads to.
    if (t == "-readable" || t == "-writable" || t == "-executable") walk.looks_at_links = true;
    for (int k = 0; k < primary->words; ++k) {
      const Word& value = args[i++];
      if (value.matched) return false;
      if (primary->file) files.push_back(&value);
      // -maxdepth holds wherever it is written.
      if (t == "-maxdepth") walk.max_depth = level(value.text);
      bool negated = previous == "-not" || previous == "!";
      if ((t == "-path" || t == "-wholename") && negated) unprinted.push_back(value.text);
      if (t == "-name" && !negated) printed_names.push_back(value.text);
      // A user or group by name is looked up in the user database, which
      // may ask the system's user service (a directory on the network) for
      // a text the runtime chose: a channel out. A long listing (ls -l,
      // stat, find -ls, tree -u) asks it for the names of the ids found on
      // disk, which no command of the runtime's can choose.
      if ((t == "-user" || t == "-group") && !digits(value.text)) return false;
      if ((t == "-regex" || t == "-iregex") && !plain_regex(value.text)) return false;
      for (std::string_view glob : {"-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-lname",
                                    "-ilname"})
        if (t == glob && !few_stars(value.text)) return false;
      // Each directive's width bounded; "%Y" says where a link leads,
      // whether that place exists or not.
      if (t == "-printf" && (!bounded_format(value.text) ||
                             find_directives(value.text).find('Y') != std::string::npos ||
                             !few_names_printed(value.text)))
        return false;
    }
    previous = t;
  }
  if (chain) {
    walk.unprinted = std::move(unprinted);
    walk.printed_names = std::move(printed_names);
  }
  const Word here{".", {true}};
  if (starts.empty()) starts.push_back(&here);
  if (!acts) walk.path_times = 1;
  printing_ = walk;
  const std::size_t printed_before = printed_;
  for (const Word* w : starts)
    if (!path(*w, &walk)) return false;
  printing_.reset();
  for (const Word* w : files)
    if (!path(*w)) return false;
  output_ = fixed_output(starts, kPlaceLineBytes, printed_before - printed_);
  return true;
}

}  // namespace

namespace read_only {

struct Judge::State {
  Checker checker;
};

Judge::Judge(std::string cwd, const ReadablePlaces& places, const RuntimeShell& shell)
    : state_(std::make_unique<State>(State{Checker(std::move(cwd), places, shell)})) {}

Judge::~Judge() = default;

bool Judge::check(std::span<const Word> words, bool piped, bool pipes_on) {
  return state_->checker.check(words, piped, pipes_on);
}

}  // namespace read_only

bool system_program_found(std::string_view name, const RuntimeShell& shell) {
  return system_program(name, shell.path, shell.work, shell.may_have_moved);
}

}  // namespace ostrel::runtimes::acp
