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
#include "runtime-connections/acp/read_only/rules.h"
#include "runtime-connections/acp/read_only/run.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp {

namespace {

using namespace read_only_programs;
using namespace read_only;



// Whether `real` is the very file the system's own folders give for
// `name` ("/usr/bin/<name>", "/bin/<name>", alternatives' links followed).
// Below /usr/lib lie root's files of every kind under programs' names (a
// test's stand-in for diff that runs whatever "python" PATH finds, apt's
// "file" method reading its protocol from standard input): a link to one
// of those is not the program the check judges.
bool the_systems_program(std::string_view name, const std::string& real) {
  struct stat found {};
  if (::stat(real.c_str(), &found) != 0) return false;
  for (std::string_view folder : {"/usr/bin/", "/bin/"}) {
    struct stat given {};
    if (::stat((std::string(folder) + std::string(name)).c_str(), &given) == 0 && given.st_dev == found.st_dev &&
        given.st_ino == found.st_ino)
      return true;
  }
  return false;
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
// that name it finds leads, links followed, to the file the system's
// folders give for that name, and root owns it (a link "ls" to cat would
// be read with ls's options and run as cat). Each entry is judged by where it leads, so that one
// through /proc ("/proc/self/cwd/bin") or one the check cannot look into
// refuses the name: what it leads to in the shell is not what it leads to
// here. A relative or empty entry is searched from the shell's folder, as
// the shell does, so a program of the repository's own found there first
// refuses the name; once the shell may have moved (`moved`), such an entry
// could be any folder and refuses it. bash takes an entry's leading "~"
// for a home's folder, where dash and zsh take it for a folder of that name
// below theirs: such an entry is read two ways, and refuses the name.
// With `none_found_too`, a name no entry holds a program of passes as well.
bool system_program(std::string_view name, std::string_view path, const std::string& cwd, bool moved,
                    bool none_found_too = false) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  for (;;) {
    auto colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    std::string folder(entry);
    if (entry.starts_with("~")) return false;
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
        return real && the_systems_program(name, *real) && root_owned(*real);
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return false;
    }
    if (colon == std::string_view::npos) return none_found_too;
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

// What jq's reading of a file makes, at most: the values at the top of it,
// which it reads one by one (each bracket, text or run of other bytes that
// begins outside any bracket; a file jq cannot parse ends there, after one
// error); every value at any level, each of which a program may make a key
// of; and the sum of the squares of each object's members, the compares
// its keys may cost (see kJqKeyWork). Past what the check reads (`budget`,
// taken from), or for a file it cannot open, each two bytes may be a value
// and each five a member ("\"\":0,").
struct JsonCount {
  std::size_t values = 0;
  std::size_t all = 0;
  std::size_t keys_squared = 0;
};
JsonCount json_counts(const std::string& real, std::size_t size, std::size_t& budget) {
  const std::size_t members = size / 5 + 1;
  const JsonCount most{size / 2 + 1, size / 2 + 1, times_at_most(members, members)};
  if (size > budget) return most;
  budget -= size;
  int fd = open_regular(real);
  if (fd < 0) return most;
  JsonCount count;
  // The objects and arrays open at each level jq's parser takes (deeper
  // is an error), with the commas of each and whether anything is in it.
  struct Level {
    bool object = false;
    bool filled = false;
    std::size_t commas = 0;
  };
  std::vector<Level> open;
  std::size_t depth = 0;
  bool in_text = false, escaped = false, in_word = false, in_scalar = false;
  auto inside = [&]() -> Level* { return depth != 0 && depth <= open.size() ? &open[depth - 1] : nullptr; };
  const std::size_t done = read_blocks(fd, size, [&](std::string_view got) {
    for (char c : got) {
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
      bool closing = c == ']' || c == '}';
      if (depth == 0 && !space && (bracket ? !closing : !in_word)) ++count.values;
      in_word = !space && !bracket;
      const bool separator = c == ',' || c == ':';
      if (!space && !closing && !separator && (bracket || !in_scalar)) {
        count.all = sum_at_most(count.all, 1);
        if (Level* level = inside()) level->filled = true;
      }
      in_scalar = !space && !bracket && !separator;
      if (c == ',')
        if (Level* level = inside()) ++level->commas;
      if (c == '"') in_text = true;
      if (c == '[' || c == '{') {
        ++depth;
        if (depth <= kMaxJqLevels) open.push_back({c == '{'});
      }
      if (closing && depth > 0) {
        if (depth <= open.size()) {
          const Level level = open.back();
          open.pop_back();
          const std::size_t m = level.filled ? level.commas + 1 : 0;
          if (level.object) count.keys_squared = sum_at_most(count.keys_squared, times_at_most(m, m));
        }
        --depth;
      }
    }
  });
  ::close(fd);
  // Bytes the file gained after its size was taken each may be one.
  if (done < size) return most;
  count.values = std::max<std::size_t>(count.values, 1);
  // An object left open at the end is kept as it stands.
  for (const Level& level : open) {
    const std::size_t m = level.filled ? level.commas + 1 : 0;
    if (level.object) count.keys_squared = sum_at_most(count.keys_squared, times_at_most(m, m));
  }
  return count;
}
LineCount count_lines(const std::string& real, std::size_t size) {
  const LineCount most{size + 1, size + 1};
  if (size == 0) return {};
  int fd = open_regular(real);
  if (fd < 0) return most;
  LineCount count;
  // A line longer than kComparedLine is taken for unlike the lines next to
  // it, without being kept.
  constexpr std::size_t kComparedLine = 4096;
  std::string previous;
  std::string line;
  bool begun = false;
  bool long_line = false;
  bool long_previous = false;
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
  const std::size_t done = read_blocks(fd, size, [&](std::string_view rest) {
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
  });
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
  void colours_unseen() { colours_seen_ = false; }

 private:
  std::optional<std::vector<std::vector<std::vector<Word>>>> readings(std::span<const Word> words);
  std::optional<std::vector<std::string>> matches_below(const Word& word, std::size_t at, bool& sure);
  bool judge(const std::string& name, std::span<const Word> args);
  bool both_readings(const Program& program, std::span<const Word> args, const Parsed& parsed, std::size_t skipped);
  bool approve(const Run& run);
  Context here_context(std::span<const Word> given) const;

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
    // does of it; but where the file has other names, its size and times
    // (ls -l) are theirs too, and it is judged as a file that is read.
    if ((own_name_only_ || (own_file_name_only_ && !folder(*real))) && places_.inside_work(*real) &&
        !places_.readable(*real) && !(printing_ && printing_->details && more_names(*real))) {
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
      shown.searched = &searched_;
      shown.visits = &visits_;
      if (printing_) shown.printed = &printed_;
      if (ignore_files_ && !ignore_files_above(*real, shown.ignore_globs_above, shown.ignore_bytes_above)) return false;
      shown.ignore_work = &ignore_work_;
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
    for (const LinePrint& way : line_prints_)
      over = std::max(over, lines_overprinted(way, *real, size, word.text.size(), &searched_));
    if (!take_printed(over)) return false;
    const std::size_t file = size;
    if (names_lines_) size = lines_named(size, word.text.size());
    if (size > bytes_) return false;
    bytes_ -= size;
    files_read_ = sum_at_most(files_read_, size);
    count(*real, file);
    if (counts_values_) {
      const JsonCount counted = json_counts(*real, file, counting_);
      json_values_ = sum_at_most(json_values_, counted.values);
      json_all_ = sum_at_most(json_all_, counted.all);
      json_keys_squared_ = sum_at_most(json_keys_squared_, counted.keys_squared);
    }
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
  // entry's whole path as it shows it (`shown` for the place's own), and
  // again after each "/" in it: in time for each name, and for each byte
  // of each ending as much as the patterns' globs cost (`pattern_cost`).
  // Where it prints what it sums (`detailed`), a file of the working folder
  // with other names is another name's size.
  bool gone_through(const std::string& real, bool follows, std::set<std::pair<dev_t, ino_t>>* seen,
                    std::size_t patterns, std::size_t pattern_cost, std::string_view shown, bool detailed) {
    ShownPaths paths = ShownPaths::of(shown);
    auto entries = entries_gone_through(real, follows, seen, visits_, patterns != 0 ? &paths : nullptr,
                                        detailed ? std::string_view(places_.work()) : std::string_view());
    return entries && take_time(*entries, kMaxDuEntries) &&
           (patterns == 0 ||
            (take_time(times_at_most(times_at_most(kDuExcludeNameWork, patterns), paths.names), kMaxLineWork) &&
             take_time(times_at_most(times_at_most(kNameGlobByteWork, pattern_cost), paths.endings), kMaxLineWork)));
  }
  static bool more_names(const std::string& real) {
    struct stat status {};
    return ::stat(real.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1;
  }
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
  // The work of matching paths against ignore files' globs (see
  // costly_glob_bytes) the command's walks have taken so far.
  std::size_t ignore_work_ = 0;
  // The bytes the check reads to count what a search prints on the lines
  // that hold its texts, for the whole command.
  std::size_t searched_ = kMaxReadBytes;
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
  // The values at the top of the files it reads, where it counts them.
  bool counts_values_ = false;
  std::size_t json_values_ = 0;
  std::size_t json_all_ = 0;
  std::size_t json_keys_squared_ = 0;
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
  bool colours_seen_ = true;
  // For each word of the command being judged, whether it is a glob every
  // shell matches, whose every match bash's GLOBIGNORE may yet leave out;
  // and whether the reading being judged is the one where, under nullglob
  // too, all such words are gone.
  std::vector<bool> ignorable_;
  bool only_ignored_ = false;
  // The pipe into this command may bring the shell's own input, which a
  // command before it read where GLOBIGNORE left it without its files, and
  // this command's output may pass it on.
  bool shell_input_in_ = false;
  bool shell_input_out_ = false;
  // The most times over the commands before it may have printed that
  // input into the pipe, and what this command's output may hold of it:
  // the factors of the stages multiply.
  std::size_t shell_input_factor_in_ = 1;
  std::size_t shell_input_factor_out_ = 0;
  // The bytes of it the commands before it hold in memory together, and
  // those with this command's own (see Run::holds_input_bytes).
  std::size_t shell_input_held_in_ = 0;
  std::size_t shell_input_held_out_ = 0;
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
  // Where it shows a file's own name and what a listing shows of it (ls
  // given a file), though it lists what a folder holds.
  bool own_file_name_only_ = false;
  // The wildcards of the patterns the command's searches compile, all
  // together.
  std::size_t wildcards_ = 0;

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
  // `costly` and `bytes` are what they hold of costly globs (see
  // costly_glob_bytes) and in all.
  bool ignore_files_above(const std::string& real, std::size_t& costly, std::size_t& bytes) {
    costly = 0;
    bytes = 0;
    auto fine = [&](const std::string& path) {
      auto reached = resolve_on_disk(path, "/", nullptr, &visits_);
      if (!reached) return false;
      struct stat status {};
      if (::lstat(reached->c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
      if ((places_.inside_work(*reached) || *reached != path) && !places_.readable_on_disk(*reached)) return false;
      if (S_ISDIR(status.st_mode)) return true;
      auto text = small_file(*reached);
      if (text) {
        costly = sum_at_most(costly, costly_glob_bytes(*text));
        bytes = sum_at_most(bytes, text->size());
      }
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
    // A long listing shows each file's own size, times and link count,
    // which a file with other names shares with them.
    const bool detailed = printing_ && printing_->details && places_.inside_work(real);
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
      struct stat own {};
      if (detailed && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
          ::fstatat(::dirfd(listing), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(own.st_mode) &&
          own.st_nlink > 1) {
        fits = false;
        break;
      }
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
  ignorable_.assign(words.size(), false);
  auto literal = [](std::string text, bool matched) {
    std::vector<bool> marks(text.size(), true);
    return Word{std::move(text), std::move(marks), matched};
  };
  for (const Word& word : words) {
    // A time zone in words names a file that is read (find's -newermt).
    if (word.text.find("TZ=") != std::string::npos) return std::nullopt;
    // Wildcards are counted where a word is read as a pattern (a search's
    // patterns together, nl's and find's regular expressions), not in a
    // path's or a jq program's dots.
    if (back_reference(word.text) || !few_repeats(word.text) || global_alias(word) || equal_subst(word))
      return std::nullopt;
    // zsh's extended globs, which a start-up file may turn on: "^a.txt"
    // takes every name but one, "a#" any number of a's, "a~b" what a takes
    // and b does not.
    for (std::size_t k = 0; k < word.text.size(); ++k)
      if (!word.quoted[k] && (word.text[k] == '^' || word.text[k] == '#' || (word.text[k] == '~' && k > 0)))
        return std::nullopt;
    auto text = tilde_expanded(word, places_.home());
    if (!text) return std::nullopt;
    // The home's path, or the PATH the shell runs with, split and matched
    // as a glob by bash and dash: only a value of plain characters, which
    // no shell takes apart, is read as itself.
    if (word.variable) {
      std::string value = word.text == "$HOME" ? places_.home() : shell_.path;
      if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-:+,@").find(c) != std::string_view::npos;
          }))
        return std::nullopt;
      made.push_back({{literal(std::move(value), false)}});
      continue;
    }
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
    } else {
      // bash leaves out every match that GLOBIGNORE, which a start-up file
      // may set, names: under nullglob too, the word is gone (see check).
      ignorable_[made.size()] = true;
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
  shell_input_in_ = piped && shell_input_out_;
  shell_input_out_ = false;
  shell_input_factor_in_ = shell_input_in_ ? std::max<std::size_t>(shell_input_factor_out_, 1) : 1;
  shell_input_factor_out_ = 0;
  shell_input_held_in_ = shell_input_in_ ? shell_input_held_out_ : 0;
  shell_input_held_out_ = 0;
  const Word& program_word = words.front();
  if (program_word.glob() || program_word.tilde()) return false;
  // A program's name is written plainly: a quoted one ("du""") is run by
  // the shell without its aliases and functions, and names a program no
  // reader of the text takes for a command.
  if (program_word.has_quotes) return false;
  // A variable's value is printed by echo alone; in any other program's
  // words it names what the check does not read.
  if (program_word.text != "echo" &&
      std::any_of(words.begin(), words.end(), [](const Word& w) { return w.variable; }))
    return false;
  auto ways = readings(words.subspan(1));
  if (!ways) return false;
  std::size_t count = 1;
  for (const auto& word : *ways) {
    count *= word.size();
    if (count > kMaxReadings) return false;
  }
  // Where GLOBIGNORE may leave out the matches of every glob that each
  // shell matches, under nullglob those words are all gone, and the
  // program reads where it reads with fewer operands or none (the working
  // folder, its standard input): each reading is judged that way too. Where
  // it leaves out some, the program reads part of what was judged.
  const bool ignorable = std::find(ignorable_.begin(), ignorable_.end(), true) != ignorable_.end();
  if (ignorable && count * 2 > kMaxReadings) return false;
  const std::size_t judged = ignorable ? count * 2 : count;
  // Every reading is judged on its own, from the same bytes; the command
  // may read as much as the largest of them. The folder entries the check
  // looks at are taken from one budget for all of them.
  const std::size_t bytes = bytes_;
  std::size_t least = bytes_;
  const std::size_t printed = printed_;
  std::size_t least_printed = printed_;
  const std::uint64_t time = time_;
  std::uint64_t least_time = time_;
  const std::size_t wildcards_at = wildcards_;
  std::size_t most_wildcards = wildcards_;
  std::size_t most_output = 0;
  std::size_t most_lines = 0;
  for (std::size_t index = 0; index < judged; ++index) {
    std::vector<Word> args;
    std::size_t rest = index % count;
    only_ignored_ = index >= count;
    for (std::size_t w = 0; w < ways->size(); ++w) {
      const auto& word = (*ways)[w];
      const auto& way = word[rest % word.size()];
      rest /= word.size();
      if (only_ignored_ && ignorable_[w]) continue;
      args.insert(args.end(), way.begin(), way.end());
    }
    bytes_ = bytes;
    printed_ = printed;
    time_ = time;
    wildcards_ = wildcards_at;
    output_ = SIZE_MAX;
    lines_out_ = SIZE_MAX;
    const bool approved = judge(program_word.text, args);
    only_ignored_ = false;
    if (!approved) return false;
    least = std::min(least, bytes_);
    least_printed = std::min(least_printed, printed_);
    least_time = std::min(least_time, time_);
    most_wildcards = std::max(most_wildcards, wildcards_);
    most_output = std::max(most_output, output_);
    most_lines = std::max(most_lines, lines_out_);
  }
  bytes_ = least;
  printed_ = least_printed;
  time_ = least_time;
  wildcards_ = most_wildcards;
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

bool Checker::judge(const std::string& name, std::span<const Word> args) {
  const Context context = here_context(args);
  // Builtins of all three shells, which only print their words, and pwd.
  if (name == "echo" || name == "printf" || name == "true" || name == "pwd")
    return approve(describe_builtin(name, args));
  // Every other program is looked up through the shell's PATH; egrep and
  // fgrep are scripts that look up grep in turn.
  if (!system_program(name, shell_.path, cwd_, shell_.may_have_moved)) return false;
  if ((name == "egrep" || name == "fgrep") && !system_program("grep", shell_.path, cwd_, shell_.may_have_moved))
    return false;
  if (name == "find") return approve(describe_find(args));
  for (const auto& program : kPrograms) {
    if (program.name != name) continue;
    Run run = describe_listed(program, args, context);
    if (run.late_readings) return both_readings(program, args, *run.parsed, run.skipped);
    return approve(run);
  }
  // git runs programs named in the repository's own configuration (a file
  // monitor, diff and text conversion commands), which the runtime may have
  // written itself, so no git command is approved without the owner. zsh's
  // which prints the texts of aliases and the bodies of functions. Every
  // other program is unknown.
  return false;
}

Context Checker::here_context(std::span<const Word> given) const {
  return Context{cwd_,  places_, piped_, input_, input_lines_, pipes_on_, kMaxReadBytes - bytes_,
                 false, {},      given,  colours_seen_};
}

// A getopt reads the options after the first operand as options, and one
// that stops at the first operand (under POSIXLY_CORRECT) reads each of
// them as one more operand: a count, a list of names, a quiet or brief
// form, -x or -F written after the files then leaves them printed line by
// line with their paths, searched for whole words, compared whole or listed
// entry by entry. Each reading is described and judged on its own, from
// the same bytes, as the readings of a glob are, and the command may read
// and print as much as the larger of them. The folders an option after the
// first operand leaves out are walked in the second reading as in the
// first: looked through, every entry readable, and not bounded by their
// size, so that grep -r with --exclude-dir=node_modules after the pattern
// is still approved in a web project. `parsed` is the first reading of the
// words after the `skipped` first of `args` (head's and tail's old "-NUM").
bool Checker::both_readings(const Program& program, std::span<const Word> args, const Parsed& parsed,
                            std::size_t skipped) {
  const std::size_t first_operand = skipped + parsed.first_operand;
  std::vector<Word> stopped(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(first_operand));
  stopped.push_back(Word{"--", {true, true}});
  stopped.insert(stopped.end(), args.begin() + static_cast<std::ptrdiff_t>(first_operand), args.end());
  const std::size_t bytes = bytes_;
  const std::size_t printed = printed_;
  const std::uint64_t time = time_;
  const std::size_t wildcards_at = wildcards_;
  std::size_t least = bytes_;
  std::size_t least_printed = printed_;
  std::uint64_t least_time = time_;
  std::size_t most_wildcards = wildcards_;
  std::size_t most_output = 0;
  std::size_t most_lines = 0;
  for (bool stops : {false, true}) {
    Context context = here_context(args);
    context.one_reading = true;
    if (stops && parsed.skipped_late) context.late_skipped = parsed.skipped_folders;
    bytes_ = bytes;
    printed_ = printed;
    time_ = time;
    wildcards_ = wildcards_at;
    if (!approve(describe_listed(program, stops ? std::span<const Word>(stopped) : args, context))) return false;
    least = std::min(least, bytes_);
    least_printed = std::min(least_printed, printed_);
    least_time = std::min(least_time, time_);
    most_wildcards = std::max(most_wildcards, wildcards_);
    most_output = std::max(most_output, output_);
    most_lines = std::max(most_lines, lines_out_);
  }
  bytes_ = least;
  printed_ = least_printed;
  time_ = least_time;
  wildcards_ = most_wildcards;
  output_ = most_output;
  lines_out_ = most_lines;
  return true;
}

// The most times over a filter may print the shell's own input, where only
// GLOBIGNORE leaves it without its files: twice what a file's bytes may be
// printed before they count against the command's output.
constexpr std::size_t kMostShellInputFactor = 2 * kOutputFactor;

// The one judge of a program's run. It approves only where the rule could
// describe the reading, the run writes and runs nothing and reads no input
// but a pipe's, every place the reading names is among those it reads, each
// of those is readable from where the shell may be (the files options name
// first, then the places and operands, the trees du goes through, the trees
// options name), the patterns of the whole command are few enough in
// wildcards together, and what the run costs for what it read holds within
// the bounds of its sizes, the command's time and its output.
bool Checker::approve(const Run& run) {
  // Where only GLOBIGNORE leaves a filter without its files, it reads the
  // shell's own input: it may block, and print what the runtime passed its
  // shell, but reads nothing else of the machine; unless it spools that
  // input, of no bound, to files of its own, or takes a time that grows
  // faster than that input (see Limit::beyond_linear).
  if (!run.described || run.writes_or_runs || (run.reads_runtime_input && !only_ignored_)) return false;
  // The shell's input, read here or brought by the pipe from a command that
  // read it, is of no bound.
  const bool shell_input = run.reads_runtime_input || shell_input_in_;
  if (shell_input && run.spools_input) return false;
  if (shell_input) {
    const std::size_t held = sum_at_most(shell_input_held_in_, run.holds_input_bytes);
    if (held > kMaxReadBytes) return false;
    shell_input_held_out_ = std::max(shell_input_held_out_, held);
  }
  shell_input_out_ = shell_input_out_ || shell_input;
  files_read_ = 0;
  counts_values_ = run.counts_json_values;
  json_values_ = 0;
  json_all_ = 0;
  json_keys_squared_ = 0;
  lines_ = 0;
  runs_ = 0;
  files_ = 0;
  judged_.clear();
  names_lines_ = run.names_lines;
  ignore_files_ = run.ignore_files;
  Measured measured;
  measured.from_pipe = run.from_pipe;
  auto judge_reads = [&](Read::Side side) {
    for (const Read& read : run.reads) {
      if (read.side != side) continue;
      const bool operand = side == Read::Side::Operand || side == Read::Side::Root;
      reads_ = read.contents;
      lists_ = read.lists;
      own_name_only_ = operand && run.own_name_only;
      own_file_name_only_ = operand && run.own_file_name_only;
      if (operand) {
        line_prints_ = run.line_prints;
      } else {
        line_prints_.clear();
      }
      if (side == Read::Side::Operand) {
        printing_ = run.printing;
      } else if (side == Read::Side::Place) {
        printing_ = read.printed ? run.printing : std::nullopt;
      } else {
        printing_.reset();
      }
      const std::size_t at = bytes_;
      const std::size_t lines_at = lines_;
      const std::size_t runs_at = runs_;
      const std::size_t files_at = files_;
      const std::size_t files_read_at = files_read_;
      if (!path(*read.word, read.walks ? &run.walk : nullptr)) return false;
      const std::size_t once = at - bytes_;
      // A place read again costs its bytes, lines and files again, in every
      // bound.
      if (read.times > 1) {
        const std::size_t again = read.times - 1;
        const std::size_t more = times_at_most(once, again);
        if (more > bytes_) return false;
        bytes_ -= more;
        lines_ = sum_at_most(lines_, times_at_most(lines_ - lines_at, again));
        runs_ = sum_at_most(runs_, times_at_most(runs_ - runs_at, again));
        files_ = sum_at_most(files_, times_at_most(files_ - files_at, again));
        files_read_ = sum_at_most(files_read_, times_at_most(files_read_ - files_read_at, again));
      }
      const std::size_t taken = at - bytes_;
      if (side == Read::Side::Named) measured.named = sum_at_most(measured.named, taken);
      if (side == Read::Side::Operand) measured.sides.push_back(taken);
      if (side == Read::Side::Root) {
        measured.roots = sum_at_most(measured.roots, taken);
        measured.roots_once = sum_at_most(measured.roots_once, once);
      }
      if (operand) measured.read = sum_at_most(measured.read, taken);
    }
    return true;
  };
  auto clear = [&] {
    reads_ = false;
    lists_ = false;
    own_name_only_ = false;
    own_file_name_only_ = false;
    printing_.reset();
    line_prints_.clear();
  };
  bool fine = judge_reads(Read::Side::Named);
  // grep and rg compile their pattern files whole, with the patterns the
  // words give: the wildcards of all the command's patterns are bounded
  // together.
  if (fine) {
    std::size_t all = wildcards_;
    for (const std::string& pattern : run.patterns) all = sum_at_most(all, wildcards(pattern));
    for (const Word* w : run.pattern_files) {
      // Each is one of the files the options name, judged as read above.
      if (std::none_of(run.reads.begin(), run.reads.end(), [&](const Read& read) {
            return read.side == Read::Side::Named && read.word->text == w->text;
          }))
        return false;
      auto real = resolve_on_disk(w->text, cwd_);
      if (!real || file_size(*real) > kMaxPatternFileBytes) return false;
      auto text = small_file(*real);
      if (!text) return false;
      all = sum_at_most(all, wildcards(*text));
    }
    if (all > kMaxWildcards) return false;
    wildcards_ = all;
  }
  const std::size_t printed_before = printed_;
  fine = fine && judge_reads(Read::Side::Place) && judge_reads(Read::Side::Operand);
  if (fine && !run.passes.empty()) {
    // du goes through the whole tree below each place it is given,
    // whatever it prints; given more than one, or following links, it
    // passes by a folder it has gone through already, unless -l counts
    // each again.
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const PassBy& pass : run.passes) {
      auto real = resolve_on_disk(pass.word->text, cwd_, nullptr, &visits_);
      if (!real || !gone_through(*real, run.walk.follows, pass.again ? nullptr : &seen, pass.patterns,
                                 pass.pattern_cost, pass.word->text, run.printing && run.printing->details))
        return false;
    }
  }
  fine = fine && judge_reads(Read::Side::Root);
  clear();
  if (!fine) return false;
  for (const Word* w : run.places)
    if (!judged_.contains(w)) return false;
  measured.names_printed = printed_before - printed_;
  measured.lines = lines_;
  measured.runs = runs_;
  measured.files = files_;
  measured.files_read = files_read_;
  measured.json_values = json_values_;
  measured.json_all = json_all_;
  measured.json_keys_squared = json_keys_squared_;
  counts_values_ = false;
  measured.command_read = kMaxReadBytes - bytes_;
  const Bounds bounds = run.bounds ? run.bounds(measured) : Bounds{};
  for (const Limit& limit : bounds.sizes)
    if (limit.cost > limit.bound) return false;
  for (const Limit& limit : bounds.times)
    if ((limit.beyond_linear && shell_input) || !take_time(limit.cost, limit.bound)) return false;
  if (!take_printed(bounds.overprinted)) return false;
  // The shell's own input, of no bound, takes nothing out of the
  // command's allowance: it is printed at most kMostShellInputFactor times
  // over, what is added to each of its lines (a number and its colours; not
  // a path, offsets and tabs on each) counted, by the whole pipeline so far:
  // a stage that prints its input eight times over after another that did
  // prints the shell's input 64 times over.
  if (shell_input) {
    const std::size_t factor = times_at_most(shell_input_factor_in_, bounds.per_byte);
    if (factor > kMostShellInputFactor) return false;
    shell_input_factor_out_ = std::max(shell_input_factor_out_, factor);
  }
  output_ = bounds.output;
  lines_out_ = bounds.lines_out;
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

void Judge::colours_unseen() { state_->checker.colours_unseen(); }

}  // namespace read_only

bool system_program_found(std::string_view name, const RuntimeShell& shell) {
  return system_program(name, shell.path, shell.work, shell.may_have_moved);
}

bool no_other_program_found(std::string_view name, const RuntimeShell& shell) {
  return system_program(name, shell.path, shell.work, shell.may_have_moved, true);
}

}  // namespace ostrel::runtimes::acp
