#include "runtime-connections/acp/read_only_words.h"

#include <dirent.h>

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

bool shell_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

struct Token {
  std::optional<Word> word;
  Separator separator = Separator::End;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  std::optional<std::vector<Token>> run() {
    while (i_ < text_.size()) {
      if (!step()) return std::nullopt;
    }
    end_word();
    return std::move(tokens_);
  }

 private:
  bool next_is(char c) const { return i_ + 1 < text_.size() && text_[i_ + 1] == c; }
  void take(char c, bool quoted) {
    word_.text.push_back(c);
    word_.quoted.push_back(quoted);
    in_word_ = true;
  }
  void end_word() {
    if (in_word_) tokens_.push_back(Token{std::move(word_), Separator::End});
    word_ = Word{};
    in_word_ = false;
  }
  void separate(Separator kind) {
    end_word();
    tokens_.push_back(Token{std::nullopt, kind});
  }

  bool step() {
    char c = text_[i_];
    switch (c) {
      case ' ':
      case '\t':
        end_word();
        ++i_;
        return true;
      case ';':
      case '\n':
        separate(Separator::Sequence);
        ++i_;
        return true;
      case '&':
        if (!next_is('&')) return false;
        separate(Separator::And);
        i_ += 2;
        return true;
      case '|':
        if (next_is('&')) return false;
        separate(next_is('|') ? Separator::Or : Separator::Pipe);
        i_ += next_is('|') ? 2 : 1;
        return true;
      case '$':
      case '`':
      case '(':
      case ')':
      case '<':
      case '{':
      case '}':
        return false;
      case '#':
        if (!in_word_) return false;
        take(c, false);
        ++i_;
        return true;
      case '=':
        // zsh takes "=name" for the path of a program.
        if (!in_word_) return false;
        take(c, false);
        ++i_;
        return true;
      case '\\':
        if (i_ + 1 >= text_.size()) return false;
        if (text_[i_ + 1] != '\n') take(text_[i_ + 1], true);
        i_ += 2;
        return true;
      case '\'': {
        auto close = text_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return false;
        for (char q : text_.substr(i_ + 1, close - i_ - 1)) take(q, true);
        in_word_ = true;
        i_ = close + 1;
        return true;
      }
      case '"':
        return double_quoted();
      case '>':
        return redirection();
      default:
        take(c, false);
        ++i_;
        return true;
    }
  }

  bool double_quoted() {
    ++i_;
    in_word_ = true;
    for (;;) {
      if (i_ >= text_.size()) return false;
      char q = text_[i_];
      if (q == '"') break;
      if (q == '$' || q == '`') return false;
      if (q == '\\' && i_ + 1 < text_.size()) {
        char after = text_[i_ + 1];
        if (after == '"' || after == '\\') {
          take(after, true);
          i_ += 2;
          continue;
        }
        // A backslash and a line break inside double quotes join the lines.
        if (after == '\n') {
          i_ += 2;
          continue;
        }
      }
      take(q, true);
      ++i_;
    }
    ++i_;
    return true;
  }

  // Only 1 or 2 sent to the other, or to the null device.
  bool redirection() {
    if (in_word_ && word_.text != "1" && word_.text != "2") return false;
    word_ = Word{};
    in_word_ = false;
    ++i_;
    if (i_ + 1 < text_.size() && text_[i_] == '&' && (text_[i_ + 1] == '1' || text_[i_ + 1] == '2')) {
      i_ += 2;
    } else {
      while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
      constexpr std::string_view kNull = "/dev/null";
      if (text_.substr(i_, kNull.size()) != kNull) return false;
      i_ += kNull.size();
    }
    if (i_ < text_.size() && !shell_space(text_[i_]) && text_[i_] != ';' && text_[i_] != '&' && text_[i_] != '|')
      return false;
    return true;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  Word word_;
  bool in_word_ = false;
  std::vector<Token> tokens_;
};

// Whether a pattern of one path component may match `name`, in bash, dash
// or zsh as they run a command (no dot-glob): "*" any run and "?" any one
// character (up to four bytes), letters in any case, a bracket anything at
// all; a hidden name, "." and ".." only for a pattern that begins with a dot
// (or a bracket).
bool may_match(std::string_view pattern, const std::vector<bool>& quoted, std::string_view name) {
  if (name == "." || name == "..") return pattern.starts_with(".");
  if (name.starts_with(".") && !pattern.starts_with(".") && !pattern.starts_with("[")) return false;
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

bool user_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '.';
    if (!fine) return false;
  }
  return true;
}

