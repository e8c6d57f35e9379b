#include "runtime-connections/acp/read_only/words.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>

#include <dirent.h>
#include <fnmatch.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/acp/read_only.h"

namespace ostrel::runtimes::acp {

namespace {

// Whether the text is UTF-8 without control characters other than tab and
// line break (C0, DEL and C1 alike: a shell or terminal may act on them).
bool plain_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
    if (length == 0 || byte > 0xf4 || i + length > text.size()) return false;
    char32_t point = byte & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10ffff)) ||
        (point >= 0xd800 && point <= 0xdfff) || (point >= 0x80 && point <= 0x9f))
      return false;
    i += length;
  }
  return true;
}

struct Token {
  std::optional<Word> word;
  Separator separator = Separator::End;
  bool semicolon = false;    // the separator is a ";", not a line break
  bool redirection = false;  // a redirection, which belongs to the command it stands in
};

// The characters an unquoted word may hold: none of them means anything to
// bash, dash or zsh in the middle of a word. "*", "?", "[" and "]" are the
// globs the check expands itself; "~" may only begin a word, "=" may not
// begin one (zsh takes "=name" for the path of a program).
bool plain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPlain = "_-./,:+=@%*?[]~";
  return kPlain.find(c) != std::string_view::npos;
}

// What ends a word: a blank, a line break or the first character of a
// separator.
bool delimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|'; }

// The redirections a read-only command may carry, each a word of its own.
constexpr std::string_view kRedirections[] = {"2>/dev/null", "2>&1", ">/dev/null"};

