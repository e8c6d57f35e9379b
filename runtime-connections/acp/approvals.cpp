#include "runtime-connections/acp/approvals.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fnmatch.h>
#include <sys/stat.h>

#include "core/ascii.h"
#include "runtime-connections/acp/read_only/words.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

namespace {

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

const json::Json* member(const json::Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const json::Json* claude_code(const json::Json& call) {
  auto meta = member(call, "_meta");
  return meta == nullptr ? nullptr : member(*meta, "claudeCode");
}

bool absolute_text(const json::Json* value) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>().starts_with("/");
}

// A member that names a path or a path pattern: absent, null or a text.
bool path_like(const json::Json* value) { return value == nullptr || value->is_null() || value->is_string(); }

// Whether the text holds ".." as a name of a path ("../x", "a/.."), as
// opposed to inside a word ("foo..bar").
bool climbs(std::string_view text) { return has_component(text, ".."); }

// A path as a tool takes it, with nothing a tool could trim, decode or
// unquote into another path (" /etc/shadow", "file:///etc/passwd",
// "'/etc/passwd'", "~/x", "$HOME/x"), and no option ("-", "--pre=x").
// A tool's file functions take "~" and "$HOME" as names, not as the home;
// one that expands them reads another place than the check looks at. Nor
// anything a tool that takes its path as a glob reads otherwise than as a
// name ("src/d*" as "src/docs", "\.ssh" as ".ssh", "@(x)"): the check
// judges names.
bool plain_path_text(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '-') return false;
  if (text.front() == '~' || text.front() == '%' || text.find('$') != std::string_view::npos) return false;
  if (text.find_first_of("*?[{\\") != std::string_view::npos) return false;
  for (std::string_view group : {"@(", "!(", "+("})
    if (text.find(group) != std::string_view::npos) return false;
  if (text.starts_with("file:") || text.find("://") != std::string_view::npos) return false;
  for (char quote : {'\'', '"'})
    if (text.front() == quote || text.back() == quote) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Whether a glob's braces are only a regular expression's intervals
// ("{2}", "{1,3}"): a brace of other words is an alternative of paths to a
// glob ("{/etc,x}/*").
bool only_intervals(std::string_view text) {
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    auto close = text.find('}', open);
    if (close == std::string_view::npos) return false;
    auto inside = text.substr(open + 1, close - open - 1);
    if (inside.empty() || inside.find_first_not_of("0123456789,") != std::string_view::npos) return false;
  }
  return true;
}

// The most readings of a pattern's braces the check judges; past them
// the owner is asked.
constexpr std::size_t kMaxBraceReadings = 256;

// The index of the brace that closes the one at `open`, or npos.
std::size_t closing_brace(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The words of a brace's inside between its commas outside inner braces,
// or one word where it has no such comma.
std::vector<std::string> brace_words(std::string_view inside) {
  std::vector<std::string> words(1);
  std::size_t depth = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    if (c == '\\' && i + 1 < inside.size()) {
      words.back() += c;
      words.back() += inside[++i];
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      words.emplace_back();
      continue;
    }
    words.back() += c;
  }
  return words;
}

// The words of a range ("{1..3}", "{a..e}", "{01..10..3}") as a glob
// library writes them, none where the inside is no range, or nullopt
// past the bound.
std::optional<std::vector<std::string>> range_words(std::string_view inside) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    auto dots = inside.find("..", from);
    parts.push_back(inside.substr(from, dots == std::string_view::npos ? dots : dots - from));
    if (dots == std::string_view::npos) break;
    from = dots + 2;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::vector<std::string>{};
  auto number = [](std::string_view word) -> std::optional<long long> {
    std::string_view digits = word.starts_with("-") ? word.substr(1) : word;
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return std::stoll(std::string(word));
  };
  std::optional<long long> step = 1;
  if (parts.size() == 3) step = number(parts[2]);
  if (!step) return std::vector<std::string>{};
  long long by = *step == 0 ? 1 : (*step < 0 ? -*step : *step);
  auto first = number(parts[0]);
  auto last = number(parts[1]);
  bool letters = !first && !last && parts[0].size() == 1 && parts[1].size() == 1 &&
                 std::isalpha(static_cast<unsigned char>(parts[0][0])) &&
                 std::isalpha(static_cast<unsigned char>(parts[1][0]));
  if (!letters && (!first || !last)) return std::vector<std::string>{};
  long long from = letters ? parts[0][0] : *first;
  long long to = letters ? parts[1][0] : *last;
  long long count = (from > to ? from - to : to - from) / by + 1;
  if (count > static_cast<long long>(kMaxBraceReadings)) return std::nullopt;
  std::size_t width = 0;
  auto padded = [](std::string_view word) {
    std::string_view digits = word.starts_with("-") ? word.substr(1) : word;
    return digits.size() > 1 && digits.front() == '0';
  };
  if (!letters && (padded(parts[0]) || padded(parts[1]))) width = std::max(parts[0].size(), parts[1].size());
  std::vector<std::string> words;
  for (long long i = 0, at = from; i < count; ++i, at += from > to ? -by : by) {
    if (letters) {
      words.emplace_back(1, static_cast<char>(at));
      continue;
    }
    std::string digits = std::to_string(at < 0 ? -at : at);
    std::size_t sign = at < 0 ? 1 : 0;
    if (digits.size() + sign < width) digits.insert(0, width - digits.size() - sign, '0');
    words.push_back((at < 0 ? "-" : "") + digits);
  }
  return words;
}

