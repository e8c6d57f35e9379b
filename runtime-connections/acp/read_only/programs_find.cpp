// What find may do: the folders it walks from, how, what it prints for
// each entry, and the files its tests name.
#include "runtime-connections/acp/read_only/rules.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/acp/read_only/arguments.h"
#include "runtime-connections/acp/read_only/formats.h"
#include "runtime-connections/acp/read_only/programs.h"
#include "runtime-connections/acp/read_only/run.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

namespace {

// A regular expression for the C library's matcher (nl -b p, diff -I, find
// -regex), which backtracks: no groups, alternatives or intervals, whose
// matching can take time that grows as a power of the line's length.
bool plain_regex(std::string_view text) {
  return text.find_first_of("(){}|") == std::string_view::npos && few_wildcards(text);
}

// Whether the C library matches a regular expression against a path of
// several-byte letters at a few nanoseconds a byte: it then holds no
// bracket the matcher must try letter by letter (one inverted, a range, a
// class, an equivalence class or collating element, a character beyond
// ASCII) and no escape for a class of word or blank characters or a word's
// edge. find matches it against every path it walks, each of up to
// thousands of bytes. Whether "[[:" begins a class, and whether "\\" escapes
// in a bracket, depends on the syntax -regextype names, so a bracket that
// holds either is no plain list of characters in any.
bool quick_path_regex(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return false;
  return !regex_holds(text, [](const RegexPart& part) {
    switch (part.kind) {
      case RegexPart::Escape: return std::string_view("wWsSbB<>`'").find(part.text[0]) != std::string_view::npos;
      case RegexPart::Letter: return part.text[0] == '[' || part.text[0] == '\\';
      default: return true;
    }
  });
}

// The tests that pick an entry by its inode's size, times, number, link
// count, owner or modes: what they let through tells those of every name
// the inode has.
constexpr std::string_view kDetailTests[] = {
    "-size", "-links", "-empty", "-inum", "-samefile", "-newer", "-anewer", "-cnewer", "-mmin",
    "-mtime", "-amin", "-atime", "-cmin", "-ctime", "-used", "-perm", "-user", "-group",
    "-uid", "-gid", "-nouser", "-nogroup", "-readable", "-writable", "-executable"};

bool tests_details(std::string_view test) {
  return find_newer(test) || std::ranges::find(kDetailTests, test) != std::end(kDetailTests);
}

}  // namespace