// Reads a command as a list of words and separators. A word is either all
// unquoted, of plain characters; or one single-quoted string; or one
// double-quoted string without "$", "`", "\" or "!". Anything else (a word
// of quoted and unquoted parts, an escape, a comment, a group, another
// redirection) leaves the grammar, since there the shells may not agree
// with each other or with the check.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  std::optional<std::vector<Token>> run() {
    while (i_ < text_.size()) {
      if (!step()) return std::nullopt;
    }
    return std::move(tokens_);
  }

 private:
  bool next_is(char c) const { return i_ + 1 < text_.size() && text_[i_ + 1] == c; }
  bool ends_at(std::size_t at) const { return at >= text_.size() || delimiter(text_[at]); }
  void separate(Separator kind, std::size_t width) {
    tokens_.push_back(Token{std::nullopt, kind, text_[i_] == ';'});
    i_ += width;
  }
  void redirect() { tokens_.push_back(Token{std::nullopt, Separator::End, false, true}); }
  void add(std::string text, bool quoted) {
    std::vector<bool> marks(text.size(), quoted);
    tokens_.push_back(Token{Word{std::move(text), std::move(marks), false, quoted}, Separator::End});
  }

  bool step() {
    char c = text_[i_];
    switch (c) {
      case ' ':
      case '\t':
        ++i_;
        return true;
      case ';':
      case '\n':
        separate(Separator::Sequence, 1);
        return true;
      case '&':
        if (!next_is('&')) return false;
        separate(Separator::And, 2);
        return true;
      case '|':
        if (next_is('&')) return false;
        if (next_is('|')) {
          separate(Separator::Or, 2);
        } else {
          separate(Separator::Pipe, 1);
        }
        return true;
      case '\'':
        return quoted('\'');
      case '"':
        return quoted('"');
      default:
        return unquoted();
    }
  }

  // The quoted string at `from`, when it ends a word: its text without the
  // quotes.
  std::optional<std::string_view> quoted_at(std::size_t from) const {
    char quote = text_[from];
    auto close = text_.find(quote, from + 1);
    if (close == std::string_view::npos || !ends_at(close + 1)) return std::nullopt;
    std::string_view inside = text_.substr(from + 1, close - from - 1);
    if (quote == '"' && inside.find_first_of("$`\\!") != std::string_view::npos) return std::nullopt;
    return inside;
  }

  bool quoted(char) {
    auto inside = quoted_at(i_);
    if (!inside) return false;
    add(std::string(*inside), true);
    i_ += inside->size() + 2;
    return true;
  }

  bool unquoted() {
    for (auto form : kRedirections) {
      if (text_.substr(i_, form.size()) == form && ends_at(i_ + form.size())) {
        i_ += form.size();
        redirect();
        return true;
      }
    }
    // "2> /dev/null": the same redirection with blanks before its target.
    if (text_.substr(i_, 2) == "2>" && i_ + 2 < text_.size() && (text_[i_ + 2] == ' ' || text_[i_ + 2] == '\t')) {
      std::size_t target = i_ + 2;
      while (target < text_.size() && (text_[target] == ' ' || text_[target] == '\t')) ++target;
      constexpr std::string_view kNull = "/dev/null";
      if (text_.substr(target, kNull.size()) != kNull || !ends_at(target + kNull.size())) return false;
      i_ = target + kNull.size();
      redirect();
      return true;
    }
    std::size_t end = i_;
    while (end < text_.size() && !delimiter(text_[end]) && text_[end] != '\'' && text_[end] != '"') ++end;
    std::string_view word = text_.substr(i_, end - i_);
    // The home's path and the PATH, which a shell not known to be changed
    // holds as the runtime was started with them: neither is a secret, and
    // the check reads each as its value (see Judge).
    if ((word == "$HOME" || word == "$PATH") && ends_at(end)) {
      add(std::string(word), false);
      tokens_.back().word->variable = true;
      i_ = end;
      return true;
    }
    // "!" alone is a word like any other, except where a command begins (the
    // program's name is checked by name, and no program is called "!").
    // "~" only alone or before "/": zsh reads "~name" as the folder in a
    // variable of that name before it looks for a user.
    bool tilde = word.front() == '~' && word != "~" && !word.starts_with("~/");
    bool fine = word == "!" || (word.front() != '=' && !tilde && std::all_of(word.begin(), word.end(), plain) &&
                                word.find('~', 1) == std::string_view::npos);
    if (!fine) return false;
    if (end < text_.size() && !delimiter(text_[end])) {
      // Plain characters joined to a quoted string that ends the word
      // ("--include='*.c'"): the same word in every shell, as long as
      // nothing before the quote expands.
      if (word == "!" || word.find_first_of("*?[]~") != std::string_view::npos) return false;
      auto inside = quoted_at(end);
      if (!inside) return false;
      std::vector<bool> marks(word.size(), false);
      marks.insert(marks.end(), inside->size(), true);
      tokens_.push_back(
          Token{Word{std::string(word) + std::string(*inside), std::move(marks), false, true}, Separator::End});
      i_ = end + inside->size() + 2;
      return true;
    }
    add(std::string(word), false);
    i_ = end;
    return true;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::vector<Token> tokens_;
};

// Whether a pattern of one path component may match `name`, in bash, dash
// or zsh as they run a command, dot-glob on or off: "*" any run and "?" any
// one character (up to four bytes), letters in any case, a bracket anything
// at all; "." and ".." only for a pattern that begins with a dot.
bool may_match(std::string_view pattern, const std::vector<bool>& quoted, std::string_view name) {
  if (name == "." || name == "..") return pattern.starts_with(".");
  for (std::size_t k = 0; k < pattern.size(); ++k)
    if (pattern[k] == '[' && !quoted[k]) return true;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // reach[j]: the pattern read so far may have matched the first j bytes.
  std::vector<bool> reach(name.size() + 1, false);
  reach[0] = true;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    std::vector<bool> next(name.size() + 1, false);
    char p = pattern[k];
    bool wild = !quoted[k];
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (!reach[j]) continue;
      if (wild && p == '*') {
        for (std::size_t m = j; m <= name.size(); ++m) next[m] = true;
        break;
      }
      if (wild && p == '?') {
        for (std::size_t m = j + 1; m <= name.size() && m <= j + 4; ++m) next[m] = true;
      } else if (j < name.size() && fold(name[j]) == fold(p)) {
        next[j + 1] = true;
      }
    }
    reach = std::move(next);
  }
  return reach[name.size()];
}

