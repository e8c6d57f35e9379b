// The words of a shell command as the read-only check reads them, and the
// file-system steps the shell takes with them: tilde and glob expansion and
// the resolution of paths. Shared by the check's own files only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ostrel::runtimes::acp {

class ReadablePlaces;
struct TreeWalk;
struct LinePrint;

// One word, quotes removed, with a mark per byte of whether it was quoted,
// since only the unquoted characters expand. A word is quoted or unquoted
// as a whole.
struct Word {
  std::string text;
  std::vector<bool> quoted;
  // A name a glob matched, passed on as the shell made it.
  bool matched = false;
  // Quotes stand in it, an empty pair ("du""") included.
  bool has_quotes = false;
  // It is "$HOME" or "$PATH", unquoted and whole: the shell puts the
  // variable's value in its place.
  bool variable = false;

  // Whether an unquoted "*", "?" or "[" makes the shell expand it.
  bool glob() const;
  // Whether it begins with an unquoted "~".
  bool tilde() const;
};

// What ends a simple command.
enum class Separator { End, Sequence, And, Or, Pipe };

struct Segment {
  std::vector<Word> words;
  Separator after = Separator::End;
};

// The simple commands of `text`, or nothing when it leaves the grammar: text
// that is not UTF-8 or holds a control character other than tab and line
// break; a word that is neither all of plain unquoted characters ("~" only
// alone or before a first "/", "=" never first), nor one single-quoted
// string, nor one double-quoted string without "$", "`", "\" or "!", nor
// plain characters joined to one such string that follows them
// ("--include='*.c'", no glob or tilde before it); a redirection other than
// the words "2>/dev/null" (or "2>" and "/dev/null"), "2>&1" and ">/dev/null";
// a background job or "|&"; an empty command, one of redirections alone or
// one that begins with a redirection, a ";" after no command, or "|", "&&"
// or "||" at the end; more than kMaxCommandBytes or kMaxCommandSegments. So
// every word
// means the same to bash, dash and zsh.
std::optional<std::vector<Segment>> parse_command(std::string_view text);

// The word as the shell passes it after tilde expansion with the home folder
// `home`; nothing for a tilde prefix that names no user ("~+", "~-", an
// unknown name).
std::optional<std::string> tilde_expanded(const Word& word, std::string_view home);

// Every path the shell may make of the glob `word` in the folder `cwd`, as it
// passes them, sorted as the shells sort them in the C locale; none when
// nothing matches. The matching
// is wider than any shell's (any case, a bracket for any name, hidden names
// as with dot-glob, which a start-up file may turn on), so that no name the
// shell could match is missed. Nothing when more than
// kMaxGlobMatches match, a match holds a character a shell or a program
// could act on (anything but letters, digits, non-ASCII text and "._-+,:@%="
// in a name, or a leading "-", "+" or "="), a folder it lists holds a name
// beyond ASCII or the word holds such a letter (case folded by the locale),
// the word is longer than kMaxGlobBytes, the word holds "**" (a walk of
// the tree in some shells), or listing the folders would take more entries
// than `budget` holds (they are taken from it), or a folder the shell would
// list, or a place on the way to it, lies outside the readable places of
// `places` (the shell reads it: "~/*/../web" lists the home).
// `sure` is set when one of the matches is one that every shell finds,
// whatever its options (see `surely_matches`): then no shell passes the
// word as it is written, nor drops it. The names and links looked up on
// the way to each folder it lists are taken from `steps` (as
// resolve_on_disk takes them); none: not counted.
std::optional<std::vector<std::string>> glob_matches(const Word& word, std::string_view cwd,
                                                     const ReadablePlaces& places, std::size_t& budget,
                                                     bool* sure = nullptr, std::size_t* steps = nullptr);

// How a name glob that a command gives (find's -name, grep's --include)
// matches `text` in every locale the shell that runs the command may be
// in: the check's own locale is not the shell's (the desktop may run in C
// and the owner's shell in UTF-8, or the reverse), and "?" takes a byte in
// one and a character in the other. `some`: in a reading of C's bytes or
// one of UTF-8's characters; `every`: in both. A bracket with a range or
// an equivalence class or collating symbol takes what the shell's
// language collates into it, which no reading here shows: for it the
// match is taken as possible and as unsure. Safe on any thread.
struct NameMatch {
  bool some = false;
  bool every = false;
};
NameMatch name_glob_match(const std::string& glob, const std::string& text, int flags = 0);

// Whether one of the check's own globs matches `text` in either reading
// (a name the check takes for a secret's in one locale is one in all).
bool own_glob_matches(const char* glob, const std::string& text, int flags = 0);

// The bytes counted for a file of `size` bytes that a program may print
// with its path, `path_length` long, on each line: (2 + path_length / 16)
// times its size, at most SIZE_MAX.
std::size_t lines_named(std::size_t size, std::size_t path_length);