// Every text a glob library makes of a pattern's braces ("{a,b}" as "a"
// and "b", "{,}" as two empty words, inner braces, "{1..3}"), beside the
// pattern as written, which another library takes literally; nullopt past
// the bound.
std::optional<std::vector<std::string>> brace_readings(const std::string& text) {
  std::vector<std::string> done;
  std::vector<std::string> pending = {text};
  std::set<std::string> seen = {text};
  auto add = [&](std::string reading) {
    if (!seen.insert(reading).second) return true;
    if (seen.size() > kMaxBraceReadings) return false;
    pending.push_back(std::move(reading));
    return true;
  };
  while (!pending.empty()) {
    std::string reading = std::move(pending.back());
    pending.pop_back();
    done.push_back(reading);
    for (std::size_t open = 0; open < reading.size(); ++open) {
      if (reading[open] == '\\') {
        ++open;
        continue;
      }
      if (reading[open] != '{') continue;
      auto close = closing_brace(reading, open);
      if (close == std::string::npos) break;
      std::string_view inside = std::string_view(reading).substr(open + 1, close - open - 1);
      std::string before = reading.substr(0, open);
      std::string after = reading.substr(close + 1);
      auto words = brace_words(inside);
      if (words.size() == 1) {
        auto range = range_words(inside);
        if (!range) return std::nullopt;
        words = std::move(*range);
      }
      // A brace of one word is itself, and what its inside makes. Node's
      // brace-expansion then pairs its "{" with a later "}" (".{1}x,.}" is
      // ".1}x" and ".."), which no reading here follows: the owner is asked.
      if (words.empty()) {
        if (reading.find('}', close + 1) != std::string::npos) return std::nullopt;
        continue;
      }
      for (auto& word : words)
        if (!add(before + word + after)) return std::nullopt;
      break;
    }
  }
  return done;
}