// Whether every shell matches the pattern of one component to `name`,
// whatever its options: with "*" and "?" only (a bracket's reading
// differs), in the same case, and a leading dot only for a pattern that
// begins with one; never "." or "..", which bash with globskipdots (5.2's
// default) and zsh never match. Names are ASCII here, so that "?" is one
// byte.
bool surely_matches(std::string_view pattern, const std::vector<bool>& quoted, std::string_view name) {
  if (name == "." || name == "..") return false;
  if (name.starts_with(".") && !pattern.starts_with(".")) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k)
    if (pattern[k] == '[' && !quoted[k]) return false;
  std::vector<bool> reach(name.size() + 1, false);
  reach[0] = true;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    std::vector<bool> next(name.size() + 1, false);
    bool wild = !quoted[k];
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (!reach[j]) continue;
      if (wild && pattern[k] == '*') {
        for (std::size_t m = j; m <= name.size(); ++m) next[m] = true;
        break;
      }
      if (j < name.size() && ((wild && pattern[k] == '?') || name[j] == pattern[k])) next[j + 1] = true;
    }
    reach = std::move(next);
  }
  return reach[name.size()];
}

bool user_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '.';
    if (!fine) return false;
  }
  return true;
}

// Whether a name a glob matched is passed on as the plain name it is: no
// character that zsh's arithmetic, a program's own patterns or a later
// reading of the word could act on.
bool harmless_name(std::string_view name) {
  if (!plain_text(name) || name.starts_with("-") || name.starts_with("+") || name.starts_with("=")) return false;
  constexpr std::string_view kKept = "._-+,:@%=";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kKept.find(c) != std::string_view::npos;
  });
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string joined(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.ends_with("/")) return folder + std::string(name);
  return folder + "/" + std::string(name);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the ASCII name `name` is `plain` in another case, or the same.
bool same_but_case(std::string_view name, std::string_view plain) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return name.size() == plain.size() &&
         std::equal(name.begin(), name.end(), plain.begin(), [&](char a, char b) { return fold(a) == fold(b); });
}

// Lists `folder` for a glob's component, each entry taken from `budget` and
// handed to `look`, which keeps what it matches in `found` and returns
// false where the word may mean more than the check can tell. False then,
// and once the budget is spent or more than kMaxGlobMatches are found; a
// folder that cannot be opened lists nothing.
template <typename Look>
bool list_folder(const std::string& folder, std::size_t& budget, const std::vector<std::string>& found, Look&& look) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return true;
  bool fine = true;
  while (auto* entry = ::readdir(listing)) {
    if (budget == 0 || found.size() > kMaxGlobMatches || !look(std::string_view(entry->d_name))) {
      fine = false;
      break;
    }
    --budget;
  }
  ::closedir(listing);
  return fine;
}

// Whether a name beyond ASCII may be the ASCII name `plain` in another
// case, as some language folds it: only the Kelvin sign (k), a dotted
// capital I or a dotless i (i and I in Turkish) and a long s (S) fold to
// ASCII letters, so the name must be `plain` once each of them is taken
// for its letter.
bool may_fold_to(std::string_view name, std::string_view plain) {
  static constexpr std::pair<std::string_view, char> kFolding[] = {
      {"\u212a", 'k'}, {"\u0130", 'i'}, {"\u0131", 'i'}, {"\u017f", 's'}};
  std::string folded;
  for (std::size_t i = 0; i < name.size();) {
    bool taken = false;
    for (const auto& [letter, ascii_letter_of] : kFolding)
      if (name.substr(i).starts_with(letter)) {
        folded += ascii_letter_of;
        i += letter.size();
        taken = true;
        break;
      }
    if (taken) continue;
    if (static_cast<unsigned char>(name[i]) >= 0x80) return false;
    folded += name[i++];
  }
  return same_but_case(folded, plain);
}

}  // namespace

bool Word::glob() const {
  for (std::size_t k = 0; k < text.size(); ++k)
    if (!quoted[k] && (text[k] == '*' || text[k] == '?' || text[k] == '[')) return true;
  return false;
}

bool has_component(std::string_view path, std::string_view name) {
  for (;;) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == name) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

