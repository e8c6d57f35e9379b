#include "runtime-connections/acp/read_only_jq.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace ostrel::runtimes::acp {

namespace {

// Builtins and keywords that only look at their input. Not among them:
// input, inputs, env, debug, stderr, input_filename, import, include,
// modulemeta (input, environment, files); range, limit, repeat, recurse,
// until, while, walk, paths, combinations (long runs); tostring, tojson,
// split, join, "*" and "/" (each may multiply its input's size, again at
// every step of a pipe); test, match, sub and the other regular expressions.
constexpr std::array<std::string_view, 58> kNames = {
    "add",        "all",          "and",        "any",           "arrays",       "ascii_downcase",
    "ascii_upcase", "booleans",   "contains",   "del",           "elif",         "else",
    "empty",      "end",          "endswith",   "false",         "first",        "flatten",
    "floor",      "from_entries", "group_by",   "has",           "if",           "in",
    "inside",     "iterables",    "keys",       "keys_unsorted", "last",         "length",
    "ltrimstr",   "map",          "map_values", "max",           "max_by",       "min",
    "min_by",     "not",          "null",       "nulls",         "numbers",      "objects",
    "or",         "reverse",      "rtrimstr",   "scalars",       "select",       "sort",
    "sort_by",    "startswith",   "strings",    "then",          "to_entries",   "tonumber",
    "true",       "type",         "unique",     "unique_by"};

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  bool run() {
    while (i_ < text_.size()) {
      if (!step()) return false;
    }
    return open_.empty();
  }

 private:
  // What encloses the current place: '{', '[' or '('; for '{', whether a
  // key comes next (after "{" or ",") rather than a value (after ":").
  struct Open {
    char bracket;
    bool key;
  };

  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
  bool in_key() const { return !open_.empty() && open_.back().bracket == '{' && open_.back().key; }
  void value_follows() {
    if (!open_.empty() && open_.back().bracket == '{') open_.back().key = false;
  }

  bool step() {
    char c = text_[i_];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        ++i_;
        return true;
      case '"':
        return string();
      case '.':
        if (at(i_ + 1) == '.') return false;  // ".." recurses
        if (digit(at(i_ + 1))) return number();
        ++i_;
        if (name_start(at(i_)))
          while (name_char(at(i_))) ++i_;
        return true;
      case '|':
      case '+':
      case '-':
        if (at(i_ + 1) == '=') return false;  // an update
        ++i_;
        return true;
      case '/':
        // Only "//", the alternative; "/" divides or splits a text.
        if (at(i_ + 1) != '/' || at(i_ + 2) == '=') return false;
        i_ += 2;
        return true;
      case '=':
      case '!':
        if (at(i_ + 1) != '=') return false;
        i_ += 2;
        return true;
      case '<':
      case '>':
        i_ += at(i_ + 1) == '=' ? 2 : 1;
        return true;
      case '?':
        ++i_;
        return true;
      case ',':
        if (!open_.empty() && open_.back().bracket == '{') open_.back().key = true;
        ++i_;
        return true;
      case ':':
        value_follows();
        ++i_;
        return true;
      case '{':
      case '[':
      case '(':
        open_.push_back({c, c == '{'});
        ++i_;
        return true;
      case '}':
      case ']':
      case ')': {
        char opening = c == '}' ? '{' : c == ']' ? '[' : '(';
        if (open_.empty() || open_.back().bracket != opening) return false;
        open_.pop_back();
        ++i_;
        return true;
      }
      default:
        if (digit(c)) return number();
        if (name_start(c)) return name();
        // "$", "@", "#", ";", "*", "%" and everything else.
        return false;
    }
  }

  // A text without interpolation: only the escapes of JSON.
  bool string() {
    ++i_;
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        char after = at(i_ + 1);
        if (after == 'u') {
          for (std::size_t k = 2; k < 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(at(i_ + k)))) return false;
          i_ += 6;
          continue;
        }
        if (after == '\0' || std::string_view("\"\\/bfnrt").find(after) == std::string_view::npos) return false;
        i_ += 2;
        continue;
      }
      ++i_;
    }
    return false;
  }

  bool number() {
    while (digit(at(i_))) ++i_;
    if (at(i_) == '.') {
      ++i_;
      while (digit(at(i_))) ++i_;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      ++i_;
      if (at(i_) == '+' || at(i_) == '-') ++i_;
      if (!digit(at(i_))) return false;
      while (digit(at(i_))) ++i_;
    }
    return !name_char(at(i_));
  }

  bool name() {
    std::size_t start = i_;
    while (name_char(at(i_))) ++i_;
    std::string_view word = text_.substr(start, i_ - start);
    if (at(i_) == ':' && at(i_ + 1) == ':') return false;  // a module's name
    // An object's key ("{name: .a}", "{name}") is a text, not a call.
    if (in_key()) {
      std::size_t next = i_;
      while (at(next) == ' ' || at(next) == '\t' || at(next) == '\n' || at(next) == '\r') ++next;
      return at(next) == ':' || at(next) == ',' || at(next) == '}';
    }
    return std::find(kNames.begin(), kNames.end(), word) != kNames.end();
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::vector<Open> open_;
};

}  // namespace

bool plain_jq_program(std::string_view program) { return Lexer(program).run(); }

}  // namespace ostrel::runtimes::acp
