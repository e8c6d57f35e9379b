#include "runtime-connections/acp/read_only/arguments.h"

#include "runtime-connections/acp/read_only/formats.h"

namespace ostrel::runtimes::acp::read_only {

using namespace read_only_programs;

bool few_stars(std::string_view glob) { return std::count(glob.begin(), glob.end(), '*') <= 2; }

std::size_t name_glob_cost(std::string_view glob) {
  return glob.size() * (glob.find("[:") != std::string_view::npos ? 16 : 4);
}

bool cheap_name_glob(std::string_view glob) {
  if (!few_stars(glob)) return false;
  // A "[." or "[=" anywhere after a bracket's "[" may begin a collating
  // symbol or an equivalence class, whether fnmatch reads the bracket as
  // closed or not; an escape keeps the character after it literal.
  bool bracket = false;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '\\') {
      ++i;
    } else if (glob[i] == '[') {
      if (bracket && i + 1 < glob.size() && (glob[i + 1] == '.' || glob[i + 1] == '=')) return false;
      bracket = true;
    }
  }
  return true;
}

// Whether the word, read as a regular expression, has few parts that each
// take one of several characters (a ".", a
// bracket, a class such as "\w", an alternative, also a basic
// expression's "\|", which GNU grep reads as "|"): grep's matcher keeps a
// state for each set of them that may be under way, so that a run of them
// written out ("a....c", "a[ab][ab]c", "(a|b)(a|b)") takes time that grows
// as the count of them does and with the square of a line, as an interval
// would.
std::size_t wildcards(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size() && std::string_view("wWsSdDbBpPX|").find(text[i + 1]) != std::string_view::npos) ++count;
      ++i;
    } else if (c == '.') {
      // Also one between slashes ("a/./c"): in a pattern it is any
      // character, whatever a path would make of it.
      ++count;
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

bool regex_holds(std::string_view p, const std::function<bool(const RegexPart&)>& part) {
  using Kind = RegexPart::Kind;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (i + 1 < p.size() && part({Kind::Escape, p.substr(i + 1, 1)})) return true;
      ++i;
      continue;
    }
    if (p[i] != '[') continue;
    std::size_t k = i + 1;
    if (k < p.size() && p[k] == '^') {
      if (part({Kind::Inverted, p.substr(k, 1)})) return true;
      ++k;
    }
    // A "]" first is one of the bracket's letters.
    const std::size_t first = k;
    if (k < p.size() && p[k] == ']') {
      if (part({Kind::Letter, p.substr(k, 1)})) return true;
      ++k;
    }
    for (; k < p.size() && p[k] != ']'; ++k) {
      if (p[k] == '[' && k + 1 < p.size() && (p[k + 1] == ':' || p[k + 1] == '=' || p[k + 1] == '.')) {
        const char sign = p[k + 1];
        const auto end = p.find(std::string{sign, ']'}, k + 2);
        if (end == std::string_view::npos) return part({Kind::Unclosed, p.substr(k)});
        const Kind kind = sign == ':' ? Kind::Class : sign == '=' ? Kind::Equivalence : Kind::Collating;
        if (part({kind, p.substr(k + 2, end - k - 2)})) return true;
        k = end + 1;
        continue;
      }
      // A range's last letter is met as a letter too.
      if (p[k] == '-' && k > first && k + 1 < p.size() && p[k + 1] != ']') {
        if (part({Kind::Range, p.substr(k - 1, 3)})) return true;
        continue;
      }
      if (part({Kind::Letter, p.substr(k, 1)})) return true;
    }
    i = k;
  }
  return false;
}

std::optional<std::size_t> level(std::string_view text) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