bool Word::tilde() const { return !text.empty() && text.front() == '~' && !quoted.front(); }

std::optional<std::vector<Segment>> parse_command(std::string_view text) {
  if (text.size() > kMaxCommandBytes || !plain_text(text)) return std::nullopt;
  auto tokens = Tokenizer(text).run();
  if (!tokens) return std::nullopt;
  std::vector<Segment> segments(1);
  // A command of redirections alone runs zsh's NULLCMD (cat, on the
  // runtime's input); a ";" with no command before it ("ls;;", "; ls") is
  // a syntax error that ends a shell reading its commands from a pipe.
  bool redirected = false;
  for (auto& token : *tokens) {
    if (token.word) {
      segments.back().words.push_back(std::move(*token.word));
    } else if (token.redirection) {
      // Before the program's name ("2>/dev/null du") it hides which word
      // names the program from a reader that takes the first.
      if (segments.back().words.empty()) return std::nullopt;
      redirected = true;
    } else {
      if (segments.back().words.empty() && (redirected || token.semicolon)) return std::nullopt;
      redirected = false;
      segments.back().after = token.separator;
      segments.emplace_back();
    }
  }
  if (segments.back().words.empty() && redirected) return std::nullopt;
  // Only a ";" or a line break may end the text: after "|", "&&" or "||"
  // the shell waits for more, which a runtime may give it.
  while (segments.size() > 1 && segments.back().words.empty()) {
    segments.pop_back();
    if (segments.back().after != Separator::Sequence) return std::nullopt;
    segments.back().after = Separator::End;
  }
  if (segments.size() > kMaxCommandSegments) return std::nullopt;
  for (const auto& segment : segments)
    if (segment.words.empty()) return std::nullopt;
  return segments;
}

std::optional<std::string> tilde_expanded(const Word& word, std::string_view home) {
  if (!word.tilde()) return word.text;
  auto slash = word.text.find('/');
  std::size_t end = slash == std::string::npos ? word.text.size() : slash;
  for (std::size_t k = 1; k < end; ++k)
    if (word.quoted[k]) return word.text;  // a quoted prefix is not expanded
  std::string_view name = std::string_view(word.text).substr(1, end - 1);
  std::string rest = word.text.substr(end);
  if (name.empty()) return std::string(home) + rest;
  if (!user_name(name)) return std::nullopt;
  auto found = user_home(std::string(name));
  if (!found) return std::nullopt;
  return *found + rest;
}

