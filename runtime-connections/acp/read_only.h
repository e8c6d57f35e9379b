// Whether a shell command that an agent runtime asks to run only reads what
// it may read, so that it may be approved without asking the owner.
//
// The check is closed and proves what it approves. The command is read with
// a shell grammar small enough that bash, dash and zsh all read it as the
// check does: words of plain characters, or quoted whole; "&&", "|", and
// ";", "||" or line breaks where no cd is; the redirections "2>/dev/null",
// "2>&1" and ">/dev/null" only. Any construct outside it (substitutions,
// expansions, escapes, other redirections, background jobs, comments,
// groups, control characters) refuses the command. Every simple command must
// be one of a fixed set of inspection programs, and its words are parsed as
// that program parses them: options only from the program's own list (with
// their values, clusters and "--"), so that an option nobody vetted refuses
// the command. Every word that names a file is resolved on disk as the
// kernel will resolve it (links followed, ".." taken after them) and must
// lead into the working folder or the system's software folders; a glob is
// expanded by the check itself. Programs that read a whole tree start only
// inside the working folder, and a bounded walk of that tree finds no link
// that leads out of the readable places. `cd` moves the command's folder only
// as the first command of a chain joined by "&&" and "|" alone. The check reads names, links and folder
// entries from the file system, never a file's contents, and the password
// database for "~name" paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtimes::acp {

inline constexpr std::size_t kMaxCommandBytes = 4000;
inline constexpr std::size_t kMaxCommandSegments = 24;
// Matches of one glob word; more go to the owner.
inline constexpr std::size_t kMaxGlobMatches = 64;
// Folder entries one command may make the check look at (its glob listings
// and tree walks together); a command that needs more goes to the owner.
inline constexpr std::size_t kMaxWalkEntries = 10000;
// Links followed in one path, as the kernel allows.
inline constexpr int kMaxPathLinks = 40;

// Where `path` leads from the folder `cwd` (absolute) as the kernel will
// take it: "~" is `home` and "~name" that user's home; each existing
// component's links are followed and ".." is taken after them; from the
// first component that does not exist on, the rest is normalised by name.
// Nothing when that user is unknown, a component cannot be looked at, the
// links go round, or the path passes through /proc (whose links name the
// process that looks).
std::optional<std::string> resolve(std::string_view path, std::string_view cwd, std::string_view home);

// Whether the absolute path holds secrets or system configuration by its
// names alone.
bool sensitive(std::string_view path, std::string_view home);

// The places a read-only request may read: inside the working folder, or
// inside the system's read-only software folders (/usr, /opt, /bin, /sbin,
// /lib...), never in the home folder outside the working folder, in /proc,
// /sys, /dev, /run, /var/run or /etc, nor at a sensitive name.
class ReadablePlaces {
 public:
  // Nothing when the working folder cannot be one: it does not exist, or it
  // is the home folder, a folder above it, a system folder or a sensitive
  // place.
  static std::optional<ReadablePlaces> of(std::string_view work, std::string_view home);

  const std::string& work() const { return work_; }
  // The home folder as given, for "~".
  const std::string& home() const { return home_; }

  // Whether the resolved path may be read.
  bool readable(std::string_view path) const;
  // Whether the resolved path is the working folder or inside it.
  bool inside_work(std::string_view path) const;
  // Whether a program may read everything below the resolved folder `root`:
  // it lies in the working folder at least three names below the root, and
  // a walk of at most `budget` entries (taken from it) finds no link that
  // leads out of the readable places and, when the program reads what the
  // files hold (`contents`), no sensitive name.
  bool tree_readable(std::string_view root, bool contents, std::size_t& budget) const;

 private:
  std::string work_;
  std::string home_;
  std::string real_home_;
};

// Whether `command`, run in the folder `cwd` (absolute, inside the working
// folder), is read-only.
bool read_only_command(std::string_view command, std::string_view cwd, const ReadablePlaces& places);

}  // namespace ostrel::runtimes::acp