// The file at `real` opened for reading, where it is a regular file and no
// link, or -1. Only a regular file is opened: opening a device or a pipe
// may do something of its own, and one swapped in after the look is seen
// again in what was opened.
int open_regular(const std::string& real);
// Reads at most `size` bytes of `fd` in blocks, handing each to `take`;
// the bytes read (fewer where the file shrank or failed).
std::size_t read_blocks(int fd, std::size_t size, const std::function<void(std::string_view)>& take);

// The most bytes a search prints, in the way `print` says, from a file of
// `size` bytes shown as a path `path_length` long, beyond kOutputFactor
// times its size: what each line carries costs the same on a line of one
// byte (its end) as on a long one. At most SIZE_MAX.
std::size_t lines_overprinted(const LinePrint& print, std::size_t size, std::size_t path_length);
// The same for the file at `real` where `print` counts its lines from the
// file (LinePrint::literal) and `searched`, the bytes the check may still
// read for that, holds its size, which is taken from it.
std::size_t lines_overprinted(const LinePrint& print, const std::string& real, std::size_t size,
                              std::size_t path_length, std::size_t* searched);

// The most bytes a program may print for `text` (a name, path or link's
// target) however it quotes it: a printable ASCII byte other than a quote,
// a backslash or a space counts once, every other byte ten times (C
// quoting prints "\001" for one, shell quoting "'$'\001''"), and two
// quotes around it.
std::size_t printed_bytes(std::string_view text);

// The most bytes `walk` prints for one entry, the path `shown` (its name
// after the last "/") that is `path` on disk, `depth` levels below the
// folder walked, as `TreeWalk` counts them; nothing where it prints a
// link's target that cannot be read.
std::optional<std::size_t> entry_printed(const TreeWalk& walk, std::string_view shown, const std::string& path,
                                         bool link, std::size_t depth);

// Whether one of the names of `path`, between its slashes, is `name`.
bool has_component(std::string_view path, std::string_view name);

// The home folder of the user `name` from the password database.
std::optional<std::string> user_home(const std::string& name);

// What looking up one name in the folder `folder` costs the check: 1, and
// more for a deep folder, whose path the kernel walks again for each name
// looked up in it and the check judges again.
std::size_t lookup_cost(std::string_view folder);

// The entries a program that goes through every folder below the place
// `real` (resolved) goes past, whatever it prints (du, which sums their
// sizes): the place itself, and each entry of each folder it enters, links
// to folders gone through where `follows`. A folder whose device and inode
// `seen` holds is passed by as one entry, and each folder entered is added
// to it (du given more than one place, or following links, without -l);
// with no `seen`, only a folder it is already inside is passed by. Each
// entry costs `steps` one, each folder listed and each name looked up the
// lookup_cost of its path; nothing when they run out, or when a folder
// cannot be listed for another reason than its permissions. Where `shown`
// is given, it holds the place's own path as the program shows it, and
// what each entry's path adds to it is summed into it (see ShownPaths).
// Where `detailed` names a folder, a regular file in it that has other
// names (what the program shows of it may be another name's: du's sizes)
// gives nothing too.
struct ShownPaths {
  // The names in a path: the times a pattern is matched against it, whole
  // and after each "/".
  std::size_t names = 0;
  // The bytes of those endings of the path, each of which a pattern is
  // matched against.
  std::size_t endings = 0;
  // Of a path as shown.
  static ShownPaths of(std::string_view path);
};
std::optional<std::size_t> entries_gone_through(const std::string& real, bool follows,
                                                std::set<std::pair<dev_t, ino_t>>* seen, std::size_t& steps,
                                                ShownPaths* shown = nullptr, std::string_view detailed = {});

// `resolve` without the tilde: `path` from `cwd` as the kernel takes it.
// Each place looked up on the way, before the last, is added to `passed`.
// Each name looked up on the way (a link's target's too), and each link
// taken, costs `steps` the lookup_cost of the folder it is in; past them
// there is no answer.
std::optional<std::string> resolve_on_disk(std::string_view path, std::string_view cwd,
                                           std::vector<std::string>* passed = nullptr, std::size_t* steps = nullptr);

// The text of a regular file of at most 64 KiB, or nothing.
std::optional<std::string> small_file(const std::string& path);

// Whether each line of an ignore file is one rg surely takes for a glob,
// so that it prints none of them in an error.
bool globs_only(std::string_view text);

// The bytes of an ignore file's globs that rg matches by a regular
// expression, which cost it time with each path it matches.
std::size_t costly_glob_bytes(std::string_view text);
// The same for the globs rg is given by its options, each value one glob
// whatever it holds (a line break is a character of it, a "#" at its start
// no comment), with whether rg matches it without regard to case: then by
// an expression, plain name or extension alike.
std::size_t given_glob_bytes(const std::vector<std::pair<std::string, bool>>& globs);
// The same for the globs of the file types rg is given (-t and -T, each
// time one is named, "all" for every type), which rg matches every file
// name against in a set of their own.
std::size_t type_glob_bytes(const std::vector<std::string>& types);
// The globs of one of rg's own types that rg matches by an expression
// (none for a type that has only extensions and plain names, or none).
std::vector<std::string_view> rg_type_globs(std::string_view type);

}  // namespace ostrel::runtimes::acp