std::optional<std::vector<std::string>> glob_matches(const Word& word, std::string_view cwd,
                                                     const ReadablePlaces& places, std::size_t& budget, bool* sure,
                                                     std::size_t* steps) {
  if (sure != nullptr) *sure = false;
  std::string_view home = places.home();
  // A shell that ignores case folds it as the owner's language does ("k"
  // takes the Kelvin sign, "i" a dotted capital I): a glob of letters
  // beyond ASCII, or one in a folder that holds such a name, may match
  // what no ASCII folding shows.
  if (word.text.size() > kMaxGlobBytes || !ascii(word.text)) return std::nullopt;
  for (std::size_t k = 0; k + 1 < word.text.size(); ++k)
    if (word.text[k] == '*' && word.text[k + 1] == '*' && !word.quoted[k] && !word.quoted[k + 1]) return std::nullopt;

  // The pattern with its tilde prefix expanded (a literal part).
  std::string text = word.text;
  std::vector<bool> quoted = word.quoted;
  if (word.tilde()) {
    auto slash = text.find('/');
    std::size_t end = slash == std::string::npos ? text.size() : slash;
    auto expanded = tilde_expanded(Word{text.substr(0, end), {quoted.begin(), quoted.begin() + end}}, home);
    if (!expanded) return std::nullopt;
    text = *expanded + text.substr(end);
    std::vector<bool> marks(expanded->size(), true);
    marks.insert(marks.end(), quoted.begin() + end, quoted.end());
    quoted = std::move(marks);
  }

  std::vector<std::string> found = {text.starts_with("/") ? "/" : ""};
  // Whether each path found is one every shell finds.
  std::vector<bool> certain = {true};
  std::size_t start = 0;
  while (start < text.size()) {
    auto slash = text.find('/', start);
    std::size_t end = slash == std::string::npos ? text.size() : slash;
    std::string_view part = std::string_view(text).substr(start, end - start);
    std::vector<bool> marks(quoted.begin() + start, quoted.begin() + end);
    start = end + 1;
    if (part.empty()) continue;
    if (!Word{std::string(part), marks}.glob()) {
      // Every shell looks the plain name up as it is written, and zsh with
      // NO_CASE_GLOB (and CASE_PATHS off, as it starts) in any case too,
      // since it matches every component of a word that holds a glob so:
      // "cased/env*" finds "Cased/environ". So the name is taken as written
      // and in every case its folder holds it in; one without a letter is
      // the same in every case. The folders are listed, not read: their
      // names lead only to the paths found, each judged.
      std::vector<std::string> next;
      std::vector<bool> next_certain;
      for (std::size_t f = 0; f < found.size(); ++f) {
        const std::string& path = found[f];
        next.push_back(joined(path, part));
        next_certain.push_back(certain[f]);
        if (std::none_of(part.begin(), part.end(), ascii_letter)) continue;
        auto folder = resolve_on_disk(path.empty() ? "." : path, cwd, nullptr, steps);
        if (!folder) continue;
        const bool fine = list_folder(*folder, budget, next, [&](std::string_view name) {
          if (!ascii(name)) return !may_fold_to(name, part);
          if (name != part && same_but_case(name, part)) {
            next.push_back(joined(path, name));
            next_certain.push_back(false);
          }
          return true;
        });
        if (!fine) return std::nullopt;
      }
      found = std::move(next);
      certain = std::move(next_certain);
      continue;
    }
    std::vector<std::string> next;
    std::vector<bool> next_certain;
    for (std::size_t f = 0; f < found.size(); ++f) {
      const std::string& path = found[f];
      std::vector<std::string> passed;
      auto folder = resolve_on_disk(path.empty() ? "." : path, cwd, &passed, steps);
      if (!folder || !places.passable(passed, steps) || !places.readable(*folder)) return std::nullopt;
      const bool fine = list_folder(*folder, budget, next, [&](std::string_view name) {
        if (!ascii(name)) return false;
        if (!may_match(part, marks, name)) return true;
        if (name != "." && name != ".." && !harmless_name(name)) return false;
        next.push_back(joined(path, name));
        next_certain.push_back(certain[f] && surely_matches(part, marks, name));
        return true;
      });
      if (!fine) return std::nullopt;
    }
    found = std::move(next);
    certain = std::move(next_certain);
    if (found.empty()) return found;
  }
  if (text.ends_with("/"))
    for (auto& path : found)
      if (!path.ends_with("/")) path += "/";
  if (found.size() > kMaxGlobMatches) return std::nullopt;
  if (sure != nullptr) *sure = std::find(certain.begin(), certain.end(), true) != certain.end();
  for (const auto& path : found)
    if (path.starts_with("-") || path.starts_with("+") || path.starts_with("=")) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found;
}

