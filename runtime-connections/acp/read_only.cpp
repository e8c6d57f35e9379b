#include "runtime-connections/acp/read_only.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "runtime-connections/acp/read_only_jq.h"
#include "runtime-connections/acp/read_only_programs.h"
#include "runtime-connections/acp/read_only_words.h"

namespace ostrel::runtimes::acp {

namespace {

using namespace read_only_programs;

// Digits a printf width or precision may have.
constexpr std::size_t kMaxFormatDigits = 3;

// A printf format that prints no more than a few hundred bytes for each
// value: conversions of numbers, characters and texts only, each with at
// most kMaxFormatDigits digits of width and of precision and no "*"; of the escapes
// only "\n", "\t" and "\\". Not an option ("-v" assigns a variable), and
// nothing that the shells' printf read differently ("%b", "%q", "%(...)T").
bool small_format(std::string_view format) {
  if (format.starts_with("-")) return false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '\\') {
      if (i + 1 >= format.size() || std::string_view("nt\\").find(format[i + 1]) == std::string_view::npos)
        return false;
      ++i;
      continue;
    }
    if (c != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    auto number = [&] {
      std::size_t start = i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      return i - start <= kMaxFormatDigits;
    };
    if (!number()) return false;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (!number()) return false;
    }
    if (i >= format.size() || std::string_view("diouxXfFeEgGcs").find(format[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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
  for (;;) {
    blanks();
    if (address()) {
      if (i < script.size() && script[i] == ',') {
        ++i;
        if (!address()) return false;
      }
    }
    blanks();
    if (i >= script.size() || script[i] != 'p') return false;
    ++i;
    blanks();
    if (i == script.size()) return true;
    if (script[i] != ';') return false;
    ++i;
  }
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
  // How a tree below a folder operand is walked.
  std::vector<std::string> skipped_folders;
  bool skipped_late = false;
  std::optional<std::size_t> max_depth;
  bool summary = false;
  bool no_follow = false;
};

// A level given in decimal digits; nothing for any other text, which the
// walk then does not take as a bound.
std::optional<std::size_t> level(std::string_view text) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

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
                       option.role == Role::NamedFile || option.role == Role::Count ||
                       option.role == Role::SkipFolders || option.role == Role::Depth;
    if (needs_value && !value) return false;
    switch (option.role) {
      case Role::Flag:
      case Role::Text:
        return true;
      case Role::Count: {
        std::string_view number = value->text;
        if (number.starts_with("+") || number.starts_with("-")) number.remove_prefix(1);
        return digits(number);
      }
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
      case Role::SkipFolders:
        // A name glob; one that holds a "/" is matched otherwise, and is
        // not taken to leave anything out.
        if (value->text.find('/') == std::string::npos) parsed_.skipped_folders.push_back(value->text);
        if (late()) parsed_.skipped_late = true;
        return true;
      case Role::Depth:
        if (auto depth = level(value->text)) parsed_.max_depth = depth;
        return true;
      case Role::Summary:
        parsed_.summary = true;
        return true;
      case Role::NoFollow:
        parsed_.no_follow = true;
        return true;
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
  // word itself) may be read; with `walk`, a folder as the tree it walks.
  bool path(const Word& word, const TreeWalk* walk = nullptr) {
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
      bool fine = false;
      if (walk != nullptr && folder(*real)) {
        TreeWalk shown = *walk;
        shown.shown = place;
        while (shown.shown.size() > 1 && shown.shown.ends_with("/")) shown.shown.pop_back();
        fine = places_.tree_readable(*real, shown, budget_);
      } else {
        fine = places_.readable_on_disk(*real);
      }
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
  // They only print their words. echo without options and without
  // backslashes, which dash and zsh read as escapes and bash does not;
  // printf with its format first, so that no word is an option.
  if (name == "echo" || name == "printf" || name == "true") {
    if (name == "echo" && !args.empty() && args.front().text.starts_with("-")) return false;
    if (name == "echo" && std::any_of(args.begin(), args.end(), [](const Word& w) {
          return w.text.find('\\') != std::string::npos;
        }))
      return false;
    if (name == "printf" && (args.empty() || args.front().glob() || !small_format(args.front().text))) return false;
    return std::all_of(args.begin(), args.end(), [&](const Word& w) { return names(w); });
  }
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
    // The old "-NUM" for "-n NUM", only as the first word; tail's old
    // forms ("-5f", "-c" clusters) go to the owner.
    if (program.name == "head" && !args.empty() && args.front().text.size() > 1 && args.front().text.front() == '-' &&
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
      if (operands.empty() || operands.front()->glob() || !plain_jq_program(operands.front()->text)) return false;
      operands.erase(operands.begin());
      break;
    case Operands::LinesFiles:
      if (operands.empty() || operands.front()->glob() || !line_script(operands.front()->text)) return false;
      operands.erase(operands.begin());
      break;
    case Operands::OneFile:
      // Under POSIXLY_CORRECT an option after the file is a second one,
      // which uniq writes.
      if (operands.size() > 1 || !parsed->late.empty()) return false;
      break;
    case Operands::Files:
      break;
  }
  bool tree = program.reach == Reach::Trees || (program.reach == Reach::TreesWhenRecursive && parsed->recursive);
  TreeWalk walk;
  walk.contents = program.contents;
  walk.follows = program.follows && !parsed->no_follow;
  walk.max_depth = parsed->max_depth;
  walk.skipped_folders = parsed->skipped_folders;
  walk.skipped_may_be_read = parsed->skipped_late;
  walk.summary = parsed->summary;
  const TreeWalk* operand_walk = tree ? &walk : nullptr;
  const Word here{".", {false}};
  if (operands.empty() && parsed->roots.empty() && (tree || program.name == "ls")) operands.push_back(&here);
  for (const Word* w : operands)
    if (!path(*w, operand_walk)) return false;
  for (const Word* w : parsed->late)
    if (!path(*w, operand_walk)) return false;
  for (const Word& w : parsed->files)
    if (!path(w)) return false;
  for (const Word& w : parsed->roots)
    if (!path(w, &walk)) return false;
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
  TreeWalk walk;
  // "-not -path P" where the expression is only a chain of tests: what P
  // takes is not printed. A parenthesis or an "-o" may print it after all.
  std::vector<std::string> unprinted;
  bool chain = true;
  std::string_view previous;
  while (i < args.size()) {
    const Word& word = args[i++];
    if (word.glob()) return false;
    std::optional<Primary> primary = find_newer(word.text);
    for (const auto& known : kFindPrimaries)
      if (known.name == word.text) primary = known;
    if (!primary || i + static_cast<std::size_t>(primary->words) > args.size()) return false;
    const std::string& t = word.text;
    if (t == "-o" || t == "-or" || t == "," || t == "(" || t == ")") chain = false;
    for (int k = 0; k < primary->words; ++k) {
      const Word& value = args[i++];
      if (value.glob()) return false;
      if (primary->file) files.push_back(&value);
      // -maxdepth holds wherever it is written.
      if (t == "-maxdepth") walk.max_depth = level(value.text);
      if ((t == "-path" || t == "-wholename") && (previous == "-not" || previous == "!"))
        unprinted.push_back(value.text);
    }
    previous = t;
  }
  if (chain) walk.unprinted = std::move(unprinted);
  const Word here{".", {false}};
  if (starts.empty()) starts.push_back(&here);
  for (const Word* w : starts)
    if (!path(*w, &walk)) return false;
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
  // A cd moves the folder only as the first command of a chain joined by
  // "&&" and "|" alone: were it to fail (a folder the shell may not enter,
  // one removed meanwhile), nothing after it runs. After ";", "||" or a line
  // break the rest would run in the first folder.
  bool moves = segments->front().words.front().text == "cd";
  for (std::size_t k = 0; k < segments->size(); ++k) {
    const auto& segment = (*segments)[k];
    const Word& program = segment.words.front();
    std::span<const Word> args(segment.words.begin() + 1, segment.words.end());
    if (moves && segment.after != Separator::And && segment.after != Separator::Pipe &&
        segment.after != Separator::End)
      return false;
    if (program.text == "cd") {
      if (k != 0 || segment.after != Separator::And || !checker.cd(args)) return false;
      continue;
    }
    if (!checker.check(program, args)) return false;
  }
  return true;
}

}  // namespace ostrel::runtimes::acp
