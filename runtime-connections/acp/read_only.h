// Whether a shell command that an agent runtime asks to run only reads what
// it may read, so that it may be approved without asking the owner.
//
// The check is closed and proves what it approves. The command is read with
// a shell grammar small enough that bash, dash and zsh all read it as the
// check does: words of plain characters, or quoted whole; "&&", "|", ";",
// "||" and line breaks; the redirections "2>/dev/null" (also spaced),
// "2>&1" and ">/dev/null" only. Any construct outside it (substitutions,
// expansions, escapes, other redirections, background jobs, comments,
// groups, control characters) refuses the command. Every simple command must
// be one of a fixed set of inspection programs, found through the runtime's
// PATH in the system's software folders, or one of the builtins that only
// print. The check then builds every reading of the words each program may
// receive, as the shells and their start-up options make them: a glob is
// expanded by the check itself, as if dot-glob were on, in the shell's
// order, and also taken as written and as nothing where some shell may find
// no match; a "**" both as one name and as any depth of folders; zsh's
// extended globs refuse the command, and so does a match holding a
// character any of the shells or the program would act on (a word that zsh's
// MAGIC_EQUAL_SUBST would expand after its "=" refuses it too). Each reading
// is judged on its own, and a program given it is approved only once every
// place it may open has been judged: each operand, whatever their count,
// each file and tree its options name. That list is
// parsed as the program parses it: options only from the program's own list
// (with their values, clusters and "--"), each count and width bounded, so
// that an option nobody vetted refuses the command. Every word that names a
// file is resolved on disk as the kernel will resolve it (links followed,
// ".." taken after them) and must lead into the working folder or the
// system's software folders. Programs that read a whole tree start only
// inside the working folder, and a bounded walk of that tree finds no link
// that leads out of the readable places; where the program follows links,
// the walk goes on through them. A program that only prints names and
// follows no link needs only the budget: the names it prints count.
// A command reads a bounded number of bytes in all, and the programs whose
// time grows faster than what they read (diff, grep -w, jq's builtins,
// sort) spend from one bound of time for the whole command, each the share
// of its own bound its cost is; its paths are short
// and tidy (a program may print one again for each line), its globs have
// few "*", and a filter reads its standard input only from a pipe: the
// runtime's own input may be its channel to this program.
//
// No command that holds a cd is approved. A runtime's shell keeps its
// folder from one command to the next: once the session may have moved it,
// a command is approved only where it names every file by an absolute path;
// once it may have changed the shell's PATH, variables, aliases, functions
// or options, none is.
// A program's settings file that the owner's start-up files may name again
// (rg's RIPGREP_CONFIG_PATH) is taken to hold any option and any path the
// program takes: rg searches and lists names only with --no-config (its
// settings may run a program on every file it searches, and name folders
// to list anywhere).
// The check reads names, links, owners and folder entries from the file
// system, the ignore files and git settings rg reads, and pattern files,
// never the contents of the files a command reads, and the password
// database for "~name" paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::runtimes::acp {

inline constexpr std::size_t kMaxCommandBytes = 4000;
inline constexpr std::size_t kMaxCommandSegments = 24;
// Matches of one glob word; more go to the owner.
inline constexpr std::size_t kMaxGlobMatches = 64;
// Depths of folders a "**" is matched to (as zsh and bash's globstar
// take it); a tree deeper than that goes to the owner.
inline constexpr std::size_t kMaxGlobDepth = 8;
// The longest glob word: its matching takes time that grows with its
// length for each name it is matched against.
inline constexpr std::size_t kMaxGlobBytes = 256;
// Readings of one simple command the check judges (each glob word has
// three: its matches, its own text and nothing); more go to the owner.
inline constexpr std::size_t kMaxReadings = 81;
// Folder entries one command may make the check look at (its glob listings
// and tree walks together); a command that needs more goes to the owner.
inline constexpr std::size_t kMaxWalkEntries = 10000;
// Bytes of the files one command or tool call may read, its trees' files
// included: more may run long, or print more than a runtime keeps.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;
// Entries one command's tree walks may go past, printed or not, and the
// names and links the check looks up to resolve its paths and the links
// its walks meet, each link's target's names too: the check's own time.
inline constexpr std::size_t kMaxWalkVisits = kMaxWalkEntries * 10;
// What an approved command prints is bounded by what it reads: at most
// kOutputFactor times the bytes the check counts for it, plus
// kOutputAllowance. The bytes counted are those of the files it reads,
// and, for a program that may print a file's path on every line it prints
// from it (grep, rg), each file's bytes (2 + its path's length / 16) times.
// No option that prints a text of its own again for each line, match or
// entry is approved unless that text is short (kMaxPrintedPath for a path).
// A program that reads a pipe reads at most what the command before it may
// print, for which it may print as many times over as its options make it
// (numbers, names, padding on each line, jq's indents): each command of a
// pipeline is bounded so, and none may print more than the whole command's
// bound. The allowance is one for the whole command: what each of its
// commands prints beyond kOutputFactor times what it reads (the last of a
// pipeline, where its output goes to the runtime) comes out of it. The
// programs that print names (ls, du, find, tree, stat, and grep
// -l/-L/-c, rg --files and diff for each file of a walk) print at most
// kOutputAllowance bytes of them in one command: each entry is counted by
// the bytes it may print, its path, link target, escapes and fields.
inline constexpr std::size_t kOutputFactor = 16;
inline constexpr std::size_t kOutputAllowance = std::size_t{1} << 20;
// The longest path a program may print again for each line or entry.
inline constexpr std::size_t kMaxPrintedPath = 512;
// Links followed in one path, as the kernel allows.
inline constexpr int kMaxPathLinks = 40;
// The PATH a shell is given where the caller knows no other.
inline constexpr char kSystemPath[] = "/usr/bin:/bin";

