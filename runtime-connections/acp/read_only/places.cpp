#include <algorithm>
#include <array>
#include <unordered_map>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/read_only/secret_names.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp {

namespace {

using Components = std::vector<std::string_view>;

Components components(std::string_view path) {
  Components parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool begins_with(const Components& path, const Components& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool begins_with(std::string_view path, std::string_view prefix) {
  return begins_with(components(path), components(prefix));
}

std::string parent(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? std::string() : std::string(path.substr(0, slash));
}

std::optional<std::string> link_text(const std::string& path) {
  std::array<char, 4096> buffer{};
  auto length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The places whose links name the process that looks at them: what they
// lead to in the check is not what they lead to in the command.
bool through_proc(std::string_view real) { return real == "/proc" || real.starts_with("/proc/"); }

}  // namespace

std::optional<std::string> user_home(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(found->pw_dir);
}

namespace {

// The kernel walks a folder's whole path again for each name looked up by
// it, and the check judges each of the path's names, and each of its
// bytes, again: past the names and bytes of an ordinary path, every
// kNamesPerLookup more names and every kBytesPerLookup more bytes cost the
// check as much as looking up one name.
constexpr std::size_t kOrdinaryPathNames = 16;
constexpr std::size_t kNamesPerLookup = 8;
constexpr std::size_t kOrdinaryPathBytes = 1024;
constexpr std::size_t kBytesPerLookup = 512;

}  // namespace

std::size_t lookup_cost(std::string_view folder) {
  auto names = static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'));
  std::size_t cost = 1;
  if (names > kOrdinaryPathNames) cost += (names - kOrdinaryPathNames) / kNamesPerLookup;
  if (folder.size() > kOrdinaryPathBytes) cost += (folder.size() - kOrdinaryPathBytes) / kBytesPerLookup;
  return cost;
}

namespace {

// The names in `rest`, looked up as the kernel looks them up from the real
// folder `current` (empty: the root), a folder reached through no link.
// Each name looked up, and each link taken, costs `steps` the lookup_cost
// of the folder it is in.
std::optional<std::string> resolve_from(std::string current, std::deque<std::string> rest,
                                        std::vector<std::string>* passed, std::size_t* steps) {
  bool missing = false;  // from here on nothing exists, and names are taken as they stand
  int links = 0;
  auto take_step = [&] {
    if (steps == nullptr) return true;
    auto cost = lookup_cost(current);
    if (*steps < cost) {
      *steps = 0;
      return false;
    }
    *steps -= cost;
    return true;
  };
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (!take_step()) return std::nullopt;
    if (name == ".") continue;
    if (name == "..") {
      // The kernel fails at a name that does not exist or is no folder,
      // and whether it fails tells what is there.
      if (missing) return std::nullopt;
      current = parent(current);
      continue;
    }
    std::string next = current + "/" + name;
    // Every place looked up on the way tells whether it exists.
    if (passed != nullptr && !rest.empty()) passed->push_back(next);
    if (missing) {
      current = std::move(next);
      continue;
    }
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) {
      if (errno != ENOENT) return std::nullopt;
      missing = true;
      current = std::move(next);
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxPathLinks) return std::nullopt;
      if (!take_step()) return std::nullopt;
      auto target = link_text(next);
      if (!target) return std::nullopt;
      auto parts = components(*target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.emplace_front(*it);
      if (target->starts_with("/")) current.clear();
      continue;
    }
    // The kernel goes no further through a file that is not a folder.
    if (!rest.empty() && !S_ISDIR(status.st_mode)) missing = true;
    current = std::move(next);
    if (through_proc(current)) return std::nullopt;
  }
  return current.empty() ? std::string("/") : current;
}

}  // namespace

std::optional<std::string> resolve_on_disk(std::string_view path, std::string_view cwd,
                                           std::vector<std::string>* passed, std::size_t* steps) {
  std::string joined = path.starts_with("/") ? std::string(path) : std::string(cwd) + "/" + std::string(path);
  std::deque<std::string> rest;
  for (auto part : components(joined)) rest.emplace_back(part);
  return resolve_from(std::string(), std::move(rest), passed, steps);
}

std::size_t printed_bytes(std::string_view text) {
  std::size_t bytes = 2;
  for (char c : text) {
    bool plain = c > ' ' && c < 0x7f && c != '\\' && c != '"' && c != '\'';
    bytes += plain ? 1 : 10;
  }
  return bytes;
}

std::optional<std::size_t> entry_printed(const TreeWalk& walk, std::string_view shown, const std::string& path,
                                         bool link, std::size_t depth) {
  auto slash = shown.rfind('/');
  std::string_view name = walk.full_paths || slash == std::string_view::npos ? shown : shown.substr(slash + 1);
  // A line of its own, and a space between each of its fields.
  std::size_t bytes = walk.entry_bytes + 2 + walk.level_bytes * depth + walk.path_times * printed_bytes(name);
  if (link && walk.target_times > 0) {
    auto target = link_text(path);
    if (!target) return std::nullopt;
    bytes += walk.target_times * (printed_bytes(*target) + 4);
  }
  return bytes;
}

std::size_t lines_named(std::size_t size, std::size_t path_length) {
  std::size_t times = 2 + path_length / 16;
  if (size != 0 && times > SIZE_MAX / size) return SIZE_MAX;
  return size * times;
}

std::size_t lines_overprinted(const LinePrint& print, std::size_t size, std::size_t path_length) {
  if (size == 0) return 0;
  auto times = [](std::size_t a, std::size_t b) { return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b; };
  auto plus = [](std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; };
  std::size_t digits = 1;
  for (std::size_t n = size; n >= 10; n /= 10) ++digits;
  // A printed line holds at least `least` characters and its end; the last
  // one may lack its end.
  const std::size_t shortest = print.least + 1;
  const std::size_t lines = size / shortest + 1;
  const std::size_t around = print.fields * (digits + 1) + print.fixed + (print.path ? path_length + 1 : 0) +
                             print.each_match;
  const std::size_t heading = print.heading ? path_length + 16 : 0;
  // A line of L bytes holds at most L / (least, or 1) matches, and one more
  // where a match may be empty.
  const std::size_t per_match = std::max<std::size_t>(print.least, 1);
  if (print.each_match <= (kOutputFactor - 1) * per_match) {
    // Then each line prints the most beyond its share on the shortest line.
    std::size_t matches = (print.each_match * shortest + per_match - 1) / per_match;
    std::size_t line = shortest + around + matches;
    std::size_t allowed = kOutputFactor * shortest;
    return line <= allowed ? heading : plus(times(lines, line - allowed), heading);
  }
  std::size_t each = (print.each_match + per_match - 1) / per_match;
  return plus(plus(times(size, each), times(lines, around)), heading);
}

namespace {

// What a search whose matches are all among `print.literals` prints from
// the file at `real`, of `size` bytes, in the way `print` says: each line
// that holds one, with what comes around it, and its matches. Folded, an
// ASCII letter of a text may match a character beyond ASCII in some locale
// (k the Kelvin sign, s the long s, i the dotted capital I): there each
// byte beyond ASCII may begin a match, and its line is printed. Nothing
// where the file cannot be read whole as it was measured.
std::optional<std::size_t> literal_lines_printed(const LinePrint& print, const std::string& real, std::size_t size,
                                                 std::size_t path_length) {
  auto lower = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  };
  std::vector<std::string> texts;
  bool every_line = false;
  bool folds_beyond = false;
  for (const std::string& text : print.literals) {
    if (text.empty()) {
      every_line = true;
      continue;
    }
    std::string folded = text;
    if (print.folded) {
      for (char& c : folded) {
        if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) folds_beyond = true;
        c = lower(static_cast<unsigned char>(c));
      }
    }
    texts.push_back(std::move(folded));
  }
  int fd = open_regular(real);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) != size) {
    ::close(fd);
    return std::nullopt;
  }
  auto times = [](std::size_t a, std::size_t b) { return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b; };
  auto plus = [](std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; };
  std::size_t digits = 1;
  for (std::size_t n = size; n >= 10; n /= 10) ++digits;
  const std::size_t around = print.fields * (digits + 1) + print.fixed + (print.path ? path_length + 1 : 0);
  std::size_t printed = print.heading ? path_length + 16 : 0;
  auto line_ended = [&](std::string_view line) {
    std::size_t matches = 0;
    // Apart, as grep's matches are: as many as of each text alone, at
    // most. memmem takes time for each byte whatever the text.
    for (const std::string& text : texts)
      for (std::size_t at = 0; at + text.size() <= line.size();) {
        const void* found = ::memmem(line.data() + at, line.size() - at, text.data(), text.size());
        if (found == nullptr) break;
        ++matches;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data()) + text.size();
      }
    if (folds_beyond)
      matches += static_cast<std::size_t>(
          std::count_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    if (matches == 0 && !every_line) return;
    printed = plus(printed, plus(line.size() + 1 + around, times(matches, print.each_match)));
  };
  std::string line;
  const std::size_t done = read_blocks(fd, size, [&](std::string_view rest) {
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto piece = rest.substr(0, end);
      if (line.empty() && end != std::string_view::npos && !print.folded) {
        line_ended(piece);
      } else {
        for (char c : piece) line.push_back(print.folded ? lower(static_cast<unsigned char>(c)) : c);
        if (end == std::string_view::npos) break;
        line_ended(line);
        line.clear();
      }
      rest.remove_prefix(end + 1);
    }
  });
  ::close(fd);
  if (done < size) return std::nullopt;
  if (!line.empty()) line_ended(line);
  return printed;
}

}  // namespace