// The text of a regular file of at most 64 KiB, or nothing. It is opened
// as it was looked at, never through a link and without waiting: a FIFO
// put in its place between the look and the open, with no one writing to
// it, would hold the check for ever.
std::optional<std::string> small_file(const std::string& path) {
  constexpr std::size_t kMaxBytes = 64 << 10;
  const int fd = open_regular(path);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> text;
  if (::fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) <= kMaxBytes) {
    text.emplace();
    char block[8192];
    for (;;) {
      const ssize_t got = ::read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || text->size() + static_cast<std::size_t>(got) > kMaxBytes) {
        text.reset();
        break;
      }
      if (got == 0) break;
      text->append(block, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

// A glob whose expression costs rg far more for each byte than one of
// literal runs between single wildcards: braces (each a set of
// alternatives, "{*,?}{*,?}x"), or two wildcards side by side ("*?", "?*",
// "*[ab]", "**" but as a whole name), whose ways to match multiply. rg
// takes 30 to 40 times as long per byte of such globs as the unit below
// counts, so each of their bytes counts kHeavyGlobWeight of them.
constexpr std::size_t kHeavyGlobWeight = 4096;

bool heavy_glob(std::string_view glob) {
  if (glob.find('{') != std::string_view::npos) return true;
  bool wild_before = false;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
      const bool whole = (i == 0 || glob[i - 1] == '/') && (i + 2 == glob.size() || glob[i + 2] == '/');
      if (!whole) return true;
      ++i;
      wild_before = false;
      continue;
    }
    const bool wild = c == '*' || c == '?' || c == '[';
    if (wild && wild_before) return true;
    if (c == '[') {
      // A class is one wildcard: what follows it is judged after its end.
      auto end = glob.find(']', i + 2);
      if (end == std::string_view::npos) return true;
      i = end;
    }
    wild_before = wild;
  }
  return false;
}

// A glob with two stars or more in a name ("*k*d*", "l*l*l*"), whose
// matches rg tries at each place of a name for each star: rg takes some
// ten times as long per byte of them as the unit below counts (16 ns a
// unit for "*k*d*" over names of 240 letters), so each of their bytes
// counts kStarryGlobWeight of them. A "**" that is a whole name takes the
// place of folders, not of a name's letters.
constexpr std::size_t kStarryGlobWeight = 32;

bool starry_glob(std::string_view glob) {
  std::size_t stars = 0;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '[') {
      auto end = glob.find(']', i + 2);
      if (end == std::string_view::npos) return true;
      i = end;
      continue;
    }
    if (glob[i] != '*') continue;
    if (i + 1 < glob.size() && glob[i + 1] == '*' && (i == 0 || glob[i - 1] == '/') &&
        (i + 2 == glob.size() || glob[i + 2] == '/')) {
      ++i;
      continue;
    }
    ++stars;
  }
  return stars >= 2;
}

// rg matches an ignore file's globs by one expression for the file, whose
// states it keeps in a cache of a fixed size: past some 2 KB of globs
// they no longer fit, and each byte costs it 10 to 18 ns (measured over
// names of 240 random letters, "*a?" of a few letters again and again:
// 2.7 ns for 1 KB, 6.6 ns for 1.5 KB, 15 ns for 2 KB), against some 0.2
// ns for a few. So past kSmallGlobSet bytes of them, each counts
// kLargeGlobSetWeight times.
constexpr std::size_t kSmallGlobSet = 1024;
constexpr std::size_t kLargeGlobSetWeight = 16;

namespace {

// What a set of globs costs rg, glob by glob.
struct GlobSetCost {
  std::size_t costly = 0;
  std::size_t light = 0;
  std::size_t all = 0;

  // One glob; a plain name or path and an extension cost nothing unless
  // `by_expression` (rg matches those too by an expression then).
  void add(std::string_view glob, bool by_expression) {
    const std::size_t size = glob.size();
    if (glob.starts_with('!')) glob.remove_prefix(1);
    // A glob with a slash but at its end is anchored to its folder: rg
    // puts no "**/" before it, and matches even "/*.txt" by an expression.
    while (glob.ends_with('/')) glob.remove_suffix(1);
    const bool anchored = glob.find('/') != std::string_view::npos;
    const bool literal = glob.find_first_of("*?[{\\") == std::string_view::npos;
    const bool extension = !anchored && glob.size() > 2 && glob.starts_with("*.") &&
                           std::all_of(glob.begin() + 2, glob.end(), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
                           });
    if (!by_expression && (literal || extension)) return;
    all += size;
    if (heavy_glob(glob)) {
      costly += size * kHeavyGlobWeight;
    } else if (starry_glob(glob)) {
      costly += size * kStarryGlobWeight;
    } else {
      light += size;
    }
  }
  // A glob that costs as a light one whatever it holds.
  void add_light(std::string_view glob) {
    all += glob.size();
    light += glob.size();
  }
  std::size_t total() const { return costly + (all > kSmallGlobSet ? light * kLargeGlobSetWeight : light); }
};

}  // namespace