// What the check knows of the shell the runtime runs commands in.
struct RuntimeShell {
  // Its PATH. A relative or empty entry is searched from the shell's
  // folder, as the shell searches it: a program found there first, or any
  // such entry once the shell may have moved, sends the command to the
  // owner.
  std::string path = kSystemPath;
  // Whether an earlier command of the session may have left the shell in
  // another folder than the one it is asked about.
  bool may_have_moved = false;
  // Whether an earlier command may have changed what the shell makes of a
  // command: its PATH, variables, aliases, functions or options, or where
  // its output goes. Then no command means what the check reads.
  bool may_have_changed = false;
  // The folders (absolute) that the moves the session read may have left
  // the shell in, besides `work`, each move taken from every folder the
  // shell may have been in before it; `moved_anywhere` where a move went
  // where the session cannot tell ("cd -", "popd", a folder given by a
  // variable or an option, the home, a relative name CDPATH may find, a
  // ".." the shell's options may take after a link).
  std::vector<std::string> moved_to;
  bool moved_anywhere = false;
  // The folder the shell starts in (the session's working folder) and the
  // owner's home. A program the shell runs leaves it as it was only where
  // the check would approve that program there; with no folder given, none
  // is known to.
  std::string work;
  std::string home;
};

// What a command may leave behind in the shell that runs it, for the
// commands after it. A program may take over the shell's input or start
// another shell in its place (a make, a git hook, "env bash", "exec bash"
// run by "bash -c"), and a builtin may assign a variable ("printf -v",
// bash's "printf %n", an array subscript or a number that bash or zsh
// evaluates as arithmetic). So each simple command must be a move to
// another folder, a builtin that only prints and whose every reading in
// bash, dash and zsh is proven to assign nothing, or one that the check
// itself approves in the shell's folder as the shell stands then; anything
// else may do anything to the shell.
enum class ShellChange {
  None,
  // Another folder: "cd", "chdir", "pushd" or "popd" anywhere in it, or
  // one word alone that zsh's AUTO_CD takes for a folder: "..", "-", "~"
  // or a path that ends in "/".
  Moved,
  // Other meanings: "source", ".", "eval" or "exec" (which may move it
  // too), a builtin that sets variables, aliases, functions, options or
  // the command table ("export", "alias", "setopt", "hash", "read",
  // "printf -v"...), an assignment ("PATH=bin"), a function's definition,
  // a program given by its path ("./build.sh"), a builtin or program the
  // check does not approve as it stands, or text the check's grammar
  // cannot read.
  Changed,
};
ShellChange shell_change(std::string_view command, const RuntimeShell& shell);
// The same for a shell with the system's PATH and no folder known.
ShellChange shell_change(std::string_view command);
// Takes into `shell` the folders the moves in `command` may leave it in.
void shell_moves(std::string_view command, RuntimeShell& shell);
// Whether a cd's operand is one the shell looks for in CDPATH's folders
// first (bash, dash and zsh alike): CDPATH may be set in the environment or
// by the owner's start-up files, so where it leads is not known.
bool cdpath_may_take(std::string_view named);
// Takes `folder` (absolute) as one the shell may be in.
void shell_may_be_in(RuntimeShell& shell, std::string_view folder);
// Takes the folder a call names as its own (`named`, absolute or from the
// folder `from`) as one the shell may be in, or anywhere where a ".." in it
// may lead elsewhere after a link than by name.
void shell_runs_in(RuntimeShell& shell, std::string_view from, std::string_view named);