// bash expands "~" after the "=" or a ":" of a word that looks like an
// assignment ("x=~/a"), and zsh may after any "=": where the check cannot
// tell, it does not guess.
bool tilde_after_assignment(const Word& word) {
  for (std::size_t k = 1; k < word.text.size(); ++k) {
    bool after = (word.text[k - 1] == '=' || word.text[k - 1] == ':') && !word.quoted[k - 1];
    if (after && word.text[k] == '~' && !word.quoted[k]) return true;
  }
  return false;
}

std::string joined(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.ends_with("/")) return folder + std::string(name);
  return folder + "/" + std::string(name);
}

}  // namespace

bool Word::glob() const {
  for (std::size_t k = 0; k < text.size(); ++k)
    if (!quoted[k] && (text[k] == '*' || text[k] == '?' || text[k] == '[')) return true;
  return false;
}

bool Word::tilde() const { return !text.empty() && text.front() == '~' && !quoted.front(); }

std::optional<std::vector<Segment>> parse_command(std::string_view text) {
  if (text.size() > kMaxCommandBytes || !plain_text(text)) return std::nullopt;
  auto tokens = Tokenizer(text).run();
  if (!tokens) return std::nullopt;
  std::vector<Segment> segments(1);
  for (auto& token : *tokens) {
    if (token.word) {
      segments.back().words.push_back(std::move(*token.word));
    } else {
      segments.back().after = token.separator;
      segments.emplace_back();
    }
  }
  while (segments.size() > 1 && segments.back().words.empty()) {
    segments.pop_back();
    segments.back().after = Separator::End;
  }
  if (segments.size() > kMaxCommandSegments) return std::nullopt;
  for (const auto& segment : segments) {
    if (segment.words.empty()) return std::nullopt;
    for (const auto& word : segment.words)
      if (tilde_after_assignment(word)) return std::nullopt;
  }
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

std::optional<std::vector<std::string>> glob_matches(const Word& word, std::string_view cwd, std::string_view home,
                                                     std::size_t& budget) {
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
  std::size_t start = 0;
  while (start < text.size()) {
    auto slash = text.find('/', start);
    std::size_t end = slash == std::string::npos ? text.size() : slash;
    std::string_view part = std::string_view(text).substr(start, end - start);
    std::vector<bool> marks(quoted.begin() + start, quoted.begin() + end);
    start = end + 1;
    if (part.empty()) continue;
    if (!Word{std::string(part), marks}.glob()) {
      for (auto& path : found) path = joined(path, part);
      continue;
    }
    std::vector<std::string> next;
    for (const auto& path : found) {
      auto folder = resolve_on_disk(path.empty() ? "." : path, cwd);
      if (!folder) return std::nullopt;
      DIR* listing = ::opendir(folder->c_str());
      if (listing == nullptr) continue;
      bool fine = true;
      while (auto* entry = ::readdir(listing)) {
        if (budget == 0 || next.size() > kMaxGlobMatches) {
          fine = false;
          break;
        }
        --budget;
        if (may_match(part, marks, entry->d_name)) next.push_back(joined(path, entry->d_name));
      }
      ::closedir(listing);
      if (!fine) return std::nullopt;
    }
    found = std::move(next);
    if (found.empty()) return std::nullopt;
  }
  if (text.ends_with("/"))
    for (auto& path : found)
      if (!path.ends_with("/")) path += "/";
  if (found.empty() || found.size() > kMaxGlobMatches) return std::nullopt;
  for (const auto& path : found)
    if (path.starts_with("-")) return std::nullopt;
  return found;
}

}  // namespace ostrel::runtimes::acp