// find [-P|-L] [start point...] [expression]: -H goes to the owner, -L
// follows the links the walk finds, and the expression holds only tests
// and the actions that print.
Run describe_find(std::span<const Word> args) {
  std::size_t i = 0;
  Run run;
  TreeWalk& walk = run.walk;
  walk.path_times = 0;
  while (i < args.size() && args[i].text.starts_with("-")) {
    const std::string& t = args[i].text;
    if (t == "-P" || t == "-L") {
      walk.follows = t == "-L";
      ++i;
      continue;
    }
    if (t == "-H" || t.starts_with("-D") || t.starts_with("-O")) return cannot_describe();
    break;
  }
  auto expression = [](const std::string& t) { return (t.size() > 1 && t.front() == '-') || t == "!" || t == "("; };
  std::vector<const Word*> starts;
  for (; i < args.size() && !expression(args[i].text); ++i) starts.push_back(&args[i]);
  std::vector<const Word*> files;
  // "-not -path P" and "-name P" where the expression is only a chain of
  // tests: what P leaves out is not printed. A parenthesis or an "-o" may
  // print it after all, and so does an action written before the test,
  // which find runs on every entry that reaches it.
  std::vector<std::string> unprinted;
  std::vector<std::string> printed_names;
  bool chain = true;
  std::string_view previous;
  // What each entry it prints prints: its path once for each -print or
  // -print0 (once where no action prints), "-ls"'s fields, path and link
  // target, and -printf's format.
  bool acts = false;
  // The cost of the globs it matches against where links lead.
  std::size_t target_globs = 0;
  while (i < args.size()) {
    const Word& word = args[i++];
    if (word.matched) return cannot_describe();
    std::optional<Primary> primary = find_newer(word.text);
    for (const auto& known : kFindPrimaries)
      if (known.name == word.text) primary = known;
    if (!primary || i + static_cast<std::size_t>(primary->words) > args.size()) return cannot_describe();
    const std::string& t = word.text;
    // A negation of a negation is no test the walk reads as one.
    bool negation = t == "-not" || t == "!";
    if (negation && (previous == "-not" || previous == "!")) return cannot_describe();
    if (t == "-o" || t == "-or" || t == "," || t == "(" || t == ")") chain = false;
    if (t == "-print" || t == "-print0" || t == "-ls") {
      acts = true;
      ++walk.path_times;
      if (t == "-ls") {
        walk.entry_bytes += kLongListingBytes;
        ++walk.target_times;
        walk.details = true;
      }
    }
    if (t == "-printf" && i < args.size()) {
      acts = true;
      std::optional<std::string> letters = find_directives(args[i].text);
      if (!letters) return cannot_describe();
      auto print = format_print(args[i].text, kFieldDirectiveBytes, "pPfhH", "l");
      walk.entry_bytes += print.bytes;
      walk.path_times += print.paths;
      walk.target_times += print.targets;
      // Names, paths, a link's target, the kind and the depth are what a
      // names-only listing shows too.
      if (letters->find_first_not_of("pPfhHlyYd") != std::string::npos) walk.details = true;
    }
    if (tests_details(t)) walk.details = true;
    // access() goes through a link to see what it leads to.
    if (t == "-readable" || t == "-writable" || t == "-executable") walk.looks_at_links = true;
    for (int k = 0; k < primary->words; ++k) {
      const Word& value = args[i++];
      if (value.matched) return cannot_describe();
      if (primary->file) files.push_back(&value);
      // -maxdepth holds wherever it is written.
      if (t == "-maxdepth") walk.max_depth = level(value.text);
      bool negated = previous == "-not" || previous == "!";
      if ((t == "-path" || t == "-wholename") && negated && !acts) unprinted.push_back(value.text);
      if (t == "-name" && !negated && !acts) printed_names.push_back(value.text);
      // A user or group by name is looked up in the user database, which
      // may ask the system's user service (a directory on the network) for
      // a text the runtime chose: a channel out. A long listing (ls -l,
      // stat, find -ls, tree -u) asks it for the names of the ids found on
      // disk, which no command of the runtime's can choose.
      if ((t == "-user" || t == "-group") && !digits(value.text)) return cannot_describe();
      if ((t == "-regex" || t == "-iregex") && (!plain_regex(value.text) || !quick_path_regex(value.text)))
        return cannot_describe();
      // find matches it against every path it walks, printed or not, whole
      // and as walked: through a link, the link's name and all before it.
      // The C library steps through a path of several-byte letters at up
      // to some 20 ns a byte for each byte of the expression, what a name
      // glob with a class costs a byte.
      if (t == "-regex" || t == "-iregex") walk.given_globs = sum_at_most(walk.given_globs, value.text.size() * 16);
      for (std::string_view glob : {"-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-lname",
                                    "-ilname"})
        if (t == glob) {
          if (!cheap_name_glob(value.text)) return cannot_describe();
          // find matches every entry it meets against it, printed or not;
          // -lname and -ilname, where each link leads.
          walk.given_globs = sum_at_most(walk.given_globs, name_glob_cost(value.text));
          if (t == "-lname" || t == "-ilname") {
            walk.globs_match_link_targets = true;
            target_globs = sum_at_most(target_globs, name_glob_cost(value.text));
          }
        }
      // Each directive's width bounded; "%Y" says where a link leads,
      // whether that place exists or not; for "%Z", a file's security
      // context, find looks through its own descriptors in /proc.
      if (t == "-printf") {
        std::optional<std::string> letters = find_directives(value.text);
        if (!letters || !bounded_format(value.text) || letters->find_first_of("YZ") != std::string::npos ||
            !few_names_printed(value.text))
          return cannot_describe();
      }
    }
    previous = t;
  }
  if (chain) {
    walk.unprinted = std::move(unprinted);
    walk.printed_names = std::move(printed_names);
  }
  if (times_at_most(times_at_most(starts.size(), target_globs), kMostLinkTargetBytes) > kMostStartLinkGlobWork)
    return cannot_describe();
  if (starts.empty()) starts.push_back(&kHere);
  if (!acts) walk.path_times = 1;
  run.printing = walk;
  for (const Word* w : starts) run.reads.push_back(Read{w, Read::Side::Operand, false, false, true});
  for (const Word* w : files) run.reads.push_back(Read{w, Read::Side::Place});
  run.places = starts;
  run.places.insert(run.places.end(), files.begin(), files.end());
  run.bounds = [starts](const Measured& measured) {
    Bounds bounds;
    bounds.output = fixed_output(starts, kPlaceLineBytes, measured.names_printed);
    return bounds;
  };
  return run;
}

}  // namespace ostrel::runtimes::acp::read_only