// Where `path` leads from the folder `cwd` (absolute) as the kernel will
// take it: "~" is `home` and "~name" that user's home; each existing
// component's links are followed and ".." is taken after them; from the
// first component that does not exist on, the rest is normalised by name.
// Nothing when that user is unknown, a component cannot be looked at, the
// links go round, ".." follows a name that does not exist or is no folder
// (the kernel fails there), or the path passes through /proc (whose links
// name the process that looks). Each place looked up on the way, before the
// last, is added to `passed`.
std::optional<std::string> resolve(std::string_view path, std::string_view cwd, std::string_view home,
                                   std::vector<std::string>* passed = nullptr);

// Whether the absolute path holds secrets or system configuration by its
// names alone, in any case.
bool sensitive(std::string_view path, std::string_view home);

// What a search (grep, rg) prints around each line it prints from a file,
// beyond the line's own text, in one way its output may go (a pipe, or a
// terminal with its colours and carriage returns).
struct LinePrint {
  // Number fields (line, byte offset, column), each as wide as the file's
  // bytes make it, with its separator.
  std::size_t fields = 0;
  // Other bytes on every line: a tab, a group separator, colour codes
  // around the fields, a terminal's carriage return.
  std::size_t fixed = 0;
  // The file's path and its separator on every line.
  bool path = false;
  // The path once on a heading line of its own, and a blank line.
  bool heading = false;
  // The fewest characters of a line the patterns need for it to be
  // printed: 0 where any line may be, an empty one too.
  std::size_t least = 0;
  // Bytes printed for each match besides its text: colour codes, a
  // replacement.
  std::size_t each_match = 0;
  // Where each match is one of these texts (case folded with `folded`),
  // what the lines print is counted from the file itself: the lines that
  // hold one and the places one begins. An empty text matches every line.
  bool literal = false;
  bool folded = false;
  std::vector<std::string> literals;
};

// How a program goes through the tree below a folder it is given.
struct TreeWalk {
  // The bytes the check may still read to count the lines a search prints
  // (LinePrint::literal); past them each file is taken at its worst.
  std::size_t* searched = nullptr;
  bool contents = false;  // reads what the files hold, not only their names
  bool follows = false;   // follows the links it finds, into folders too
  // The deepest level it lists (1: the folder's own entries); none: all.
  std::optional<std::size_t> max_depth;
  // Globs of the names of folders it never enters (grep's --exclude-dir).
  std::vector<std::string> skipped_folders;
  // Whether it may enter them after all (a program that stops taking
  // options at its first operand reads such an option as one): they are
  // then looked through as the rest is, only not taken from the budget.
  bool skipped_may_be_read = false;
  // find: globs of the paths, as it shows them, that it does not print
  // ("-not -path"), and how it shows the folder itself.
  std::vector<std::string> unprinted;
  std::string shown;
  // It prints one line for the whole tree (du -s).
  bool summary = false;
  // find's "-name" tests in a chain: only entries whose name each glob
  // takes are printed, so only those are taken from the budget.
  std::vector<std::string> printed_names;
  // It looks at where the links it lists lead, without going through
  // them (tree shows a link's kind): their targets must be readable.
  bool looks_at_links = false;
  // It passes by hidden names (rg without --hidden).
  bool skips_hidden = false;
  // It reads the ignore files it finds (rg): a ".git" there that is no
  // folder names another folder, whose files it reads too.
  bool reads_ignore_files = false;
  // The bytes of the costly globs of the ignore files above it (see
  // costly_glob_bytes), and the work of matching paths against them that
  // the command's walks may still take, shared by them.
  std::size_t ignore_globs_above = 0;
  std::size_t* ignore_work = nullptr;
  // The costly bytes (see costly_glob_bytes) of the globs it is given
  // (rg's -g and --iglob), which it matches every path it meets against,
  // as an ignore file's, whether it reads ignore files or not.
  std::size_t given_globs = 0;
  // Some of those it matches against where each link leads, as the link
  // gives it (find -lname): a link's target counts in the longest path.
  bool globs_match_link_targets = false;
  // The bytes of all the ignore files above it, which count in the most
  // the check reads of them.
  std::size_t ignore_bytes_above = 0;
  // Globs of the names of the only files it reads (grep's --include);
  // none: it reads every file. Folders are entered whatever their names.
  std::vector<std::string> read_names;
  // The bytes the files it reads may hold together, taken from it; none:
  // no bound.
  std::size_t* bytes = nullptr;
  // The regular files it reads, each where it lies on disk and with its
  // size, added to it as they are taken from `bytes`; none: not kept.
  std::vector<std::pair<std::string, std::size_t>>* read_files = nullptr;
  // It prints a file's path on each line it prints from it: the path, as
  // it shows it, is at most kMaxPrintedPath long, and each file counts
  // (2 + that length / 16) times its bytes.
  bool names_lines = false;
  // What it prints around each line in each way its output may go, and
  // the bytes the command may print beyond its bound, taken from it for
  // each file by the most of those ways; none: not counted.
  const std::vector<LinePrint>* line_prints = nullptr;
  std::size_t* lines_budget = nullptr;
  // The entries the command's walks may still go past, taken from it;
  // none: kMaxWalkVisits for this walk.
  std::size_t* visits = nullptr;
  // The bytes the command may still print of names, taken from it for each
  // entry printed (the folder itself included); none: not counted. Each
  // entry prints `entry_bytes` of fields of its own (sizes, dates, the
  // format's text), `level_bytes` for each level it lies below the folder
  // (tree's lines), its path as shown (or only its name, without
  // `full_paths`) `path_times` times and, for a link, its target
  // `target_times` times, each counted as `printed_bytes` counts it. Where
  // `padded`, each name of a folder may be padded to the widest of them
  // (ls's columns). Where not `files_printed`, only folders are printed
  // (du without -a).
  std::size_t* printed = nullptr;
  std::size_t entry_bytes = 0;
  std::size_t level_bytes = 0;
  bool full_paths = true;
  std::size_t path_times = 1;
  std::size_t target_times = 0;
  bool padded = false;
  bool files_printed = true;
  // It shows what the file's inode holds of each entry (its size, times,
  // link count, owner: ls -l, du, find -ls, tree -s, stat), not its name
  // alone: a file of the working folder with other names shows there what
  // may be a secret's elsewhere (~/.ssh/id_rsa), and is judged as a file
  // it reads.
  bool details = false;
};