// The bytes of an ignore file's globs that rg matches by a regular
// expression: all but comments, plain names and paths, and extensions
// ("*.log", not anchored), each byte of a heavy glob (see heavy_glob)
// counted kHeavyGlobWeight times, of a starry one (see starry_glob)
// kStarryGlobWeight times, and of the others kLargeGlobSetWeight times
// where they are many. rg puts "**/" before a glob without a slash, and
// its "*" takes no slash, so a prefix ("build*") or suffix ("*~") is
// matched by the expression too.
std::size_t costly_glob_bytes(std::string_view text) {
  GlobSetCost cost;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    cost.add(line, false);
  }
  return cost.total();
}

std::size_t given_glob_bytes(const std::vector<std::pair<std::string, bool>>& globs) {
  GlobSetCost cost;
  for (const auto& [glob, folds_case] : globs)
    if (!glob.empty()) cost.add(glob, folds_case);
  return cost.total();
}

namespace {

// The globs of rg's own file types that it matches by an expression, as
// rg 13 lists them (rg --type-list); its other types hold only extensions
// and plain names, which cost it nothing.
struct RgTypeGlobs {
  std::string_view type;
  std::vector<std::string_view> globs;
};
const RgTypeGlobs kRgTypeGlobs[] = {
    {"asp", {"*.ascx.cs", "*.ascx.vb", "*.aspx.cs", "*.aspx.vb"}},
    {"c", {"*.[chH]", "*.[chH].in"}},
    {"cpp", {"*.[ChH]", "*.[ChH].in", "*.[ch]pp", "*.[ch]pp.in", "*.[ch]xx", "*.[ch]xx.in", "*.cc.in", "*.hh.in"}},
    {"docker", {"*Dockerfile*"}},
    {"license", {"*[.-]LICEN[CS]E*", "AGPL-*[0-9]*", "APACHE-*[0-9]*", "BSD-*[0-9]*", "CC-BY-*", "COPYING[.-]*",
                 "COPYRIGHT[.-]*", "EULA[.-]*", "GFDL-*[0-9]*", "GNU-*[0-9]*", "GPL-*[0-9]*", "LGPL-*[0-9]*",
                 "LICEN[CS]E", "LICEN[CS]E[.-]*", "MIT-*[0-9]*", "MPL-*[0-9]*", "NOTICE[.-]*", "OFL-*[0-9]*",
                 "PATENTS[.-]*", "UNLICEN[CS]E", "UNLICEN[CS]E[.-]*", "agpl[.-]*", "gpl[.-]*", "lgpl[.-]*",
                 "licen[cs]e", "licen[cs]e.*"}},
    {"make", {"[Gg][Nn][Uu]makefile", "[Gg][Nn][Uu]makefile.am", "[Gg][Nn][Uu]makefile.in", "[Mm]akefile",
              "[Mm]akefile.am", "[Mm]akefile.in"}},
    {"man", {"*.[0-9][cEFMmpSx]", "*.[0-9lnpx]"}},
    {"minified", {"*.min.css", "*.min.html", "*.min.js"}},
    {"readme", {"*README", "README*"}},
    {"xml", {"*.xml.dist"}},
};

}  // namespace

std::vector<std::string_view> rg_type_globs(std::string_view type) {
  for (const RgTypeGlobs& known : kRgTypeGlobs)
    if (type == known.type) return known.globs;
  return {};
}

std::size_t type_glob_bytes(const std::vector<std::string>& types) {
  // rg does not gather the types it is given: each adds its globs to the
  // set again. It matches them against a file's name alone, and through
  // the letters each must hold: even those with wildcards side by side
  // ("*[0-9]*") cost it less than a light glob's byte: 390 times
  // "-tlicense" over 9,900 names of 240 letters took 79 s, some eighty
  // times less than light globs of their bytes count.
  GlobSetCost cost;
  for (const std::string& type : types)
    for (const RgTypeGlobs& known : kRgTypeGlobs)
      if (type == "all" || type == known.type)
        for (std::string_view glob : known.globs) cost.add_light(glob);
  return cost.total();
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

namespace {

// The two readings' locales, made once and never freed: a locale made for
// one call at a time is taken per thread (uselocale), so the check's many
// threads read names at once without touching the process's own locale.
// C.UTF-8 comes with glibc itself; where it is missing the UTF-8 reading
// of a name beyond ASCII is unknown.
locale_t byte_reading() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}
locale_t character_reading() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
  return locale;
}