namespace {

// A pattern of tree's: its matcher tries every place for each "*" again
// for the next, so one with two "*" in an alternative can take seconds on
// one long name.
bool linear_pattern(std::string_view pattern) {
  for (;;) {
    auto bar = pattern.find('|');
    auto alternative = pattern.substr(0, bar);
    if (std::count(alternative.begin(), alternative.end(), '*') > 1) return false;
    if (bar == std::string_view::npos) return true;
    pattern.remove_prefix(bar + 1);
  }
}

// One that nl and diff match against each line, from every place of it: no
// repetition either ("*", "+", "?", or a backslash's), which from each
// place may run to the line's end, so that the time grows with the square
// of the line.
bool line_regex(std::string_view text) {
  return text.find_first_of("(){}|*+?\\") == std::string_view::npos && few_wildcards(text);
}

// A word that begins inside another: what follows an option's name. A tilde
// there is never expanded by the shell.
Word attached(const Word& word, std::size_t from) {
  Word value{word.text.substr(from), {word.quoted.begin() + static_cast<std::ptrdiff_t>(from), word.quoted.end()}};
  if (!value.quoted.empty()) value.quoted.front() = true;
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
        if (parsed_.operands.empty()) parsed_.first_operand = i_;
        parsed_.operands.push_back(&word);
        continue;
      }
      if (late()) parsed_.late.push_back(&word);
      if (t == "--") {
        if (program_.style == Style::Jq) return std::nullopt;
        options_done = true;
        continue;
      }
      if (word.matched) return std::nullopt;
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
    // A glob's match has no fixed place among the words.
    if (value && (value->matched || value->glob())) return false;
    bool needs_value = option.role == Role::File || option.role == Role::Root || option.role == Role::PatternFile ||
                       option.role == Role::Directories || option.role == Role::NamedText ||
                       option.role == Role::NamedFile || option.role == Role::Count ||
                       option.role == Role::SkipFolders || option.role == Role::Depth || option.role == Role::Format ||
                       option.role == Role::Width || option.role == Role::Threads || option.role == Role::Short ||
                       option.role == Role::Pattern1Star || option.role == Role::Include ||
                       option.role == Role::Exclude || option.role == Role::NameGlob ||
                       option.role == Role::NumberWidth || option.role == Role::SortKey ||
                       option.role == Role::PlainRegex;
    // "-" as a file an option names is the runtime's own input.
    bool file_value = option.role == Role::File || option.role == Role::Root || option.role == Role::PatternFile ||
                      option.role == Role::NamedFile;
    if (file_value && value && value->text == "-") return false;
    if (needs_value && !value) return false;
    parsed_.given.emplace_back(option.name.empty() ? std::string(1, option.letter) : std::string(option.name),
                               value ? value->text : std::string());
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
        if (value) parsed_.patterns.push_back(value->text);
        return true;
      case Role::PatternFile:
        parsed_.pattern_given = true;
        parsed_.pattern_files.push_back(*value);
        parsed_.files.push_back(std::move(*value));
        return true;
      case Role::Directories:
        // The last of -d, -r and -R decides whether grep walks.
        parsed_.recursive = value->text == "recurse";
        return value->text == "recurse" || value->text == "read" || value->text == "skip";
      case Role::SkipFolders: {
        if (!cheap_name_glob(value->text)) return false;
        parsed_.name_glob_bytes += name_glob_cost(value->text);
        // A name glob, which grep takes without its trailing "/"
        // ("node_modules/" leaves node_modules out); one that holds a "/"
        // before its end is matched otherwise, and is not taken to leave
        // anything out.
        std::string glob = value->text;
        while (glob.size() > 1 && glob.ends_with('/')) glob.pop_back();
        if (glob.find('/') == std::string::npos) parsed_.skipped_folders.push_back(std::move(glob));
        if (late()) parsed_.skipped_late = true;
        return true;
      }
      case Role::Depth:
        if (auto depth = level(value->text)) parsed_.max_depth = depth;
        return true;
      case Role::Summary:
        parsed_.summary = true;
        return true;
      case Role::NoFollow:
        parsed_.no_follow = true;
        return true;
      case Role::Follow:
        parsed_.follow = true;
        return true;
      case Role::RecurseFollow:
        parsed_.recursive = true;
        parsed_.follow = true;
        return true;
      case Role::Format:
        parsed_.formats.push_back(value->text);
        return bounded_format(value->text);
      case Role::NumberWidth:
        return at_most(value->text, kMaxNumberWidth) && value->text.find_first_not_of('0') != std::string::npos;
      case Role::NameGlob:
        parsed_.name_glob_bytes += name_glob_cost(value->text);
        return cheap_name_glob(value->text);
      case Role::Width:
        // ls takes 0 for no bound at all.
        return at_most(value->text, kMaxWidth) && value->text.find_first_not_of('0') != std::string::npos;
      case Role::Threads:
        parsed_.threads_given = true;
        return at_most(value->text, kMaxThreads) && value->text != "0";
      case Role::Short:
        return value->text.size() <= kMaxShortText && value->text.find('$') == std::string::npos;
      case Role::Merge:
        parsed_.merge = true;
        return true;
      case Role::Pattern1Star:
        // Each alternative is tried at each place of every name met.
        parsed_.name_glob_bytes += name_glob_cost(value->text);
        return linear_pattern(value->text);
      case Role::NoColor:
        return value && (value->text == "never" || value->text == "no" || value->text == "none");
      case Role::NoForcedColor:
        return !value || value->text == "never" || value->text == "no" || value->text == "none" ||
               value->text == "auto" || value->text == "tty" || value->text == "if-tty";
      case Role::Hidden:
        parsed_.hidden = true;
        return true;
      case Role::NoConfig:
        parsed_.no_config = true;
        return true;
      case Role::NullInput:
        parsed_.null_input = true;
        return true;
      case Role::Compact:
        parsed_.compact = true;
        return true;
      case Role::Directory:
        parsed_.directory = true;
        return true;
      case Role::SortKey:
        return ++parsed_.sort_keys <= kMaxSortKeys;
      case Role::PlainRegex:
        parsed_.line_regex_bytes += value->text.size();
        return line_regex(value->text);
      case Role::LinkKinds:
        // "--indicator-style=slash" marks folders only, from what ls has
        // already looked at; "--classify=never" marks nothing.
        if (!value || (value->text != "none" && value->text != "slash" && value->text != "never" &&
                       value->text != "no"))
          parsed_.link_kinds = true;
        return true;
      case Role::Include:
        if (!cheap_name_glob(value->text)) return false;
        parsed_.name_glob_bytes += name_glob_cost(value->text);
        parsed_.included.push_back(value->text);
        if (late()) parsed_.include_holds = false;
        return true;
      case Role::Exclude:
        if (!cheap_name_glob(value->text)) return false;
        parsed_.name_glob_bytes += name_glob_cost(value->text);
        parsed_.include_holds = false;
        return true;
      case Role::NoIgnore:
        parsed_.no_ignore = true;
        return true;
      case Role::Unrestricted:
        parsed_.no_ignore = true;
        if (++parsed_.unrestricted >= 2) parsed_.hidden = true;
        return true;
      case Role::NamedText:
      case Role::NamedFile: {
        const Word* second = next_word();
        if (second == nullptr || second->matched) return false;
        if (option.role == Role::NamedFile && second->text == "-") return false;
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

}  // namespace

std::optional<Parsed> parse_arguments(const Program& program, std::span<const Word> args) {
  return Parser(program, args).run();
}

}  // namespace ostrel::runtimes::acp::read_only