int open_regular(const std::string& real) {
  struct stat status {};
  if (::lstat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t read_blocks(int fd, std::size_t size, const std::function<void(std::string_view)>& take) {
  std::vector<char> block(std::size_t{1} << 20);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, block.data(), std::min(block.size(), size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
    take(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  return done;
}

std::size_t lines_overprinted(const LinePrint& print, const std::string& real, std::size_t size,
                              std::size_t path_length, std::size_t* searched) {
  if (print.literal && searched != nullptr && size <= *searched && size != 0) {
    *searched -= size;
    if (auto printed = literal_lines_printed(print, real, size, path_length)) {
      const std::size_t allowed = size > SIZE_MAX / kOutputFactor ? SIZE_MAX : kOutputFactor * size;
      return *printed > allowed ? *printed - allowed : 0;
    }
  }
  return lines_overprinted(print, size, path_length);
}

std::optional<std::string> resolve(std::string_view path, std::string_view cwd, std::string_view home,
                                   std::vector<std::string>* passed) {
  std::string joined;
  if (path == "~") {
    joined = home;
  } else if (path.starts_with("~/")) {
    joined = std::string(home) + "/" + std::string(path.substr(2));
  } else if (path.starts_with("~")) {
    auto slash = path.find('/');
    auto user = user_home(std::string(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1)));
    if (!user) return std::nullopt;
    joined = *user;
    if (slash != std::string_view::npos) joined += path.substr(slash);
  } else {
    joined = path;
  }
  return resolve_on_disk(joined, cwd, passed);
}

namespace {

// Whether a name (in lower case) is that of a file of data or settings, or
// of a copy of one, rather than of a program's source: no extension, or
// one that such files have.
bool data_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return true;
  static constexpr std::string_view kData[] = {
      "json", "yml",  "yaml", "toml", "txt", "env",  "ini", "conf", "cfg", "xml", "properties", "bak", "old",
      "orig", "save", "backup", "tmp", "pub", "key", "pem", "db",   "dat", "gpg", "enc", "asc",  "csv", "rc",
      "kbx", "config"};
  return std::find(std::begin(kData), std::end(kData), name.substr(dot + 1)) != std::end(kData);
}

// The name of the file a copy is of, or nothing: an editor's (".x.swp" for
// vim's swap file, "x~" for a backup, "#x#" for emacs's, ".#x" its lock), a
// rotated one (".x.1", "x_history.1"), or one a file manager or a browser
// made, its mark before the extension or at the end ("x (copy)",
// "x (another copy).json", "x (2)", "x copy", "x - copy"). The name is in
// lower case.
std::string copied_from(std::string_view name) {
  for (std::string_view swap : {".swp", ".swo", ".swn", ".swx"})
    if (name.size() > swap.size() + 1 && name.starts_with('.') && name.ends_with(swap))
      return std::string(name.substr(1, name.size() - swap.size() - 1));
  if (name.size() > 1 && name.ends_with('~')) return std::string(name.substr(0, name.size() - 1));
  if (name.size() > 2 && name.starts_with('#') && name.ends_with('#'))
    return std::string(name.substr(1, name.size() - 2));
  if (name.size() > 2 && name.starts_with(".#")) return std::string(name.substr(2));
  // A rotated or dated copy ("id_rsa.1", "credentials.json.2026").
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() &&
                                  name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
    return std::string(name.substr(0, dot));
  // A compressed copy or an archive of it ("id_rsa.tar", ".ssh.tar.gz",
  // ".bash_history.1.gz"), a copy by a word after its name ("id_rsa.copy",
  // "config.bak" in a folder), SQLite's journal and its shared memory and
  // write-ahead files beside a database ("cookies.sqlite-wal").
  for (std::string_view ending : {".gz", ".tgz", ".bz2", ".xz", ".zst", ".zip", ".tar", ".7z", ".rar", ".copy", ".bak",
                                  ".old", ".orig", ".save", ".backup", "-wal", "-shm", "-journal"})
    if (name.size() > ending.size() + 1 && name.ends_with(ending))
      return std::string(name.substr(0, name.size() - ending.size()));
  // A copy by a word before its name ("Copy of id_rsa", "backup_id_rsa").
  for (std::string_view mark : {"copy of ", "backup_", "backup-", "old_", "old-", "bak_", "orig_"})
    if (name.size() > mark.size() && name.starts_with(mark)) return std::string(name.substr(mark.size()));
  // The mark ends the name or stands before its extension.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot);
  if (stem.ends_with(")")) {
    if (auto open = stem.rfind(" ("); open != std::string_view::npos && open > 0)
      return std::string(stem.substr(0, open)) + std::string(extension);
  }
  for (std::string_view mark : {"-backup", "_backup", "-bak", "_bak"})
    if (stem.size() > mark.size() && stem.ends_with(mark))
      return std::string(stem.substr(0, stem.size() - mark.size())) + std::string(extension);
  for (std::string_view mark : {" - copy", " copy"})
    if (auto at = stem.rfind(mark); at != std::string_view::npos && at > 0 &&
                                    stem.find_first_not_of(" 0123456789", at + mark.size()) == std::string_view::npos)
      return std::string(stem.substr(0, at)) + std::string(extension);
  return {};
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether a name (in lower case) is that of a program's source, a document
// or a picture: a secret's copy is not given such an ending, while a
// project names its sources and pages for what they handle
// ("credentials.md", "cookies.ts", "shadow.c"). A shell script is not one:
// it is where exported secrets are kept as often ("secrets.sh").
bool source_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  static constexpr std::string_view kSources[] = {
      "c",   "h",    "cc",  "cpp", "cxx",  "hpp", "hh",   "js",   "mjs",  "cjs", "ts",  "mts",      "cts",
      "tsx", "jsx",  "vue", "svelte", "py", "rb", "go",   "rs",   "java", "kt",  "kts", "swift",    "scala",
      "cs",  "php",  "lua", "dart", "ex",  "exs", "erl",  "hs",   "ml",   "clj", "cljs", "m",       "mm",
      "md",  "rst",  "adoc", "tex", "html", "htm", "css", "scss", "sass", "less", "png", "jpg",     "jpeg",
      "gif", "svg",  "ico", "webp", "pdf", "example", "sample", "template", "tmpl", "dist-example",
      // Compiled programs and libraries, their translations and an editor's
      // scripts of a tool's syntax ("netrc.vim", "credentials.cpython-312.pyc").
      "pyc", "pyo", "pm",  "pl",  "vim", "el", "elc", "so", "o", "a", "jar", "class", "mo", "po", "mod", "pp",
      "vapi", "patch", "diff"};
  return std::find(std::begin(kSources), std::end(kSources), name.substr(dot + 1)) != std::end(kSources);
}

// Whether the name holds the word with a boundary on each side: the name's
// start or end, or a character that is not a letter or a digit (a word that
// begins or ends with a dot brings its own boundary: ".netrc" in
// "x.netrc.~1~").
bool holds_word(std::string_view name, std::string_view word) {
  if (word.empty()) return false;
  for (auto at = name.find(word); at != std::string_view::npos; at = name.find(word, at + 1)) {
    const auto end = at + word.size();
    const bool before = at == 0 || !alnum(name[at - 1]) || !alnum(word.front());
    const bool after = end == name.size() || !alnum(name[end]) || !alnum(word.back());
    if (before && after) return true;
  }
  return false;
}

// Whether the name holds, and is more than, any of the words, kept by
// their first byte, with a boundary on each side (see holds_word).
bool holds_any_word(std::string_view name, const std::array<std::vector<std::string_view>, 256>& by_first) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    // A word may begin at the name's start, after a character that is no
    // letter or digit, or with such a character itself.
    if (at != 0 && alnum(name[at - 1]) && alnum(name[at])) continue;
    for (std::string_view word : by_first[static_cast<unsigned char>(name[at])]) {
      if (word.size() >= name.size() || name.compare(at, word.size(), word) != 0) continue;
      const std::size_t end = at + word.size();
      if (end == name.size() || !alnum(name[end]) || !alnum(word.back())) return true;
    }
  }
  return false;
}

// Whether the name holds the word with a boundary on each side and more
// than the word alone, a folder's copy with or without its dot
// ("kube-backup", ".kube.prev", "gh_old" for "gh").
bool holds_folder(std::string_view name, std::string_view folder) {
  if (name == folder) return false;
  if (holds_word(name, folder)) return true;
  if (folder.size() > 1 && folder.front() == '.') {
    const std::string_view bare = folder.substr(1);
    return name != bare && holds_word(name, bare);
  }
  return false;
}

// Whether a name is a tool's file or its copy by a mark after its name
// ("hosts.yml~", "hosts.yml-1", "hosts.yml;1", "hosts.yml 1").
bool names_file(std::string_view name, std::string_view copy, std::string_view inside) {
  return name == inside || copy == inside ||
         (name.size() > inside.size() && name.starts_with(inside) && !alnum(name[inside.size()]) &&
          !source_name(name));
}

// A Google service account's key as the console names its download:
// "<project>-<12 hex digits>.json".
bool service_account_download(std::string_view name) {
  if (!name.ends_with(".json")) return false;
  const std::string_view stem = name.substr(0, name.size() - 5);
  if (stem.size() < 14 || stem[stem.size() - 13] != '-') return false;
  const std::string_view id = stem.substr(stem.size() - 12);
  return id.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
         id.find_first_of("0123456789") != std::string_view::npos &&
         id.find_first_of("abcdef") != std::string_view::npos;
}

}  // namespace