bool matches_in(locale_t locale, const std::string& glob, const std::string& text, int flags) {
  locale_t before = ::uselocale(locale);
  const bool matched = ::fnmatch(glob.c_str(), text.c_str(), flags) == 0;
  ::uselocale(before);
  return matched;
}

// What a glob's signs leave to the shell's language and character set.
struct GlobSigns {
  // A bracket whose members the shell's language decides: a range
  // ("[a-d]": Estonian puts "z" after "s", most languages "é" after "e"),
  // a class (a language may define its own, as Japanese does
  // "[[:jkanji:]]"), an equivalence class ("[[=e=]]") or a collating
  // symbol. Any "[" inside a bracket counts, read or not as fnmatch would
  // read it: "[[:a-z]:]" is to glibc a bracket of "[", ":" and a range.
  bool collated = false;
  // A sign that takes one character where a name beyond ASCII is read in
  // the shell's character set ("?", a bracket): one byte in ISO-8859-1,
  // two in EUC-JP, up to four in UTF-8 or GB18030, so neither reading
  // here says what the shell's takes.
  bool one_character = false;
  // A backslash the glob takes as an escape, which not every character
  // set reads as one.
  bool escapes = false;
};

// The glob's signs, read in one walk that skips what an escape keeps
// literal, inside brackets too.
GlobSigns glob_signs(const std::string& glob, int flags) {
  const bool escapes = (flags & FNM_NOESCAPE) == 0;
  GlobSigns signs;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '\\' && escapes) {
      signs.escapes = true;
      ++i;
      continue;
    }
    if (glob[i] == '?') signs.one_character = true;
    if (glob[i] != '[') continue;
    signs.one_character = true;
    std::size_t j = i + 1;
    if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
    const std::size_t first = j;
    if (j < glob.size() && glob[j] == ']') ++j;
    for (; j < glob.size() && glob[j] != ']'; ++j) {
      if (glob[j] == '[' || (glob[j] == '-' && j > first && j + 1 < glob.size() && glob[j + 1] != ']')) {
        signs.collated = true;
        return signs;
      }
      if (glob[j] == '\\' && escapes) {
        signs.escapes = true;
        ++j;
      }
    }
    i = j;
  }
  return signs;
}

NameMatch readings(const std::string& glob, const std::string& text, int flags) {
  const bool in_bytes = matches_in(byte_reading(), glob, text, flags);
  // Where glob and name are both ASCII the two readings are one.
  if (ascii(glob) && ascii(text)) return {in_bytes, in_bytes};
  if (character_reading() == locale_t{}) return {true, false};
  const bool in_characters = matches_in(character_reading(), glob, text, flags);
  return {in_bytes || in_characters, in_bytes && in_characters};
}

}  // namespace

NameMatch name_glob_match(const std::string& glob, const std::string& text, int flags) {
  const GlobSigns signs = glob_signs(glob, flags);
  if (signs.collated) return {true, false};
  if (!ascii(text) && signs.one_character) return {true, false};
  // In Big5, GBK and GB18030 a character's second byte may be "\\" or
  // "]": a glob beyond ASCII may escape nothing or end no bracket there.
  if (!ascii(glob) && glob.find_first_of("*?[]\\") != std::string::npos) return {true, false};
  // In Shift_JIS and JOHAB the byte of "\\" is a currency sign, which
  // escapes nothing: "\\*" there is the sign and then any name.
  if (signs.escapes) return {true, false};
  return readings(glob, text, flags);
}

bool own_glob_matches(const char* glob, const std::string& text, int flags) {
  return readings(glob, text, flags).some;
}

}  // namespace ostrel::runtimes::acp