// The text Node's brace-expansion leaves of one of its readings once it
// has expanded a pattern that holds a brace: it takes "\\" for one
// backslash, and "\." and "\," for the bare character, so ".\\." comes out
// as ".\.", which minimatch reads as "..". An escaped brace stays escaped
// here, which minimatch reads as the brace itself just as it reads the
// bare one brace-expansion leaves.
std::string brace_unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '\\' || next == '.' || next == ',') {
        out += next;
        ++i;
        continue;
      }
      if (next == '{' || next == '}') {
        out += text.substr(i, 2);
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Whether minimatch expands the pattern's braces at all: only where a "{"
// has a "}" after it.
bool brace_expanded(std::string_view text) {
  auto open = text.find('{');
  return open != std::string_view::npos && text.find('}', open) != std::string_view::npos;
}

// The one character a glob's class or escape stands for, written so that
// the reading matches just that character: a glob's own character keeps
// its escape.
void put_bare(std::string& out, char c) {
  if (std::string_view("*?[]{}()!+@\\").find(c) != std::string_view::npos) out += '\\';
  out += c;
}

// The end of the class that opens at `open` ("[a-z]", "[]x]", "[[:alpha:]]"),
// the index of its "]", or npos where the "[" is a bare character.
std::size_t class_end(std::string_view name, std::size_t open) {
  std::size_t i = open + 1;
  if (i < name.size() && (name[i] == '!' || name[i] == '^')) ++i;
  if (i < name.size() && name[i] == ']') ++i;
  for (; i < name.size(); ++i) {
    if (name[i] == '\\') {
      ++i;
    } else if (name[i] == '[' && i + 1 < name.size() && name[i + 1] == ':') {
      auto close = name.find(":]", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 1;
    } else if (name[i] == ']') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The one character a class can match, where it can match only one ("[.]",
// "[..]", "[.-.]", "[\.]"), or nothing.
std::optional<char> class_character(std::string_view inside) {
  if (inside.empty() || inside.front() == '!' || inside.front() == '^') return std::nullopt;
  std::optional<char> only;
  auto take = [&](char c) {
    if (only && *only != c) return false;
    only = c;
    return true;
  };
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '[' && i + 1 < inside.size() && inside[i + 1] == ':') return std::nullopt;
    char c = inside[i];
    if (c == '\\') {
      if (++i == inside.size()) return std::nullopt;
      c = inside[i];
    }
    if (i + 2 < inside.size() && inside[i + 1] == '-') {
      std::size_t to = i + 2;
      char last = inside[to];
      if (last == '\\') {
        if (++to == inside.size()) return std::nullopt;
        last = inside[to];
      }
      if (last != c) return std::nullopt;
      i = to;
    }
    if (!take(c)) return std::nullopt;
  }
  return only;
}

// The pattern as minimatch (Node's glob) reads each of its names: an
// escape ("\.") and a class that can match one character only ("[.]",
// "[.-.]") are that character, so "[.][.]" and "\.\." are a name of no
// magic, "..", which it takes as the folder above, and "[.]ssh" is
// ".ssh".
std::string minimatch_reading(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] != '/') {
      put_bare(out, text[++i]);
    } else if (c == '[') {
      auto close = class_end(text, i);
      auto inside = close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
      if (close == std::string_view::npos || inside.find('/') != std::string_view::npos) {
        out += c;
        continue;
      }
      if (auto only = class_character(inside)) {
        put_bare(out, *only);
      } else {
        out += text.substr(i, close - i + 1);
      }
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

// Every text a glob library may take a pattern for: each reading of its
// braces, as Node's brace-expansion leaves it too, and each of those as
// minimatch reads its escapes and classes of one character; nullopt past
// the bound.
std::optional<std::vector<std::string>> glob_readings(const std::string& text) {
  auto braces = brace_readings(text);
  if (!braces) return std::nullopt;
  std::vector<std::string> all;
  std::set<std::string> seen;
  auto add = [&](std::string reading) {
    if (seen.insert(reading).second) all.push_back(std::move(reading));
  };
  const bool expanded = brace_expanded(text);
  for (const auto& reading : *braces) {
    add(reading);
    add(minimatch_reading(reading));
    if (expanded) {
      auto unescaped = brace_unescaped(reading);
      add(minimatch_reading(unescaped));
      add(std::move(unescaped));
    }
  }
  if (all.size() > 4 * kMaxBraceReadings) return std::nullopt;
  return all;
}

// The last name of a glob of paths ("*.ts" of "**/*.ts").
std::string last_name(const std::string& glob) {
  auto slash = glob.rfind('/');
  return slash == std::string::npos ? glob : glob.substr(slash + 1);
}

// Whether the tool call is Claude's Glob, which lists the names of files
// below a folder and reads none of them: by the runtime's name for it, of
// the kind Glob is (a search, or none) and with only what Glob takes (a
// pattern and a folder). Anything else beside the name may be a search of
// the files' contents.
bool lists_names(const json::Json& call) {
  auto code = claude_code(call);
  if (code == nullptr || text_at(*code, "toolName") != "Glob") return false;
  auto kind = member(call, "kind");
  if (kind != nullptr && !kind->is_null() && *kind != "search") return false;
  auto input = member(call, "rawInput");
  if (input == nullptr || !input->is_object()) return false;
  for (const auto& [name, value] : input->items())
    if (name != "pattern" && name != "path") return false;
  return true;
}

// `path` from the folder `base` with "." and ".." taken by name, as a
// runtime's own file tools tidy a path before they open it (Node's
// path.resolve, Python's os.path.normpath): "/bin/../home" is "/home"
// there, though the kernel takes ".." after the link and finds "/home"
// below "/usr".
std::string by_name(std::string_view path, std::string_view base) {
  std::vector<std::string_view> names;
  auto take = [&](std::string_view text) {
    while (!text.empty()) {
      auto slash = text.find('/');
      auto name = text.substr(0, slash);
      if (name == "..") {
        if (!names.empty()) names.pop_back();
      } else if (!name.empty() && name != ".") {
        names.push_back(name);
      }
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
  };
  if (!path.starts_with("/")) take(base);
  take(path);
  std::string tidy;
  for (auto name : names) {
    tidy += '/';
    tidy += name;
  }
  return tidy.empty() ? std::string("/") : tidy;
}

// Where a tool may take `text` from `base`: as the kernel resolves it, and
// as the runtime's tool resolves it by name first and the kernel then
// follows the links of what is left. Nothing when either cannot be
// resolved.
std::optional<std::vector<std::string>> readings(const std::string& text, const std::string& base,
                                                 const ReadablePlaces& places, std::vector<std::string>& passed) {
  auto kernel = resolve(text, base, places.home(), &passed);
  auto tidy = resolve(by_name(text, base), "/", places.home(), &passed);
  if (!kernel || !tidy) return std::nullopt;
  std::vector<std::string> both{*kernel};
  if (*tidy != *kernel) both.push_back(*tidy);
  return both;
}

// The largest counts a read or search option may take: lines of context
// around a match, results shown, and a read's first line and lines.
constexpr std::uint64_t kMaxContextLines = 1'000;
constexpr std::uint64_t kMaxShownResults = 100'000;
constexpr std::uint64_t kMaxReadLines = 100'000'000;

// The longest time limit a command tool takes, in milliseconds (Claude's
// Bash takes at most ten minutes).
constexpr std::uint64_t kMaxCommandTimeoutMs = 600'000;

// Whether a value is a whole number from 0 to `most`.
bool whole_within(const json::Json& value, std::uint64_t most) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= most;
  if (value.is_number_integer())
    return value.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value.get<std::int64_t>()) <= most;
  return false;
}

// Whether a read or search option holds a value its tool's schema allows,
// and nothing a tool that passes it on to a search program as text could
// read as more options ("all --pre=sh", "1 --pre=sh", "--pre=sh"): a count
// as a whole number within its bound, a switch as true or false, an output
// mode by its name, a file type by a short name of letters and digits, or
// null for one left out. The paths and patterns are judged apart.
bool search_value(std::string_view name, const json::Json& value) {
  auto count = [&](std::uint64_t most) { return whole_within(value, most); };
  // An option left out may come as null.
  if (value.is_null()) return true;
  if (name == "-A" || name == "-B" || name == "-C") return count(kMaxContextLines);
  if (name == "head_limit") return count(kMaxShownResults);
  if (name == "offset" || name == "limit") return count(kMaxReadLines);
  if (name == "-i" || name == "-n" || name == "multiline") return value.is_boolean();
  if (name == "output_mode") return value == "content" || value == "files_with_matches" || value == "count";
  if (name == "type") {
    if (!value.is_string()) return false;
    const auto& type = value.get_ref<const std::string&>();
    return !type.empty() && type.size() <= 32 && std::all_of(type.begin(), type.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  }
  return true;
}

// Whether a name of a path is one a tool's glob library takes as a pattern
// rather than as itself: Python's glob matches "*", "?" and "[", Node's
// picomatch braces, escapes and extended groups as well.
bool glob_name(std::string_view name) { return name.find_first_of("*?[{\\(") != std::string_view::npos; }

// The names of a path, between its slashes.
std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    auto slash = path.find('/');
    if (auto name = path.substr(0, slash); !name.empty()) names.push_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// Whether a name of a glob may match ".." in some reading: a shell matches
// "." and ".." to a name that begins with a dot (".*", ".?") where its
// options let it, and takes the folder above.
bool may_match_parent(std::string_view name) {
  return name.starts_with(".") && name_glob_match(std::string(name), "..", FNM_PERIOD).some;
}

// Whether what the pattern `pattern` may match from the folder `root`
// (resolved) is all the call may list or read, walked as `walk` says. Each
// match lies below the pattern's literal folder, the names before its first
// glob name, and no deeper than its names reach; but "**" or a group reach
// any depth, and so does a pattern whose last name may match a folder
// (tinyglobby lists the whole tree of a folder a pattern names). That
// folder is resolved as the kernel resolves it and its tree walked with
// links followed, as a glob library follows them. A folder the call's own
// walk went through whole (`walked`) holds it already; one that is not
// there, or is no folder, holds no match.
bool pattern_matches_readable(const std::string& pattern, const std::string& root, const ReadablePlaces& places,
                              TreeWalk walk, const std::vector<std::string>& walked, std::size_t& budget) {
  std::string literal = pattern.starts_with("/") || root == "/" ? std::string() : root;
  std::vector<std::string_view> rest;
  for (auto name : path_names(pattern)) {
    if (rest.empty() && !glob_name(name)) {
      literal += '/';
      literal += name;
    } else {
      rest.push_back(name);
    }
  }
  if (literal.empty()) literal.push_back('/');
  std::vector<std::string> passed;
  auto folder = resolve(literal, "/", places.home(), &passed);
  if (!folder) return false;
  struct stat status {};
  bool is_folder = ::stat(folder->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  if (rest.empty() && !is_folder) return true;
  if (!places.readable(*folder) || !places.passable(passed)) return false;
  if (!is_folder) return true;
  for (const auto& whole : walked)
    if (*folder == whole || folder->starts_with(whole + "/")) return true;
  bool any_depth = rest.empty() || !pattern.ends_with("*") ||
                   std::any_of(rest.begin(), rest.end(), [](std::string_view name) {
                     return name.find("**") != std::string_view::npos || name.find('(') != std::string_view::npos;
                   });
  if (!any_depth) walk.max_depth = rest.size();
  return places.tree_readable(*folder, walk, budget);
}

// Whether a pattern or file filter, as the text it is, passes: no climb out
// of its folder, no option, no alternative of paths, and no name a shell's
// glob takes for the folder above in a place where the tool would go on
// from it (anywhere in a search that reads what it finds; before the last
// name in a listing of names).
bool pattern_text_passes(const std::string& text, bool names_only, bool glob) {
  // A pattern that begins with "-" is an option to a search program that
  // takes it as a word of its own; one that begins with "!" is everything
  // but its match to picomatch; "~" is the home to some tools and a name
  // to others.
  if (climbs(text) || text.starts_with("-") || !only_intervals(text)) return false;
  bool globbed = glob_name(text);
  if (globbed && (text.starts_with("!") || text.starts_with("~"))) return false;
  // An extended glob's group ("@(..)/*") is an alternative of paths too,
  // in a file filter or a Glob, and "@(" means nothing else anywhere.
  if (glob && (text.find('(') != std::string::npos || text.find(')') != std::string::npos)) return false;
  auto names = path_names(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool last = i + 1 == names.size();
    if (may_match_parent(names[i]) && (!names_only || !last)) return false;
  }
  return true;
}

// Whether the ignore files a search (rg) reads for a path it searches,
// those of every folder above it up to the root, are readable where they
// exist: it prints lines of them it cannot parse.
bool ignore_files_above_readable(const std::string& real, const ReadablePlaces& places) {
  for (std::string at = real; at != "/";) {
    auto slash = at.rfind('/');
    at = slash == 0 || slash == std::string::npos ? std::string("/") : at.substr(0, slash);
    std::string base = at == "/" ? std::string() : at;
    for (const char* name : {"/.ignore", "/.rgignore", "/.gitignore"}) {
      std::string file = base + name;
      struct stat status {};
      if (::lstat(file.c_str(), &status) != 0) continue;
      auto reached = resolve(file, "/", places.home());
      if (!reached || !places.readable_on_disk(*reached)) return false;
    }
  }
  return true;
}

bool read_or_search_only(const json::Json& call, const json::Json& input, const std::string& base,
                         const ReadablePlaces& places, bool moved) {
  if (!read_or_search_input(input)) return false;
  auto file_path = member(input, "file_path");
  auto path = member(input, "path");
  if (!path_like(file_path) || !path_like(path)) return false;
  const bool names_only = lists_names(call);

  // A search pattern or a file filter may be a regular expression as well
  // as a glob of files or a path; a runtime's tool may take it either way.
  std::vector<std::string> patterns;
  // The patterns a listing's names are all matched by: those with one
  // reading (a name that any reading of the others takes is printed).
  std::vector<std::string> narrowing;
  for (const char* key : {"pattern", "glob"}) {
    auto pattern = member(input, key);
    if (!path_like(pattern)) return false;
    if (pattern == nullptr || pattern->is_null()) continue;
    const auto& text = pattern->get_ref<const std::string&>();
    bool glob = std::string_view(key) == "glob" || names_only || text.find("@(") != std::string::npos;
    // A regular expression's intervals are judged in the text as written;
    // a tool that globs the pattern reads its braces as alternatives,
    // where "{,}" is two empty words and ".{,}." is "..".
    if (!only_intervals(text)) return false;
    auto readings_of_text = glob_readings(text);
    if (!readings_of_text) return false;
    if (readings_of_text->size() == 1) narrowing.push_back(text);
    for (auto& reading : *readings_of_text) {
      if (!pattern_text_passes(reading, names_only, glob)) return false;
      patterns.push_back(std::move(reading));
    }
  }

  std::vector<std::string> paths;
  if (file_path != nullptr && file_path->is_string()) paths.push_back(file_path->get<std::string>());
  if (path != nullptr && path->is_string()) paths.push_back(path->get<std::string>());
  // A call with no path searches the runtime's own folder, which may
  // not be the working folder once its shell may have moved; a relative
  // path is taken from there too.
  if (paths.empty() && moved) return false;
  if (paths.empty()) paths.emplace_back(".");
  const std::size_t own_paths = paths.size();
  // The places the call says it touches are judged as well: a runtime may
  // read those rather than its input's.
  if (auto locations = member(call, "locations"); locations != nullptr && !locations->is_null()) {
    if (!locations->is_array()) return false;
    for (const auto& location : *locations) {
      auto at = member(location, "path");
      if (at == nullptr || !at->is_string()) return false;
      paths.push_back(at->get<std::string>());
    }
  }
  for (const auto& text : paths)
    if (!plain_path_text(text) || (moved && !text.starts_with("/"))) return false;
  std::size_t budget = kMaxWalkEntries;
  std::size_t bytes = kMaxReadBytes;
  // A search reads every file below a folder it is given, as "file_path" or
  // as "path", and may follow the links it finds there. Glob reads none:
  // it prints the names its pattern takes, through the links it follows.
  TreeWalk walk;
  walk.contents = true;
  walk.follows = true;
  walk.bytes = &bytes;
  if (names_only) {
    walk.contents = false;
    // Glob prints its matches newest first: the order of a match with
    // other names tells that inode's times, as ls -t does.
    walk.details = true;
    for (const auto& text : narrowing) walk.printed_names.push_back(last_name(text));
  }
  // A search that prints the lines it finds (in its content mode) prints
  // each one's file and number beside it: a file of short lines under a
  // long path prints far more than it holds, counted as for the rg
  // command. It reads the ignore files of the
  // folders it searches and of every one above them, and prints what it
  // cannot parse of them.
  std::vector<LinePrint> line_prints;
  std::size_t lines_budget = kOutputAllowance;
  auto mode = member(input, "output_mode");
  const bool prints_lines = !names_only && mode != nullptr && *mode == "content";
  if (!names_only) walk.reads_ignore_files = true;
  if (prints_lines) {
    walk.names_lines = true;
    line_prints.push_back(LinePrint{.fields = 2, .fixed = 1, .path = true});
    walk.line_prints = &line_prints;
    walk.lines_budget = &lines_budget;
  }
  // Every reading of the call's own paths, which a relative pattern is
  // matched from, and the folders walked whole.
  std::vector<std::string> roots;
  std::vector<std::string> walked;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string> passed;
    auto places_read = readings(paths[i], base, places, passed);
    if (!places_read || !places.passable(passed)) return false;
    for (const auto& resolved : *places_read) {
      struct stat status {};
      bool folder = ::stat(resolved.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      bool fine = folder ? places.tree_readable(resolved, walk, budget) : places.readable_on_disk(resolved);
      if (!fine) return false;
      if (folder) walked.push_back(resolved);
      if (i < own_paths) roots.push_back(resolved);
      if (!names_only && !ignore_files_above_readable(resolved, places)) return false;
      if (!folder && S_ISREG(status.st_mode)) {
        auto size = static_cast<std::size_t>(status.st_size);
        if (prints_lines) {
          std::size_t shown = std::max(paths[i].size(), resolved.size());
          if (shown > kMaxPrintedPath) return false;
          if (lines_overprinted(line_prints.front(), size, shown) > lines_budget) return false;
          lines_budget -= lines_overprinted(line_prints.front(), size, shown);
          size = lines_named(size, shown);
        }
        if (size > bytes) return false;
        bytes -= size;
      }
    }
  }

  // A pattern is judged by what it may match from each folder it may be
  // matched from: the root for an absolute one, every reading of the
  // call's paths (its own folder without them) for a relative one. With a
  // glob's names, in a Glob, or shaped as a path, it lists or reads what
  // it matches, which must be readable. A path that exists must be
  // readable: its name alone tells whether it is there. One that begins
  // with a dot or holds a "/" must not name a secret. Any other
  // ("credentials", "foo..bar", "/api/users" where nothing is) is only
  // text to look for.
  for (const auto& text : patterns) {
    bool names_files = glob_name(text);
    bool rooted = text.starts_with("/") || text.starts_with("~");
    bool path_shaped = rooted || text.starts_with(".") || text.find('/') != std::string::npos;
    const std::vector<std::string> from = rooted ? std::vector<std::string>{"/"} : roots;
    for (const auto& root : from) {
      std::vector<std::string> passed;
      auto resolved = resolve(text, root, places.home(), &passed);
      if (!resolved) return false;
      struct stat status {};
      bool exists = ::lstat(resolved->c_str(), &status) == 0;
      bool must_read = names_files || (exists && (names_only || path_shaped));
      if (must_read && (!places.readable(*resolved) || !places.passable(passed))) return false;
      // A path that is not there is judged by the folder it would lie in,
      // so that the answer tells nothing of whether a file outside exists;
      // names at the root are the system's own.
      if (!exists && (names_only || path_shaped) && !names_files) {
        std::string folder = *resolved;
        struct stat found {};
        do {
          auto slash = folder.rfind('/');
          folder = slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
        } while (folder != "/" && ::lstat(folder.c_str(), &found) != 0);
        if (folder != "/" && !places.readable(folder)) return false;
      }
      if ((names_files || path_shaped) && sensitive(*resolved, places.home())) return false;
      if ((names_files || names_only || path_shaped) &&
          !pattern_matches_readable(text, root, places, walk, walked, budget))
        return false;
    }
  }
  return true;
}

}  // namespace

bool read_or_search_input(const json::Json& input) {
  static constexpr std::array<std::string_view, 15> kAllowed = {
      "file_path", "path", "pattern", "glob", "offset", "limit", "output_mode", "-i",
      "-n",        "-A",   "-B",      "-C",   "type",   "head_limit", "multiline"};
  if (!input.is_object() || input.empty()) return false;
  for (const auto& [name, value] : input.items())
    if (!one_of(name, kAllowed) || !search_value(name, value)) return false;
  return true;
}

bool command_tool_input(const json::Json& input) {
  static constexpr std::array<std::string_view, 4> kAllowed = {"command", "cwd", "description", "timeout"};
  if (!input.is_object() || !text_at(input, "command")) return false;
  for (const auto& [name, value] : input.items()) {
    if (!one_of(name, kAllowed)) return false;
    // A tool that passes its time limit or description on as text may
    // splice either into a command line: each passes only as its tool
    // takes it, a whole number of milliseconds within the tool's bound, and
    // text.
    if (name == "timeout" && !value.is_null() && !whole_within(value, kMaxCommandTimeoutMs)) return false;
    if (name == "description" && !value.is_null() && !value.is_string()) return false;
  }
  return true;
}

std::expected<Approvals, std::string> Approvals::parse(const std::optional<std::string>& text) {
  if (!text || *text == "ask") return Approvals{Ask};
  if (*text == "read_only") return Approvals{ReadOnly};
  if (*text == "project") return Approvals{Project};
  return std::unexpected(std::string(kUnsupportedApprovalsText));
}

std::string_view Approvals::text() const {
  switch (value) {
    case ReadOnly:
      return "read_only";
    case Project:
      return "project";
    case Ask:
      break;
  }
  return "ask";
}

// The forms runtimes title a server's tool in: "mcp.files.run_script",
// "mcp__files__run_script", "mcp:files:run_script", "run_script (files MCP
// Server)", "files__run_script", "Tool: files/run_script", "files: run_script",
// with blanks and quotes around it. A prose title ("Read notes.md") is the
// runtime's word.
bool server_tool_title(std::string_view title) {
  static constexpr std::string_view kAround = " \t\r\n\"'`";
  while (!title.empty() && kAround.find(title.front()) != std::string_view::npos) title.remove_prefix(1);
  while (!title.empty() && kAround.find(title.back()) != std::string_view::npos) title.remove_suffix(1);
  const std::string lower = ascii_lower(title);
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (lower.starts_with("mcp") && (lower.size() == 3 || !word(lower[3]))) return true;
  if (lower.find("mcp server") != std::string::npos || lower.find("mcp tool") != std::string::npos ||
      lower.find("__") != std::string::npos)
    return true;
  // One name, a colon and another, or a server's and its tool's names
  // joined by a slash.
  auto name = [&](char c) { return word(c) || c == '_' || c == '-' || c == '.'; };
  const auto mark = lower.find(':');
  if (mark == std::string::npos || mark == 0) return false;
  std::string_view rest = std::string_view(lower).substr(mark + 1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  return !rest.empty() && std::all_of(lower.begin(), lower.begin() + mark, name) &&
         std::all_of(rest.begin(), rest.end(), [&](char c) { return name(c) || c == '/'; });
}

// Whether a title names a tool that hands work to another agent, as
// runtimes spell theirs ("Task", "agent", "spawn_agent", "Subagent",
// "dispatch_agent"): any title that, with case and separators folded,
// holds "task" or "agent", or that is not all ASCII.
bool task_tool_title(const json::Json& title) {
  if (!title.is_string()) return false;
  // A title in other letters ("Tаsk" with a Cyrillic a) may name one too.
  for (char c : title.get_ref<const std::string&>())
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  std::string folded;
  for (char c : title.get_ref<const std::string&>())
    if (c != '_' && c != '-' && c != ' ') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded.find("task") != std::string::npos || folded.find("agent") != std::string::npos;
}

bool native_reviewed(const json::Json& call) {
  auto title = text_at(call, "title");
  auto lower = title ? ascii_lower(*title) : std::string();
  if (lower.starts_with("mcp") || (title && server_tool_title(*title))) return true;
  if (auto code = claude_code(call)) {
    auto tool_name = text_at(*code, "toolName");
    if (tool_name && tool_name->size() >= 5 && tool_name->starts_with("mcp__")) return true;
    if (member(*code, "mcpServer") != nullptr) return true;
  }
  if (auto input = member(call, "rawInput"); input != nullptr && text_at(*input, "server")) return true;
  for (std::string_view server : {"ostrel_data", "ostrel_browser", "linear"})
    if (lower.find(server) != std::string::npos) return true;
  return false;
}

std::vector<json::Json> reviewable_options(const json::Json& options, const json::Json& call) {
  static constexpr std::array<std::string_view, 3> kSessionAllows = {"allow_for_session", "allow_permissions_session",
                                                                     "allow-with-updates"};
  std::vector<json::Json> kept;
  if (!options.is_array()) return kept;
  bool reviewed = native_reviewed(call);
  for (const auto& option : options) {
    auto id = text_at(option, "optionId");
    auto kind = text_at(option, "kind");
    if (!id || id->empty() || !kind) continue;
    bool keep = *kind == "allow_once" || *kind == "reject_once" ||
                (*kind == "allow_always" && !reviewed && one_of(*id, kSessionAllows)) ||
                (*kind == "reject_always" && !reviewed && !id->starts_with("apply_network_policy_amendment"));
    if (keep) kept.push_back(option);
  }
  return kept;
}

bool trusted_edit_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kPrefixes = {"log_",    "add_",   "set_",    "link_",  "create_",
                                                                "update_", "record_", "attach_", "upload_"};
  static constexpr std::array<std::string_view, 24> kRefused = {
      "delete",  "merge",   "archive",   "remove",  "unlink",  "send",    "share",  "invit",
      "email",   "gmail",   "message",   "reset",   "cleanup", "bulk",    "import", "normalize",
      "restore", "undo",    "convert",   "dismiss", "publish", "notable", "commit", "visibility"};
  if (name.empty() || name.size() > 80) return false;
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
    return false;
  if (name.starts_with("local_")) return false;
  if (std::none_of(kPrefixes.begin(), kPrefixes.end(), [&](auto prefix) { return name.starts_with(prefix); }))
    return false;
  return std::none_of(kRefused.begin(), kRefused.end(),
                      [&](auto word) { return name.find(word) != std::string_view::npos; });
}

bool read_only_request(const json::Json& call, std::string_view cwd, std::string_view home) {
  return read_only_request(call, cwd, home, RuntimeShell{});
}

bool read_only_request(const json::Json& call, std::string_view cwd, std::string_view home,
                       const RuntimeShell& shell) {
  // A call titled as a server's tool or as a sub-agent's task runs what
  // that tool does, whatever its input says.
  const json::Json* title = member(call, "title");
  if (native_reviewed(call) || (title != nullptr && task_tool_title(*title))) return false;
  // Claude Code's notes may name the tool that runs the call: only its own
  // reads, searches and commands are judged here.
  if (auto code = claude_code(call)) {
    static constexpr std::string_view kJudgedTools[] = {"Read", "Grep", "Glob", "LS", "NotebookRead", "Bash"};
    auto tool = member(*code, "toolName");
    if (tool != nullptr && !(tool->is_string() && std::find(std::begin(kJudgedTools), std::end(kJudgedTools),
                                                            tool->get_ref<const std::string&>()) != std::end(kJudgedTools)))
      return false;
  }
  auto input = member(call, "rawInput");
  if (input == nullptr || !input->is_object()) return false;
  auto places = ReadablePlaces::of(cwd, home);
  if (!places) return false;
  // The call's own folder, when it names one, is where a runtime that
  // honours it runs the call, and the working folder (the shell's, or
  // where the runtime's tools start) where one that does not: the call
  // must hold in both, and the folder must lie in the working folder. A
  // folder of any other form cannot be checked.
  std::vector<std::string> bases{places->work()};
  auto own_cwd = member(*input, "cwd");
  if (own_cwd != nullptr && !own_cwd->is_null()) {
    auto own = absolute_text(own_cwd) ? resolve(own_cwd->get<std::string>(), "/", home) : std::nullopt;
    if (!own || !places->inside_work(*own)) return false;
    if (*own != places->work()) bases.push_back(*own);
  }

  auto kind = text_at(call, "kind");
  for (const auto& base : bases) {
    bool fine = false;
    if (kind == "execute") {
      if (!command_tool_input(*input)) return false;
      fine = read_only_command(*text_at(*input, "command"), base, *places, shell);
    } else if (kind == "read" || kind == "search") {
      fine = read_or_search_only(call, *input, base, *places, shell.may_have_moved || shell.may_have_changed);
    }
    if (!fine) return false;
  }
  return true;
}

}  // namespace ostrel::runtimes::acp