bool sensitive(std::string_view path, std::string_view home) {
  using namespace read_only;
  auto parts = components(path);
  if (!parts.empty() && std::find(kSystemTops.begin(), kSystemTops.end(), parts.front()) != kSystemTops.end())
    return true;
  for (auto prefix : {"/var/db", "/var/root", "/var/lib"})
    if (begins_with(parts, components(prefix))) return true;
  auto home_parts = components(home);
  for (auto inside : {"Library", ".config", ".local/share", ".local/state"}) {
    auto prefix = home_parts;
    for (auto part : components(inside)) prefix.push_back(part);
    if (begins_with(parts, prefix)) return true;
  }
  // A repository's own git settings, and those of the repositories inside
  // it (.git/modules/x/config).
  bool below_git = false;
  std::string previous;
  std::string before_previous;
  std::size_t seen = 0;
  for (std::string_view part : parts) {
    const bool last = ++seen == parts.size();
    std::string name(part);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    // A copy (".id_rsa.swp", "id_rsa~", "#id_rsa#", "id_rsa (copy)",
    // ".bash_history.1") holds what its file holds.
    const std::string copy = copied_from(name);
    // What the name says alone, wherever it stands in the path: kept for
    // the names met last, as a tree's walk judges each entry by every name
    // of its path.
    auto alone = [&]() {
      for (std::string_view copy_of : {std::string_view(name), std::string_view(copy)}) {
        if (copy_of.empty()) continue;
        if (std::find(std::begin(kSecretNames), std::end(kSecretNames), copy_of) != std::end(kSecretNames)) return true;
        if (std::find(std::begin(kMoreSecretNames), std::end(kMoreSecretNames), copy_of) != std::end(kMoreSecretNames))
          return true;
        std::string_view kept = copy_of;
        if (auto last = kept.rfind('.'); last != std::string_view::npos && last > 0 && data_name(kept))
          kept = kept.substr(0, last);
        for (std::string_view form : {copy_of, kept})
          if (std::any_of(std::begin(kSecretGlobs), std::end(kSecretGlobs), [&](const char* glob) {
                return own_glob_matches(glob, std::string(form));
              }))
            return true;
        auto dot = copy_of.find('.', 1);
        if (dot != std::string_view::npos && data_name(copy_of) &&
            std::find(std::begin(kSecretStems), std::end(kSecretStems), copy_of.substr(0, dot)) != std::end(kSecretStems))
          return true;
        // "./": the copy's name alone, not taken for a system folder.
        if (copy_of != name && sensitive("./" + std::string(copy_of), home)) return true;
      }
      // A copy by any spelling: a secret's name with more before or after it,
      // at a boundary ("id_rsa.prev", ".netrc.~1~", "old.id_rsa",
      // "Kopie von id_rsa", "wallet.dat.prev", "prod.kubeconfig", chezmoi's
      // "private_id_rsa"), a copied folder by its name with its dot
      // (".kube.prev"), unless the name is a source's, a document's or a
      // picture's. The shadow file is the system's, whose folder is never
      // read, and "shadow" names a program's own things as often
      // ("shadow-cljs.edn").
      if (!source_name(name)) {
        // The secrets' names by their first byte, made once: a tree's every
        // entry is judged, each by every name of its path.
        static const auto kByFirst = [&] {
          std::array<std::vector<std::string_view>, 256> by_first;
          auto keep = [&](std::string_view secret) {
            if (!secret.empty() && secret != "shadow" && secret != "gshadow")
              by_first[static_cast<unsigned char>(secret.front())].push_back(secret);
          };
          std::for_each(std::begin(kSecretNames), std::end(kSecretNames), keep);
          std::for_each(std::begin(kMoreSecretNames), std::end(kMoreSecretNames), keep);
          return by_first;
        }();
        if (holds_any_word(name, kByFirst)) return true;
        // Cookies, a wallet's key pair and its seed by any spelling
        // ("cookie.txt", "cookiejar", "keypair.json", "seed-phrase.txt"),
        // and a shell's script named for the secrets it exports
        // ("secrets.sh", "set-credentials.bash").
        for (std::string_view word : {"cookie", "cookies", "cookiejar", "cookie_jar", "cookie-jar", "keypair",
                                      "seed-phrase", "seed_phrase", "seedphrase", "seed phrase"})
          if (holds_word(name, word)) return true;
        for (std::string_view script : {".sh", ".bash", ".zsh", ".fish", ".ps1", ".bat", ".cmd"})
          if (name.ends_with(script))
            for (std::string_view word : {"secret", "credential", "password", "token"})
              if (name.find(word) != std::string::npos) return true;
        if (service_account_download(name)) return true;
      }
      // A file of data, not a program's source: a secret's name with more
      // after it is its copy or its kin ("id_rsa.bak", "id_rsa_github",
      // ".netrc.old"), and some words name what it holds
      // ("client_secret.json", "application_default_credentials.json",
      // "Extension Cookies").
      if (data_name(name)) {
        auto kin = [&](std::string_view secret) {
          return name.starts_with(secret) && name.size() > secret.size() &&
                 std::string_view("._-").find(name[secret.size()]) != std::string_view::npos;
        };
        if (std::any_of(std::begin(kSecretNames), std::end(kSecretNames), kin) ||
            std::any_of(std::begin(kMoreSecretNames), std::end(kMoreSecretNames), kin))
          return true;
        // A key's copy by a name of its own ("id_rsa2", "id_ed25519github").
        for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_xmss"})
          if (name.starts_with(key)) return true;
        for (std::string_view word : {"secret", "credential", "private_key", "privatekey", "password", "token", "apikey",
                                      "api_key", "api-key", "oauth", "adminsdk", "serviceaccount", "service_account",
                                      "service-account", "cookies", "passphrase", "connectionstring"})
          if (name.find(word) != std::string::npos) return true;
        // The name's last word before its extension says it is a key or a
        // password ("key.json", "openai_key.txt", "pass.txt", "pw.txt",
        // "db-pass.yml"), not a word that holds one ("monkey.json",
        // "keys.json", "bypass.txt"); only a name with an extension, as a
        // folder named "key", "pass" or "profile_key" holds a program's source
        // as often. The model servers' settings are named for their protocol
        // ("mcp.json", ".mcp.json", "mcp_config.json") and hold their keys.
        const auto dot = name.rfind('.');
        const bool extended = dot != std::string::npos && dot > 0;
        const std::string_view stem = std::string_view(name).substr(0, extended ? dot : name.size());
        const auto word_at = stem.find_last_of("._- ");
        const std::string_view last_word = word_at == std::string_view::npos ? stem : stem.substr(word_at + 1);
        for (std::string_view word : {"key", "pass", "passwd", "pwd", "pw", "creds"})
          if (extended && last_word == word) return true;
        // A dotenv file's copy by its name without the dot ("env.bak").
        if (extended && stem == "env") return true;
        if (extended) {
          std::size_t from = 0;
          while (from <= stem.size()) {
            const auto end = std::min(stem.find_first_of("._- ", from), stem.size());
            if (stem.substr(from, end - from) == "mcp") return true;
            from = end + 1;
          }
        }
      }
      // An archive named for keys, logins or what was typed
      // ("ssh_keys.tar.gz", "gnupg-backup.zip"), for dotenv files or for a
      // home ("env.zip", "dotenv.tar.gz", "dotfiles.tar.gz",
      // "home-backup.tar.gz", "rev113-home.tar").
      for (std::string_view archive : {".tar", ".tgz", ".zip", ".7z", ".rar", ".tar.gz", ".tar.xz", ".tar.bz2",
                                       ".tar.zst", ".tar.lz4", ".tbz2", ".txz", ".cpio"})
        if (name.ends_with(archive)) {
          for (std::string_view word : {"ssh", "gnupg", "gpg", "key", "cred", "passw", "secret", "token", "history",
                                        "wallet", "kube", "aws"})
            if (name.find(word) != std::string::npos) return true;
          for (std::string_view word : {"env", "dotenv", "dotfiles", "home"})
            if (holds_word(name, word)) return true;
        }
      // An extension that names what the file holds (Kopia's
      // "repository.config.kopia-password", Tencent Cloud's
      // "default.credential"), whatever comes before it.
      if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        for (std::string_view word : {"password", "passwd", "secret", "token", "credential"})
          if (extension.find(word) != std::string_view::npos) return true;
      }
      // A tool's folder that is a store of logins, keys or tokens as a whole.
      if (std::find(std::begin(kSecretFolders), std::end(kSecretFolders), name) != std::end(kSecretFolders)) return true;
      // A dotenv file by any name before its ending ("prod.env", "config.env")
      // and its copies ("prod.env.bak") or variants for an environment
      // ("prod.env.local"); an environment's program ("environment.ts",
      // "env.d.ts", "vite-env.d.ts") is not one.
      // The templates a project commits beside them by design
      // (".env.example", ".env.sample", ".env.template") say which
      // variables to set, not their values; a link by such a name is judged
      // by where it leads, and ".env.example.local" is a dotenv file again.
      if (std::find(std::begin(kDotenvTemplates), std::end(kDotenvTemplates), name) != std::end(kDotenvTemplates))
        return false;
      if (name.starts_with(".env") || name.ends_with(".env")) return true;
      if (auto at = name.find(".env."); at != std::string::npos && at > 0) {
        const std::string_view rest = std::string_view(name).substr(at + 5);
        if (data_name(name) || rest == "local" || rest == "development" || rest == "production" || rest == "staging" ||
            rest == "test" || rest == "example" || rest == "sample")
          return true;
      }
      // Terraform's state holds every secret of what it made.
      if (name.find(".tfstate") != std::string::npos) return true;
      // The ending of a key's name, also before a copy's ("server.key.bak").
      if (std::any_of(std::begin(kSecretEndings), std::end(kSecretEndings), [&](std::string_view ending) {
            return name.ends_with(ending) || name.find(std::string(ending) + ".") != std::string::npos;
          }))
        return true;
      return false;
    };
    static thread_local std::unordered_map<std::string, bool> said;
    auto known = said.find(name);
    if (known == said.end()) {
      if (said.size() >= 4096) said.clear();
      known = said.emplace(name, alone()).first;
    }
    if (known->second) return true;
    if (!source_name(name)) {
      // ssh's old key's name, as a file: a folder of that name holds a
      // program's source of identities as often.
      if (last && (name == "identity" || copy == "identity")) {
        struct stat status {};
        if (::stat(std::string(path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return true;
      }
    }
    // A copy by a word, a date, a packager's or a compressor's ending after
    // a file of data's name ("hosts.yml.prev", "token.json.2026-12-31",
    // "secrets.json.gz.b64") holds what that file holds, in its folder.
    if (!source_name(name) && !data_name(name)) {
      std::string_view kept = name;
      while (!data_name(kept)) kept = kept.substr(0, kept.rfind('.'));
      if (kept.size() < name.size() && kept.rfind('.') != std::string_view::npos && kept.rfind('.') > 0) {
        std::string rebuilt = path.starts_with('/') ? "/" : "";
        for (std::size_t i = 0; i + 1 < seen; ++i) rebuilt += std::string(parts[i]) + "/";
        rebuilt += kept;
        if (sensitive(rebuilt, home)) return true;
      }
    }
    // A file below a copied folder by its name without its dot
    // ("kube-backup/config", "docker-backup/config.json",
    // ".config/gh-old/hosts.yml") as in the folder itself.
    {
      static constexpr std::pair<std::string_view, std::string_view> kCopiedFolderFiles[] = {
          {".kube", "config"}, {".docker", "config.json"}, {".aws", "credentials"}, {".aws", "config"},
          {".azure", "accesstokens.json"}, {".azure", "msal_token_cache.json"}};
      for (const auto& [folder, inside] : kCopiedFolderFiles)
        if (!previous.empty() && names_file(name, copy, inside) && holds_folder(previous, folder)) return true;
      for (const auto& [folder, inside] : kSecretPairs)
        if (!previous.empty() && names_file(name, copy, inside) && holds_folder(previous, folder)) return true;
    }
    // A tool's file, its copy too, in its folder or the folder's copy
    // (".config/gh/hosts.yml~", ".config/gh.bak/hosts.yml").
    const std::string previous_copy = copied_from(previous);
    for (const auto& [folder, inside] : kSecretPairs)
      if ((previous == folder || previous_copy == folder) && names_file(name, copy, inside)) return true;
    // A tool keeps its settings in ".config/<tool>" and its data in
    // ".local/share/<tool>" or ".local/state/<tool>".
    const bool settings_folder =
        previous == ".config" || ((previous == "share" || previous == "state") && before_previous == ".local");
    if (settings_folder &&
        std::find(std::begin(kSecretSettings), std::end(kSecretSettings), name) != std::end(kSecretSettings))
      return true;
    // A Google service account's key as the guides name it, but for
    // Sanskrit's strings among a program's translations.
    if (name == "sa.json" && previous != "i18n" && previous != "locales" && previous != "locale" &&
        previous != "lang" && previous != "translations" && previous != "l10n")
      return true;
    // A tool's own hidden folder keeps what was typed in it as "history"
    // (".beeline/history", ".emacs.d/history"); "." is the folder a copy's
    // name is judged in alone.
    if (name == "history" && previous.starts_with('.') && previous != ".") return true;
    // Chromium's browsers keep the pages visited in a profile's "History",
    // and the open tabs and their forms in "Sessions"; Opera's folder is
    // its profile.
    if ((name == "history" || name == "history-journal" || name == "archived history" || name == "sessions" ||
         name == "current session" || name == "last session" || name == "current tabs" || name == "last tabs") &&
        (previous == "default" || previous.starts_with("profile ") || previous.starts_with("opera")))
      return true;
    // A repository's own git settings hold the remote's address, token
    // included.
    if (below_git && name.starts_with("config")) return true;
    if (name == ".git") below_git = true;
    before_previous = std::move(previous);
    previous = name;
  }
  return false;
}

namespace {

// The system's own places that are never read, whatever their names.
bool system_place(std::string_view path) {
  for (auto top : {"/proc", "/sys", "/dev", "/run", "/var/run", "/etc"})
    if (begins_with(path, top)) return true;
  return false;
}

// The folders that hold installed software and nothing of the owner's; their
// "etc" folders (/usr/local/etc, /opt/x/etc) hold its configuration and
// tokens, as /etc does, and their "var" folders (/usr/local/var,
// /opt/homebrew/var) the data of the servers it runs, as /var does.
bool software_place(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return false;
  auto top = parts.front();
  bool software = top == "usr" || top == "opt" || top == "bin" || top == "sbin" || top.starts_with("lib");
  return software && std::find(parts.begin(), parts.end(), "etc") == parts.end() &&
         std::find(parts.begin(), parts.end(), "var") == parts.end();
}

// Whether a folder may be walked as a project's tree: not "/", nor a folder
// directly below it (/srv, /tmp, /home, which hold others' files), nor a
// system folder, nor the home or a folder that holds it, nor a folder of
// /var, /home or /Users (a service's data, another person's home). Its depth
// alone says nothing: /srv/app and /data/app are projects as ~/work/app is.
bool project_tree(std::string_view path, std::string_view home, std::string_view real_home) {
  auto parts = components(path);
  if (parts.size() < 2 || system_place(path) || begins_with(home, path) || begins_with(real_home, path)) return false;
  auto top = parts.front();
  return parts.size() > 2 || (top != "var" && top != "home" && top != "Users");
}

}  // namespace

std::optional<ReadablePlaces> ReadablePlaces::of(std::string_view work, std::string_view home) {
  if (!work.starts_with("/") || !home.starts_with("/")) return std::nullopt;
  auto real_work = resolve_on_disk(work, "/");
  auto real_home = resolve_on_disk(home, "/");
  if (!real_work || !real_home) return std::nullopt;
  struct stat status {};
  if (::stat(real_work->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  if (begins_with(*real_home, *real_work) || begins_with(home, *real_work)) return std::nullopt;
  if (system_place(*real_work) || sensitive(*real_work, home) || sensitive(*real_work, *real_home))
    return std::nullopt;
  ReadablePlaces places;
  places.work_ = std::move(*real_work);
  places.home_ = std::string(home);
  places.real_home_ = std::move(*real_home);
  return places;
}

bool ReadablePlaces::inside_work(std::string_view path) const { return begins_with(path, work_); }

bool ReadablePlaces::passable(const std::vector<std::string>& passed, std::size_t* steps) const {
  return std::all_of(passed.begin(), passed.end(), [&](const std::string& place) {
    if (readable(place) || begins_with(work_, place) || begins_with(home_, place) || begins_with(real_home_, place))
      return true;
    // A link on the way to the working folder (/tmp on a Mac) is judged by
    // where it leads.
    struct stat status {};
    if (::lstat(place.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
    auto real = resolve_on_disk(place, "/", nullptr, steps);
    return real && begins_with(work_, *real);
  });
}


bool ReadablePlaces::readable(std::string_view path) const {
  if (!path.starts_with("/") || sensitive(path, home_) || sensitive(path, real_home_)) return false;
  if (inside_work(path)) return true;
  if (system_place(path) || begins_with(path, real_home_) || begins_with(path, home_)) return false;
  return software_place(path);
}

// The bytes of the ignore files a walk of rg's meets, which the check reads.
constexpr std::size_t kMaxIgnoreBytes = std::size_t{1} << 20;

// rg matches each path it meets against the globs of every ignore file
// above it, those that are no plain name or extension by a
// set of regular expressions that, with many such globs, costs about a
// nanosecond and a half for each byte of the globs and of the path: 500
// paths of 230 bytes under 1 MB of them take 220 s. The most of that work,
// in those units, for a command's walks (some 6 s on an idle machine, 30 s
// where each of many ignore files above thrashes its own set).
constexpr std::size_t kMostIgnoreGlobWork = std::size_t{1} << 32;

namespace {


bool hard_linked(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_nlink > 1; }

}  // namespace

bool ReadablePlaces::readable_on_disk(const std::string& path) const {
  if (!readable(path)) return false;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return true;
  // A pipe, socket or device never ends, or answers what it likes.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
  return !inside_work(path) || !hard_linked(status);
}

bool ReadablePlaces::tree_readable(std::string_view root, const TreeWalk& walk, std::size_t& budget) const {
  if (!inside_work(root) || !project_tree(root, home_, real_home_) || !readable(root)) return false;
  // It reads nothing through a link and nothing a file holds: what it
  // shows are names, and it shows no more than the budget allows.
  bool names_only = !walk.contents && !walk.follows && !walk.looks_at_links;
  // Where the links it finds lead matters: it reads through them, goes
  // into them or looks at their targets.
  bool through_links = !names_only;
  std::string shown_root = walk.shown.empty() ? std::string(".") : walk.shown;
  // What it prints of an entry is taken from the bytes it may print.
  auto take_printed = [&](std::size_t bytes) {
    if (walk.printed == nullptr) return true;
    if (bytes > *walk.printed) return false;
    *walk.printed -= bytes;
    return true;
  };
  if (walk.printed != nullptr) {
    auto bytes = entry_printed(walk, shown_root, std::string(root), false, 0);
    if (!bytes || !take_printed(*bytes)) return false;
  }
  if (names_only && walk.summary) {
    if (budget == 0) return false;
    --budget;
    return true;
  }
  // Entries it goes past without printing them still take the check's time.
  std::size_t own_visits = kMaxWalkVisits;
  std::size_t& visits = walk.visits != nullptr ? *walk.visits : own_visits;
  struct Folder {
    std::string real;  // reached through no link
    std::string shown;
    std::size_t depth;
    bool counted;  // its entries are taken from the budget
    // Whether the places on the way to it, which its links are looked up
    // through, pass.
    bool passes;
    // The folders on the path to it, itself too: a walk that follows links
    // goes into a folder again on every path that reaches it, as grep -R,
    // rg -L, diff -r and a glob library do, and stops only at a circle (a
    // folder that is one of those on its own path).
    std::vector<std::pair<dev_t, ino_t>> way;
    // The costly glob bytes of the ignore files rg has read above it.
    std::size_t ignore_globs = 0;
  };
  // A link is looked up from the folder it is in, which the walk has
  // reached: the places on the way there are judged once, as the walk
  // reaches them, not walked again from the root for each link (a deep
  // folder would cost the kernel and the check hundreds of names for
  // every link in it).
  bool root_passes = true;
  if (through_links) {
    std::vector<std::string> above;
    for (std::string place = parent(root); !place.empty(); place = parent(place)) above.push_back(place);
    root_passes = passable(above, &visits);
  }
  std::vector<Folder> folders = {{std::string(root), shown_root, 0, true, root_passes, {}, walk.ignore_globs_above}};
  std::size_t ignore_bytes = walk.ignore_bytes_above;
  if (walk.reads_ignore_files && ignore_bytes > kMaxIgnoreBytes) return false;
  std::size_t own_ignore_work = 0;
  std::size_t& ignore_work = walk.ignore_work != nullptr ? *walk.ignore_work : own_ignore_work;
  // The path to a folder below `from`, or none where the folder is one
  // of those on the way to it already. Each path through it takes from the
  // budget and the check's time, which end a fan of links.
  auto way_into = [](const std::vector<std::pair<dev_t, ino_t>>& from,
                     const std::string& real) -> std::optional<std::vector<std::pair<dev_t, ino_t>>> {
    struct stat status {};
    if (::stat(real.c_str(), &status) != 0) return from;
    std::pair<dev_t, ino_t> place{status.st_dev, status.st_ino};
    if (std::find(from.begin(), from.end(), place) != from.end()) return std::nullopt;
    auto way = from;
    way.push_back(place);
    return way;
  };
  if (auto way = way_into({}, std::string(root))) folders.front().way = std::move(*way);
  auto skipped = [&](const std::string& name) {
    return std::any_of(walk.skipped_folders.begin(), walk.skipped_folders.end(),
                       [&](const std::string& glob) { return name_glob_match(glob, name, FNM_PERIOD).every; });
  };
  // find's "-path" globs: "*" takes "/" too, so "P/*" leaves out every
  // path below a folder that P takes.
  auto unprinted = [&](const std::string& shown) {
    return std::any_of(walk.unprinted.begin(), walk.unprinted.end(),
                       [&](const std::string& glob) { return name_glob_match(glob, shown).every; });
  };
  auto read_name = [&](const std::string& name) {
    return walk.read_names.empty() ||
           std::any_of(walk.read_names.begin(), walk.read_names.end(),
                       [&](const std::string& glob) { return name_glob_match(glob, name).some; });
  };
  auto printed_name = [&](const std::string& name) {
    return std::all_of(walk.printed_names.begin(), walk.printed_names.end(),
                       [&](const std::string& glob) { return name_glob_match(glob, name).some; });
  };
  auto unprinted_below = [&](const std::string& shown) {
    return std::any_of(walk.unprinted.begin(), walk.unprinted.end(), [&](const std::string& glob) {
      return glob.ends_with("/*") && name_glob_match(glob.substr(0, glob.size() - 2), shown).every;
    });
  };
  while (!folders.empty()) {
    Folder folder = std::move(folders.back());
    folders.pop_back();
    if (walk.max_depth && folder.depth >= *walk.max_depth) continue;
    DIR* listing = ::opendir(folder.real.c_str());
    // What the check cannot list, the command (run by the same user) cannot
    // list either; but a path too long for the check is no bound for a
    // program that goes down one folder at a time. A folder it may enter
    // without listing still opens by name: diff given a file and a folder
    // reads the file's name there, which the check cannot see.
    if (listing == nullptr) {
      if (errno == ENOENT) continue;
      if (errno == EACCES && !(walk.contents && ::access(folder.real.c_str(), X_OK) == 0)) continue;
      return false;
    }
    bool fine = true;
    // Each entry costs what looking up a name there costs.
    const std::size_t entry_cost = lookup_cost(folder.real);
    // The widest name printed in the folder, and the names printed, for
    // the padding of its columns.
    std::size_t widest = 0;
    std::size_t names_printed = 0;
    // The entries rg matches against the ignore files' globs, the longest
    // of their paths, and the globs this folder's own files add. rg matches
    // the path as it walked it (a link's name, "<folder>/.."), a relative
    // one after the real path of the folder it began in, however far a
    // link took it from there: the real paths of the folder and of the
    // root, and the path shown, bound that from any ignore file above.
    const std::size_t pushed_before = folders.size();
    std::size_t entries = 0;
    const std::size_t real_path = std::max(folder.real.size(), root.size());
    const std::size_t walked = folder.shown.starts_with('/') ? std::max(real_path, folder.shown.size())
                                                            : real_path + 1 + folder.shown.size();
    std::size_t longest = walked;
    std::size_t own_globs = 0;
    while (auto* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++entries;
      longest = std::max(longest, walked + 1 + name.size());
      // The check matches the program's globs against each name too: it
      // stops once the program's work past them is too long.
      if (walk.given_globs != 0) {
        constexpr std::size_t kFar = std::size_t{1} << 21;
        const std::size_t globs = std::min(kFar, folder.ignore_globs + own_globs + walk.given_globs);
        if (entries > kFar || longest > kFar || ignore_work + entries * globs * longest > kMostIgnoreGlobWork) {
          fine = false;
          break;
        }
      }
      if (walk.skips_hidden && name.starts_with(".")) continue;
      if (visits < entry_cost) {
        visits = 0;
        fine = false;
        break;
      }
      visits -= entry_cost;
      std::string path = folder.real + "/" + name;
      std::string shown = folder.shown == "/" ? "/" + name : folder.shown + "/" + name;
      struct stat status {};
      if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) continue;
        fine = false;
        break;
      }
      bool link = S_ISLNK(status.st_mode);
      // A link's size is the length of what it holds, up to a path's most.
      if (link && walk.globs_match_link_targets && walk.given_globs != 0)
        longest = std::max(longest, static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
      struct stat reached {};
      bool to_folder = S_ISDIR(status.st_mode);
      // Where a link leads is found name by name and link by link, each
      // taking the check's time (the kernel's too), as an entry does; each
      // place on the way to its target is looked up too.
      std::optional<std::string> real;
      std::vector<std::string> passed;
      if (link) {
        real = resolve_from(folder.real, {name}, &passed, &visits);
        if (!real && visits == 0) {
          fine = false;
          break;
        }
        to_folder = real && ::stat(real->c_str(), &reached) == 0 && S_ISDIR(reached.st_mode);
      }
      if (walk.reads_ignore_files && name == ".git" && !S_ISDIR(status.st_mode)) {
        fine = false;
        break;
      }
      // rg prints in an error each line of an ignore file it cannot take
      // for a glob, with the file's path and the line's number: each ignore
      // file of the folders it enters holds only globs, and all of them
      // together are few bytes for the check to read.
      if (walk.reads_ignore_files &&
          (name == ".gitignore" || name == ".ignore" || name == ".rgignore" || name == ".git")) {
        std::string ignore = name == ".git" ? path + "/info/exclude" : path;
        struct stat file {};
        if (::lstat(ignore.c_str(), &file) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
          auto text = small_file(ignore);
          ignore_bytes += text ? text->size() : 0;
          if (!text || !globs_only(*text) || ignore_bytes > kMaxIgnoreBytes) {
            fine = false;
            break;
          }
          own_globs += costly_glob_bytes(*text);
        }
      }
      bool counted = folder.counted;
      if (to_folder && skipped(name)) {
        if (!walk.skipped_may_be_read) continue;
        counted = false;
      }
      // A program that reads files reads those its filter takes, and
      // enters every folder; one that prints names prints those its tests
      // take.
      bool reads = walk.contents && (to_folder || read_name(name));
      bool printed = reads || (!walk.contents && !unprinted(shown) && printed_name(name));
      if (printed && folder.counted) {
        if (budget == 0) {
          fine = false;
          break;
        }
        --budget;
      }
      if (printed && walk.printed != nullptr && (walk.files_printed || to_folder)) {
        auto bytes = entry_printed(walk, shown, path, link, folder.depth + 1);
        if (!bytes || !take_printed(*bytes)) {
          fine = false;
          break;
        }
        widest = std::max(widest, printed_bytes(name));
        ++names_printed;
      }
      // What it reads must be readable, under every name it has, and all
      // it reads fits in the bytes it may read. Through a link it reads the
      // target, which is judged as an operand is: a file in the working
      // folder with other names may be a secret's.
      if (reads && (!readable(path) || (inside_work(path) && hard_linked(status)))) {
        fine = false;
        break;
      }
      if (reads && link && real && !to_folder && inside_work(*real) && hard_linked(reached)) {
        fine = false;
        break;
      }
      // What an entry's details show is its inode's, whichever of its
      // names the walk meets, and folders' totals add up their files'.
      if (walk.details && ((inside_work(path) && hard_linked(status)) ||
                           (link && walk.follows && real && inside_work(*real) && hard_linked(reached)))) {
        fine = false;
        break;
      }
      // A pipe, socket or device met on the way never ends, or answers
      // what it likes, to a program that opens it.
      if (reads && !to_folder && !S_ISREG(status.st_mode)) {
        struct stat opened {};
        if (!link || (::stat(path.c_str(), &opened) == 0 && !S_ISREG(opened.st_mode))) {
          fine = false;
          break;
        }
      }
      if (reads && walk.bytes != nullptr && !to_folder) {
        const struct stat& file = link ? reached : status;
        auto size = S_ISREG(file.st_mode) ? static_cast<std::size_t>(file.st_size) : std::size_t{0};
        if (walk.names_lines) {
          if (shown.size() > kMaxPrintedPath) {
            fine = false;
            break;
          }
          // A search that does not follow the links it meets opens none
          // of them, and prints no line of their targets.
          if (walk.line_prints != nullptr && walk.lines_budget != nullptr && (!link || walk.follows)) {
            std::size_t over = 0;
            for (const LinePrint& way : *walk.line_prints)
              over = std::max(over, lines_overprinted(way, link && real ? *real : path, size, shown.size(),
                                                      walk.searched));
            if (over > *walk.lines_budget) {
              fine = false;
              break;
            }
            *walk.lines_budget -= over;
          }
          size = lines_named(size, shown.size());
        }
        if (size > *walk.bytes) {
          fine = false;
          break;
        }
        *walk.bytes -= size;
        if (walk.read_files != nullptr && S_ISREG(file.st_mode))
          walk.read_files->emplace_back(link && real ? *real : path, static_cast<std::size_t>(file.st_size));
      }
      if (link) {
        if (!through_links) continue;
        if (!folder.passes || !real || !readable(*real) || !passable(passed, &visits)) {
          fine = false;
          break;
        }
        if (!walk.follows || !to_folder) continue;
        if (auto way = way_into(folder.way, *real))
          folders.push_back({std::move(*real), std::move(shown), folder.depth + 1, counted, true, std::move(*way)});
      } else if (S_ISDIR(status.st_mode)) {
        // find goes through a folder whose paths it does not print all the
        // same: what it meets there takes the check's time and its links
        // are judged, only its entries are not taken from the budget.
        if (names_only && unprinted_below(shown)) counted = false;
        auto way = way_into(folder.way, path);
        if (!way) continue;
        // The links below it are looked up through it (a folder it reads
        // is readable, and passes).
        bool passes = folder.passes && (!through_links || reads || passable({path}, &visits));
        folders.push_back({std::move(path), std::move(shown), folder.depth + 1, counted, passes, std::move(*way)});
      }
    }
    ::closedir(listing);
    if (!fine) return false;
    if (walk.padded && names_printed > 1 && !take_printed(widest * names_printed)) return false;
    if (walk.reads_ignore_files || walk.given_globs != 0) {
      const std::size_t above = folder.ignore_globs + own_globs;
      const std::size_t globs = above > SIZE_MAX - walk.given_globs ? SIZE_MAX : above + walk.given_globs;
      if (entries != 0 && globs != 0) {
        // Each factor is far below this where the product is in bounds.
        constexpr std::size_t kFar = std::size_t{1} << 21;
        if (entries > kFar || globs > kFar || longest > kFar) return false;
        ignore_work += entries * globs * longest;
        if (ignore_work > kMostIgnoreGlobWork) return false;
      }
      for (std::size_t i = pushed_before; i < folders.size(); ++i) folders[i].ignore_globs = above;
    }
  }
  return true;
}

ShownPaths ShownPaths::of(std::string_view path) {
  ShownPaths paths{1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')), 0};
  for (std::size_t at = 0; at < path.size(); ++at)
    if (at == 0 || path[at - 1] == '/') paths.endings += path.size() - at;
  return paths;
}

std::optional<std::size_t> entries_gone_through(const std::string& real, bool follows,
                                                std::set<std::pair<dev_t, ino_t>>* seen, std::size_t& steps,
                                                ShownPaths* shown, std::string_view detailed) {
  auto sum = [](std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; };
  auto times = [](std::size_t a, std::size_t b) { return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b; };
  auto take = [&](std::size_t cost) {
    if (steps < cost) {
      steps = 0;
      return false;
    }
    steps -= cost;
    return true;
  };
  // The folders entered, each with the one it was entered from: a folder
  // it is inside is passed by (a link back up).
  struct Entered {
    dev_t device;
    ino_t inode;
    std::size_t from;
  };
  constexpr std::size_t kNone = SIZE_MAX;
  std::vector<Entered> entered;
  struct Pending {
    std::string path;
    std::size_t from;
    // Its path as the program shows it.
    ShownPaths shown;
    // It lies in the folder `detailed`.
    bool detailed;
  };
  auto other_names = [&](bool inside, const struct stat& found) { return inside && hard_linked(found); };
  const ShownPaths own = shown != nullptr ? *shown : ShownPaths{};
  std::vector<Pending> pending = {{real, kNone, own, !detailed.empty() && begins_with(real, detailed)}};
  if (!take(1)) return std::nullopt;
  std::size_t entries = 1;
  ShownPaths all = own;
  while (!pending.empty()) {
    auto [path, from, path_shown, inside_detailed] = std::move(pending.back());
    pending.pop_back();
    if (!take(lookup_cost(path))) return std::nullopt;
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) {
      if (errno == EACCES || errno == ENOENT || errno == ENOTDIR) continue;
      return std::nullopt;
    }
    struct stat status {};
    if (::fstat(::dirfd(listing), &status) != 0) {
      ::closedir(listing);
      return std::nullopt;
    }
    bool passed_by = false;
    if (seen != nullptr) {
      passed_by = !seen->insert({status.st_dev, status.st_ino}).second;
    } else {
      for (std::size_t at = from; at != kNone && !passed_by; at = entered[at].from)
        passed_by = entered[at].device == status.st_dev && entered[at].inode == status.st_ino;
    }
    if (passed_by) {
      ::closedir(listing);
      continue;
    }
    entered.push_back({status.st_dev, status.st_ino, from});
    const std::size_t here = entered.size() - 1;
    bool fine = true;
    while (auto* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!take(1)) {
        fine = false;
        break;
      }
      ++entries;
      // Each ending of the folder's path goes on with "/" and the name,
      // and the name is one more.
      const ShownPaths inside_shown{path_shown.names + 1,
                                    sum(sum(path_shown.endings, times(path_shown.names, 1 + name.size())), name.size())};
      all.names = sum(all.names, inside_shown.names);
      all.endings = sum(all.endings, inside_shown.endings);
      std::string inside = path + "/" + name;
      // The listing tells a folder from the rest; an entry of no known
      // kind is looked at, and a link followed, name by name and link by
      // link.
      bool into = entry->d_type == DT_DIR;
      bool entry_detailed = inside_detailed;
      if (entry->d_type == DT_UNKNOWN || (follows && entry->d_type == DT_LNK)) {
        struct stat found {};
        if (!take(lookup_cost(path)) || ::lstat(inside.c_str(), &found) != 0) {
          if (steps == 0) {
            fine = false;
            break;
          }
          continue;
        }
        if (follows && S_ISLNK(found.st_mode)) {
          auto reached = resolve_from(path, {name}, nullptr, &steps);
          if (!reached) {
            if (steps == 0) {
              fine = false;
              break;
            }
            continue;
          }
          inside = std::move(*reached);
          entry_detailed = !detailed.empty() && begins_with(inside, detailed);
          if (::stat(inside.c_str(), &found) != 0) continue;
        }
        if (other_names(entry_detailed, found)) {
          fine = false;
          break;
        }
        into = S_ISDIR(found.st_mode);
      } else if (entry_detailed && entry->d_type == DT_REG) {
        // What it sums is the file's own size, whichever of its names the
        // walk meets it by: looked up in the folder already open, as the
        // program itself looks at it.
        struct stat found {};
        if (::fstatat(::dirfd(listing), entry->d_name, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            other_names(true, found)) {
          fine = false;
          break;
        }
      }
      if (into) pending.push_back({std::move(inside), here, inside_shown, entry_detailed});
    }
    ::closedir(listing);
    if (!fine) return std::nullopt;
  }
  if (shown != nullptr) *shown = all;
  return entries;
}

}  // namespace ostrel::runtimes::acp