// The places a read-only request may read: inside the working folder, or
// inside the system's read-only software folders (/usr, /opt, /bin, /sbin,
// /lib...), never in the home folder outside the working folder, in /proc,
// /sys, /dev, /run, /var/run or /etc, in an "etc" or "var" folder of the
// software folders (/usr/local/etc, /opt/homebrew/var), nor at a sensitive
// name.
class ReadablePlaces {
 public:
  // Nothing when the working folder cannot be one: it does not exist, or it
  // is the home folder, a folder above it, a system folder or a sensitive
  // place.
  static std::optional<ReadablePlaces> of(std::string_view work, std::string_view home);

  const std::string& work() const { return work_; }
  // The home folder as given, for "~".
  const std::string& home() const { return home_; }

  // Whether the resolved path may be read, by its names alone.
  bool readable(std::string_view path) const;
  // As `readable`, and on disk a file or folder (no pipe, socket or
  // device), and not a file of the working folder with more than one name: a hard link there may be another name of any file the
  // owner can read (~/.ssh/id_rsa), which no name shows.
  bool readable_on_disk(const std::string& path) const;
  // Whether the resolved path is the working folder or inside it.
  bool inside_work(std::string_view path) const;
  // Whether a path may pass through the places `passed` on its way: each is
  // readable, or on the way to the working folder or the home folder.
  // Whether a place exists outside (~/.ssh/../web) shows in whether the
  // command fails.
  bool passable(const std::vector<std::string>& passed, std::size_t* steps = nullptr) const;
  // Whether a program may walk the tree below the resolved folder `root` as
  // `walk` says it does: the folder lies in the working folder at least
  // three names below the root, and a walk of at most `budget` entries
  // (taken from it) finds no sensitive name when the program reads what the
  // files hold, and no link that leads out of the readable places when it
  // reads through links; a program that follows links has each link's
  // target walked as part of the tree. A program that only prints names
  // and follows no link needs no look at its links: only the entries it
  // would print are taken from the budget.
  bool tree_readable(std::string_view root, const TreeWalk& walk, std::size_t& budget) const;

 private:
  std::string work_;
  std::string home_;
  std::string real_home_;
};

// Whether `command`, run in the folder `cwd` (absolute, inside the working
// folder) by `shell`, is read-only.
bool read_only_command(std::string_view command, std::string_view cwd, const ReadablePlaces& places,
                       const RuntimeShell& shell);
// The same for a shell with the system's PATH that has not moved.
bool read_only_command(std::string_view command, std::string_view cwd, const ReadablePlaces& places);

}  // namespace ostrel::runtimes::acp
